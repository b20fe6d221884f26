/*
 * Makes random version 4 UUIDs: random_uuid_bytes fills 16 bytes from getrandom and sets the
 * version and variant bits, then to_hex spells the bytes in lower-case hex, with or without
 * hyphens.
 */
#include "core/uuid.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "core/os_error.hpp"

namespace vessmark {
namespace {

std::array<uint8_t, 16> random_uuid_bytes() {
  std::array<uint8_t, 16> bytes{};
  size_t filled = 0;
  // getrandom may return fewer bytes than asked for, so each pass continues from where the last
  // one stopped until all 16 are filled; an interrupted call is simply retried.
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      const std::string message = "could not retrieve random bytes for uuid: " + os_error_text(errno) + "\n";
      std::fputs(message.c_str(), stderr);
      std::fflush(stderr);
      // Any thread may get here: skip static destructors that other threads may still be using.
      std::_Exit(101);
    }
    filled += static_cast<size_t>(got);
  }
  // Only the high four bits of byte 6 and the top two bits of byte 8 are overwritten; the rest
  // stays random.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return bytes;
}

std::string to_hex(const std::array<uint8_t, 16>& bytes, bool hyphens) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // A hyphen goes before bytes 4, 6, 8 and 10, which gives groups of 4, 2, 2, 2 and 6 bytes,
    // that is 8-4-4-4-12 digits.
    if (hyphens && (i == 4 || i == 6 || i == 8 || i == 10)) out.push_back('-');
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0x0F]);
  }
  return out;
}

}  // namespace

std::string new_uuid_simple() { return to_hex(random_uuid_bytes(), false); }

std::string new_uuid_hyphenated() { return to_hex(random_uuid_bytes(), true); }

}  // namespace vessmark
