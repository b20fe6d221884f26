#pragma once
// How the main window's web view is answered from the embedded pages: the request path becomes a
// key, missing pages fall back to the page document, and the media type follows the bytes served.
#include <string>
#include <string_view>

#include "context/embedded_assets.hpp"
#include "shell/shell.hpp"  // Asset: the answer in the shell's terms

namespace vessmark {

// The answer for `path`, the request's path on the application origin as the shell hands it over
// (still percent-encoded, query and fragment cut off). Status 200 with the file, or with the page
// document when the file is missing; status 500 only when the page document itself is missing.
// Any thread.
Asset serve_page_asset(const AssetSet& assets, std::string_view path);

// The media type of `bytes` served for `path` (the decoded path before any fallback): a known
// file signature first, then the path's extension. Any thread.
std::string_view media_type_of(std::string_view bytes, std::string_view path);

// The body of a status-500 answer.
std::string missing_page_text(std::string_view path);

}  // namespace vessmark
