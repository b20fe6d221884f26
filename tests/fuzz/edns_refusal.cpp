// A name server's answer, as the resolver's socket reads it into the library's buffer, with the
// question of the query that bears its id when the socket sent one: only a FORMERR changes; it
// either keeps its header and one question (its own, or the asked one when it had none), now
// followed by the OPT record alone (the question still reading as the library reads it), or loses
// its question count; nothing is read or written outside the buffer.
//
// Input: one byte N, then N bytes that follow a query's header (none: no query is known), then the
// answer.
#include <ares.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "prober/edns_refusal.hpp"
#include "support/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* input, std::size_t input_size) {
  using namespace vessmark;
  if (input_size < 1 || input_size < 1u + input[0]) return 0;
  // The query the socket sent: a header with one question, then the given bytes.
  std::vector<unsigned char> query{0x12, 0x34, 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 1};
  query.insert(query.end(), input + 1, input + 1 + input[0]);
  const auto asked = input[0] == 0 ? std::span<const unsigned char>() : sole_question(query.data(), query.size());
  if (!asked.empty()) {
    fuzz::expect(asked.data() == query.data() + 12 && asked.size() >= 5 && asked.size() <= query.size() - 12,
                 "a query's question lies within it, after its header");
  }
  const std::uint8_t* data = input + 1 + input[0];
  const std::size_t size = input_size - 1 - input[0];

  // The library reads a datagram into a buffer one byte larger than its bound.
  constexpr std::size_t room = udp_answer_bound + 1;
  if (size > room) return 0;
  // Exactly the buffer's size, so that the sanitizer sees any step past it.
  std::vector<unsigned char> bytes(data, data + size);
  bytes.resize(room);
  const std::size_t length = rewrite_edns_refusal(bytes.data(), size, room, asked);
  fuzz::expect(length <= room, "the answer stays within the buffer");
  const bool refusal = size >= 12 && (data[2] & 0x80) != 0 && (data[3] & 0x0f) == 1;
  fuzz::expect(refusal == is_formerr_answer(data, size), "a refusal is told by its answer bit and code");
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
  const bool own_question = data[4] == 0 && data[5] == 1;
  fuzz::expect(own_question || (data[4] == 0 && data[5] == 0 && !asked.empty()),
               "only an answer to one question, or one without a question to a known query, is rewritten");
  fuzz::expect(std::equal(data, data + 4, bytes.begin()) && bytes[4] == 0 && bytes[5] == 1,
               "the header's id and flags are kept, and it counts one question");
  if (own_question) {
    fuzz::expect(std::equal(data + 12, data + question_end, bytes.begin() + 12), "its own question is kept");
  } else {
    fuzz::expect(question_end == 12 + asked.size() && std::equal(asked.begin(), asked.end(), bytes.begin() + 12),
                 "the asked question takes the place of the missing one");
  }
  const std::array<unsigned char, 6> counts{0, 0, 0, 0, 0, 1};
  fuzz::expect(std::equal(counts.begin(), counts.end(), bytes.begin() + 6), "no record but the OPT record is counted");
  fuzz::expect(
      std::equal(opt_record.begin(), opt_record.end(), bytes.begin() + static_cast<std::ptrdiff_t>(question_end)),
      "the OPT record follows the question");
  // The library reads the question's name up to where its type and class begin, and so does the
  // prober when it marks the lookup that asked it.
  char* name = nullptr;
  long name_length = 0;
  const int status = ares_expand_name(bytes.data() + 12, bytes.data(), static_cast<int>(length), &name, &name_length);
  const auto question = sole_question(bytes.data(), length);
  fuzz::expect(question.size() == question_end - 12, "the prober reads the same question");
  if (status == ARES_SUCCESS) {
    std::string library_name(name);
    for (char& c : library_name) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    // The library writes a dot or a backslash inside a label escaped, and its text ends at a NUL;
    // the prober's names are plain bytes.
    const std::string prober_name = question_name(question);
    if (library_name.find('\\') == std::string::npos && prober_name.find('\0') == std::string::npos) {
      fuzz::expect(library_name == prober_name, "the prober reads the name the library reads");
    }
  }
  ares_free_string(name);
  fuzz::expect(status == ARES_SUCCESS && 12 + static_cast<std::size_t>(name_length) + 4 == question_end,
               "the question reads whole, as the library reads it");
  return 0;
}
