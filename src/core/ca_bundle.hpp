#pragma once
// The root certificates the HTTP client trusts, in PEM form, built into the binary from the
// build machine's certificate bundle so the running system's store is never consulted.
#include <string_view>

namespace vessmark {

// Any thread.
std::string_view built_in_ca_bundle();

}  // namespace vessmark
