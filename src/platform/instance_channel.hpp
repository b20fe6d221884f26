#pragma once
// What a later launch of the launcher hands to the running one when no session bus carries it, and
// the frame that carries it: a 4-byte big-endian payload length, then the payload: a 4-byte
// big-endian count of texts, then each text as a 4-byte big-endian length and its bytes. The first
// text is the working folder, the rest the argument vector. The running launch answers a frame it
// accepted with the single byte instance_ack.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace vessmark {

struct InstanceMessage {
  std::vector<std::string> args;  // program path first
  std::string working_folder;
  bool operator==(const InstanceMessage&) const = default;
};

// The largest payload either side accepts: far above any real argument vector, small enough that a
// peer cannot make the running launch hold much memory.
constexpr std::size_t instance_frame_limit = 256 * 1024;
constexpr std::size_t instance_frame_header_size = 4;
constexpr char instance_ack = '\x06';

// Any thread. The whole frame (header and payload); fails when the payload would pass the limit.
Result<std::string> encode_instance_frame(const InstanceMessage& message);
// Any thread. The payload length a frame header announces (the header must be 4 bytes).
std::size_t instance_frame_length(std::string_view header);
// Any thread. The message in a payload; fails for a payload over the limit, cut short, with bytes
// left over, or without a working folder.
Result<InstanceMessage> decode_instance_payload(std::string_view payload);

}  // namespace vessmark
