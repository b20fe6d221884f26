/*
 * Tracks, per datagram socket and DNS id, the questions sent and not yet answered, so a FORMERR
 * without a question can be given the question its query asked. It also lists open lookups by
 * name, so a refusal can mark the lookups it concerns. Entries sit in a hash map keyed by socket
 * and id. A list orders the keys by last change and drives eviction at the bound. sent() adds or
 * counts a sending, answered() settles one, and closed() drops a socket's keys; an entry is
 * forgotten once no query is out and no stray answer is expected.
 */
#include "prober/edns_bookkeeping.hpp"

#include <algorithm>

#include "core/ascii.hpp"
#include "prober/edns_refusal.hpp"

namespace vessmark {

namespace {

// The size of a DNS header, and the bytes of a question's type and class after its name.
constexpr std::size_t header = 12, type_and_class = 4;

// Whether two questions from sole_question() ask the same: names alike but for the case of their
// ASCII letters (as the library compares them), type and class the same.
bool same_question(std::span<const unsigned char> one, std::span<const unsigned char> other) {
  // Questions of different sizes never match, and neither do questions too short to hold a type
  // and a class.
  if (one.size() != other.size() || one.size() < type_and_class) return false;
  const std::size_t name = one.size() - type_and_class;
  const auto lower = [](unsigned char c) { return to_ascii_lower(static_cast<char>(c)); };
  return std::ranges::equal(one.first(name), other.first(name), {}, lower, lower) &&
         std::ranges::equal(one.subspan(name), other.subspan(name));
}

}  // namespace

// A bound of 0 is raised to 1, so the eviction in sent() always has a key to remove.
SentQuestions::SentQuestions(std::size_t bound) : bound_(std::max<std::size_t>(bound, 1)) {}

void SentQuestions::sent(int fd, std::span<const unsigned char> query) {
  const auto question = sole_question(query.data(), query.size());
  if (question.empty()) return;
  const Key sent_key = key(fd, query.data());
  auto found = by_query_.find(sent_key);
  if (found == by_query_.end()) {
    // At the bound, the key changed longest ago goes with every question it held; later answers
    // under it are tied to nothing.
    if (by_query_.size() >= bound_) {
      by_query_.erase(by_age_.front());
      by_age_.pop_front();
    }
    by_age_.push_back(sent_key);
    found = by_query_.emplace(sent_key, Entry{.out = {}, .strays = 0, .age = std::prev(by_age_.end())}).first;
  } else {
    // A key seen again moves to the back of the age list. splice keeps the entry's stored iterator
    // valid.
    by_age_.splice(by_age_.end(), by_age_, found->second.age);
  }
  auto& out = found->second.out;
  const auto again = std::ranges::find_if(out, [&](const Out& one) { return same_question(one.question, question); });
  if (again != out.end()) {
    // Sending the same question again adds a sending rather than a second query, so once one
    // answer ends it, its other sendings become strays.
    ++again->unanswered;
  } else {
    out.push_back({.question = {question.begin(), question.end()}, .unanswered = 1});
  }
}

std::basic_string<unsigned char> SentQuestions::answered(int fd, const unsigned char* answer, std::size_t length) {
  // A message shorter than a header carries no full id and is left alone.
  if (length < header) return {};
  const auto found = by_query_.find(key(fd, answer));
  if (found == by_query_.end()) return {};
  Entry& entry = found->second;
  std::basic_string<unsigned char> taken;
  if (const auto own = sole_question(answer, length); !own.empty()) {
    // The library takes it for a query out that asks the same; else it is an ended query's.
    const auto asked =
        std::ranges::find_if(entry.out, [&](const Out& one) { return same_question(one.question, own); });
    if (asked != entry.out.end()) {
      query_ended(entry, asked);
    } else if (entry.strays > 0) {
      --entry.strays;
    }
  } else if (answer[4] == 0 && answer[5] == 0 && is_formerr_answer(answer, length)) {
    if (entry.strays > 0) {
      // It may answer an ended query as well as one out: tied to none. The one out, when it was
      // refused, is sent again at its time and refused again.
      --entry.strays;
    } else if (!entry.out.empty()) {
      taken = entry.out.front().question;
      query_ended(entry, entry.out.begin());
    }
  }
  forget_if_idle(found);
  return taken;
}

void SentQuestions::closed(int fd) {
  for (auto it = by_age_.begin(); it != by_age_.end();) {
    if (static_cast<int>(*it >> 16) == fd) {
      by_query_.erase(*it);
      it = by_age_.erase(it);
    } else {
      ++it;
    }
  }
}

SentQuestions::Key SentQuestions::key(int fd, const unsigned char* message) {
  // The fd fills the bits from 16 up and the two id bytes the bits below: fd 5 with id bytes 0x12
  // 0x34 gives 0x51234. closed() reads the fd back by shifting right 16.
  return static_cast<Key>(static_cast<std::uint32_t>(fd)) << 16 | static_cast<Key>(message[0]) << 8 | message[1];
}

void SentQuestions::query_ended(Entry& entry, std::vector<Out>::iterator ended) {
  // One sending was answered, so each of its other sendings may still draw an answer: a query sent
  // 3 times adds 2 strays.
  entry.strays += ended->unanswered - 1;
  entry.out.erase(ended);
}

void SentQuestions::forget_if_idle(Entries::iterator entry) {
  // An entry stays while a query is out or a stray answer may still come under its key.
  if (!entry->second.out.empty() || entry->second.strays > 0) return;
  by_age_.erase(entry->second.age);
  by_query_.erase(entry);
}

std::string lookup_key(std::string_view name) {
  // Drops one trailing dot and lowers ASCII letters: "Example.COM." becomes "example.com".
  if (name.ends_with('.')) name.remove_suffix(1);
  return ascii_lower(name);
}

LookupListing::Handle LookupListing::add(std::string_view host, bool& refused) {
  // A multimap lets two lookups of the same host be out at once, each with its own flag.
  return lookups_.emplace(lookup_key(host), &refused);
}

void LookupListing::remove(Handle listed) { lookups_.erase(listed); }

void LookupListing::edns_refused(std::string_view name) {
  // Tries `name`, then each prefix ending just before a dot, longest first: for a.b.c it marks the
  // keys a.b.c, a.b and a. It stops early once no lookups are listed.
  for (std::size_t end = name.size(); end != 0 && !lookups_.empty();) {
    const auto [first, last] = lookups_.equal_range(name.substr(0, end));
    for (auto it = first; it != last; ++it) *it->second = true;
    const std::size_t dot = name.rfind('.', end - 1);
    if (dot == std::string_view::npos) break;
    end = dot;
  }
}

}  // namespace vessmark
