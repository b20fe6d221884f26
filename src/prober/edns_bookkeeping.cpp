#include "prober/edns_bookkeeping.hpp"

#include "core/ascii.hpp"
#include "prober/edns_refusal.hpp"

namespace vessmark {

void SentQuestions::sent(int fd, std::span<const unsigned char> query) {
  const auto question = sole_question(query.data(), query.size());
  if (question.empty()) return;
  if (by_query_.size() >= bound_ && !by_query_.contains(key(fd, query.data()))) by_query_.erase(by_query_.begin());
  by_query_[key(fd, query.data())].assign(question.begin(), question.end());
}

std::basic_string<unsigned char> SentQuestions::answered(int fd, const unsigned char* answer, std::size_t length) {
  if (length < 2) return {};
  const auto found = by_query_.find(key(fd, answer));
  if (found == by_query_.end()) return {};
  auto question = std::move(found->second);
  by_query_.erase(found);
  return question;
}

void SentQuestions::closed(int fd) {
  std::erase_if(by_query_, [fd](const auto& entry) { return static_cast<int>(entry.first >> 16) == fd; });
}

std::uint64_t SentQuestions::key(int fd, const unsigned char* message) {
  return static_cast<std::uint64_t>(static_cast<std::uint32_t>(fd)) << 16 |
         static_cast<std::uint64_t>(message[0]) << 8 | message[1];
}

std::string lookup_key(std::string_view name) {
  if (name.ends_with('.')) name.remove_suffix(1);
  return ascii_lower(name);
}

LookupListing::Handle LookupListing::add(std::string_view host, bool& refused) {
  return lookups_.emplace(lookup_key(host), &refused);
}

void LookupListing::remove(Handle listed) { lookups_.erase(listed); }

void LookupListing::edns_refused(const std::string& name) {
  if (lookups_.empty()) return;
  for (std::size_t end = name.size(); end != 0;) {
    const auto [first, last] = lookups_.equal_range(name.substr(0, end));
    for (auto it = first; it != last; ++it) *it->second = true;
    const std::size_t dot = name.rfind('.', end - 1);
    if (dot == std::string::npos) break;
    end = dot;
  }
}

}  // namespace vessmark
