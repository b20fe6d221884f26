/*
 * Builds and parses the single-instance frame. Encoding sizes the payload before copying anything,
 * then writes the length header, the text count (arguments plus the working folder), and each text
 * with its length, working folder first. Decoding takes only the payload: the caller reads the
 * 4-byte header, learns the length through instance_frame_length, then passes the bytes that
 * follow.
 */
#include "platform/instance_channel.hpp"

#include <cstdint>

namespace vessmark {
namespace {

// Writes the low 32 bits big-endian, so 300 becomes bytes 00 00 01 2C. Every value passed stays
// under the frame limit, so nothing is cut.
void put_u32(std::string& out, std::size_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((value >> shift) & 0xff);
}

// Reads the first four bytes big-endian; callers make sure at least four are there.
std::uint32_t get_u32(std::string_view bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[i]);
  return value;
}

const std::string too_large = "the single-instance message is larger than " + std::to_string(instance_frame_limit) + " bytes";

}  // namespace

Result<std::string> encode_instance_frame(const InstanceMessage& message) {
  // Checked before anything is copied, so a huge argument vector is refused without building it.
  std::size_t payload_size = 4 + 4 + message.working_folder.size();
  for (const auto& arg : message.args) {
    payload_size += 4 + arg.size();
    // Stops as soon as the running sum passes the limit, so a huge vector is never summed to the
    // end.
    if (payload_size > instance_frame_limit) return fail(too_large);
  }
  // Covers a message with no arguments, whose working folder alone may pass the limit.
  if (payload_size > instance_frame_limit) return fail(too_large);
  std::string frame;
  frame.reserve(instance_frame_header_size + payload_size);
  put_u32(frame, payload_size);
  put_u32(frame, message.args.size() + 1);
  put_u32(frame, message.working_folder.size());
  frame += message.working_folder;
  for (const auto& arg : message.args) {
    put_u32(frame, arg.size());
    frame += arg;
  }
  return frame;
}

std::size_t instance_frame_length(std::string_view header) {
  // Any other header size gives 0. The caller then reads an empty payload, which decoding refuses
  // as cut short.
  return header.size() == instance_frame_header_size ? get_u32(header) : 0;
}

Result<InstanceMessage> decode_instance_payload(std::string_view payload) {
  if (payload.size() > instance_frame_limit) return fail(too_large);
  const auto take_u32 = [&](std::uint32_t& value) {
    if (payload.size() < 4) return false;
    value = get_u32(payload);
    payload.remove_prefix(4);
    return true;
  };
  std::uint32_t count = 0;
  if (!take_u32(count)) return fail("the single-instance message is cut short");
  // The first text is taken as the working folder below, so a count of zero would leave nothing to
  // take.
  if (count == 0) return fail("the single-instance message has no working folder");
  std::vector<std::string> texts;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t size = 0;
    // Each length is checked against the bytes left before slicing. A false, huge count therefore
    // ends as cut short, never as a read past the payload.
    if (!take_u32(size) || payload.size() < size) return fail("the single-instance message is cut short");
    texts.emplace_back(payload.substr(0, size));
    payload.remove_prefix(size);
  }
  // Trailing bytes are refused, so the header's length and the count must agree exactly.
  if (!payload.empty()) return fail("the single-instance message has bytes after its end");
  InstanceMessage message;
  message.working_folder = std::move(texts.front());
  message.args.assign(std::make_move_iterator(texts.begin() + 1), std::make_move_iterator(texts.end()));
  return message;
}

}  // namespace vessmark
