#pragma once
// The minisign public-key file baked in at build time (cache variable VESSMARK_UPDATE_PUBKEY_FILE).
#include <string_view>

namespace vessmark {

// Any thread. The file's bytes, unchanged.
std::string_view update_pubkey_file_text();

}  // namespace vessmark
