#include "prober/edns_refusal.hpp"

#include <array>
#include <cstring>

#include "core/ascii.hpp"

namespace vessmark {

namespace {

constexpr std::size_t header = 12, type_and_class = 4, max_label = 63;

}  // namespace

std::span<const unsigned char> sole_question(const unsigned char* bytes, std::size_t length) {
  if (length < header || bytes[4] != 0 || bytes[5] != 1) return {};
  std::size_t end = header;  // of the question's name, then of the question
  while (end < length && bytes[end] != 0) {
    if (bytes[end] > max_label) return {};
    end += 1 + bytes[end];
  }
  end += 1 + type_and_class;
  if (end > length) return {};
  return {bytes + header, end - header};
}

std::string question_name(std::span<const unsigned char> question) {
  std::string name;
  std::size_t at = 0;
  while (at < question.size() && question[at] != 0) {
    const std::size_t label = question[at++];
    if (label > max_label || at + label > question.size()) break;
    if (!name.empty()) name.push_back('.');
    for (std::size_t i = 0; i < label; ++i) {
      const auto c = static_cast<char>(question[at + i]);
      name.push_back(to_ascii_lower(c));
    }
    at += label;
  }
  return name;
}

bool is_formerr_answer(const unsigned char* bytes, std::size_t length) {
  // The header's third and fourth bytes hold the answer bit and the answer code.
  constexpr unsigned char answer_bit = 0x80, code_bits = 0x0f, formerr = 1;
  return length >= header && (bytes[2] & answer_bit) != 0 && (bytes[3] & code_bits) == formerr;
}

std::size_t rewrite_edns_refusal(unsigned char* bytes, std::size_t length, std::size_t room,
                                 std::span<const unsigned char> asked) {
  if (!is_formerr_answer(bytes, length)) return length;
  // The root name, type OPT (41), our UDP bound as the class, no extended code or flags, no data.
  constexpr std::array<unsigned char, 11> opt_record{0, 0, 41, udp_answer_bound >> 8, udp_answer_bound & 0xff, 0, 0, 0,
                                                     0, 0, 0};
  std::size_t end = 0;  // of the question
  if (const auto own = sole_question(bytes, length); !own.empty()) {
    end = header + own.size();
  } else if (bytes[4] == 0 && bytes[5] == 0 && !asked.empty() && header + asked.size() <= room) {
    // No question of its own: the asked one goes in its place, after the header.
    std::memmove(bytes + header, asked.data(), asked.size());
    bytes[5] = 1;
    end = header + asked.size();
  }
  if (end == 0 || end + opt_record.size() > room) {
    bytes[4] = bytes[5] = 0;
    return length;
  }
  std::memcpy(bytes + end, opt_record.data(), opt_record.size());
  constexpr std::array<unsigned char, 6> counts{0, 0, 0, 0, 0, 1};  // answers, authorities, additional records
  std::memcpy(bytes + 6, counts.data(), counts.size());
  return end + opt_record.size();
}

}  // namespace vessmark
