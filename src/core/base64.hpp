#pragma once
// Standard base64 (A-Z a-z 0-9 + /, "=" padding). Any thread.
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace vessmark {

std::string base64_encode(std::string_view bytes);

// Strict canonical decoding; the error is the decoder's bare message, e.g. "Invalid padding".
Result<std::string> decode_base64(std::string_view text);

// The outer wrapping of keys and signatures: trims Unicode white space, decodes, and requires
// UTF-8. Errors: "bad base64: {}" or "bad text: {}".
Result<std::string> decode_base64_text(std::string_view text);

}  // namespace vessmark
