// A name server's answer, as the resolver's socket reads it into the library's buffer: only a FORMERR
// changes; it either keeps its header and its one question, now followed by the OPT record alone (the
// question still reading as the library reads it), or loses its question count; nothing is read or
// written outside the buffer.
#include <ares.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "commands/edns_refusal.hpp"
#include "support/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace vessmark;
  // The library reads a datagram into a buffer one byte larger than its bound.
  constexpr std::size_t room = udp_answer_bound + 1;
  if (size > room) return 0;
  // Exactly the buffer's size, so that the sanitizer sees any step past it.
  std::vector<unsigned char> bytes(data, data + size);
  bytes.resize(room);
  const std::size_t length = rewrite_edns_refusal(bytes.data(), size, room);
  fuzz::expect(length <= room, "the answer stays within the buffer");
  const bool refusal = size >= 12 && (data[2] & 0x80) != 0 && (data[3] & 0x0f) == 1;
  if (!refusal) {
    fuzz::expect(length == size && std::equal(data, data + size, bytes.begin()), "any other datagram is left as it is");
    return 0;
  }
  if (length == size && bytes[4] == 0 && bytes[5] == 0) {
    fuzz::expect(std::equal(data, data + 4, bytes.begin()) && std::equal(data + 6, data + size, bytes.begin() + 6),
                 "a refusal that is dropped only loses its question count");
    return 0;
  }
  constexpr std::array<unsigned char, 11> opt_record{0, 0, 41, udp_answer_bound >> 8, udp_answer_bound & 0xff, 0, 0, 0,
                                                     0, 0, 0};
  fuzz::expect(length >= 12 + 5 + opt_record.size(), "a rewritten refusal holds a question and the OPT record");
  const std::size_t question_end = length - opt_record.size();
  fuzz::expect(
      std::equal(data, data + 6, bytes.begin()) && std::equal(data + 12, data + question_end, bytes.begin() + 12),
      "the header's id, flags and question count and the question are kept");
  fuzz::expect(data[4] == 0 && data[5] == 1, "only an answer to one question is rewritten");
  const std::array<unsigned char, 6> counts{0, 0, 0, 0, 0, 1};
  fuzz::expect(std::equal(counts.begin(), counts.end(), bytes.begin() + 6), "no record but the OPT record is counted");
  fuzz::expect(
      std::equal(opt_record.begin(), opt_record.end(), bytes.begin() + static_cast<std::ptrdiff_t>(question_end)),
      "the OPT record follows the question");
  // The library reads the question's name up to where its type and class begin.
  char* name = nullptr;
  long name_length = 0;
  const int status = ares_expand_name(bytes.data() + 12, bytes.data(), static_cast<int>(length), &name, &name_length);
  ares_free_string(name);
  fuzz::expect(status == ARES_SUCCESS && 12 + static_cast<std::size_t>(name_length) + 4 == question_end,
               "the question reads whole, as the library reads it");
  return 0;
}
