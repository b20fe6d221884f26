#include "commands/edns_refusal.hpp"

#include <array>
#include <cstring>

namespace vessmark {

std::size_t rewrite_edns_refusal(unsigned char* bytes, std::size_t length, std::size_t room) {
  constexpr std::size_t header = 12, type_and_class = 4, max_label = 63;
  // The header's third and fourth bytes hold the answer bit and the answer code.
  constexpr unsigned char answer_bit = 0x80, code_bits = 0x0f, formerr = 1;
  if (length < header || (bytes[2] & answer_bit) == 0 || (bytes[3] & code_bits) != formerr) return length;
  // The root name, type OPT (41), our UDP bound as the class, no extended code or flags, no data.
  constexpr std::array<unsigned char, 11> opt_record{0, 0, 41, udp_answer_bound >> 8, udp_answer_bound & 0xff, 0, 0, 0,
                                                     0, 0, 0};
  std::size_t end = header;  // of the question's name, then of the question
  bool readable = bytes[4] == 0 && bytes[5] == 1;
  while (readable && end < length && bytes[end] != 0) {
    readable = bytes[end] <= max_label;
    end += 1 + bytes[end];
  }
  end += 1 + type_and_class;
  if (!readable || end > length || end + opt_record.size() > room) {
    bytes[4] = bytes[5] = 0;
    return length;
  }
  std::memcpy(bytes + end, opt_record.data(), opt_record.size());
  constexpr std::array<unsigned char, 6> counts{0, 0, 0, 0, 0, 1};  // answers, authorities, additional records
  std::memcpy(bytes + 6, counts.data(), counts.size());
  return end + opt_record.size();
}

}  // namespace vessmark
