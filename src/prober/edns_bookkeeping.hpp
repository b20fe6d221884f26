#pragma once
// What a resolver channel with EDNS keeps to read a name server's refusal of EDNS (see
// edns_refusal.hpp): the questions of the queries it sent, which a refusal without a question
// takes, and the lookups it has out, of which a refusal marks the one that asked.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

namespace vessmark {

// The questions of the queries sent over datagram sockets, by socket and query id, until their
// answers come: a refusal without a question takes its query's. Bounded, as a query may never be
// answered: past the bound any older entry goes. The resolver's thread alone.
class SentQuestions {
 public:
  static constexpr std::size_t default_bound = 4096;
  explicit SentQuestions(std::size_t bound = default_bound) : bound_(bound) {}

  // A query of `fd` went out; one that is not a single plain question is not kept.
  void sent(int fd, std::span<const unsigned char> query);
  // The question of the query that `answer` answers (it has the same id), and forgets it; empty
  // when none is known.
  std::basic_string<unsigned char> answered(int fd, const unsigned char* answer, std::size_t length);
  // `fd` closed: its queries get no answer any more.
  void closed(int fd);
  // The queries kept.
  std::size_t size() const { return by_query_.size(); }

 private:
  static std::uint64_t key(int fd, const unsigned char* message);
  const std::size_t bound_;
  std::unordered_map<std::uint64_t, std::basic_string<unsigned char>> by_query_;
};

// A name as a lookup key: ASCII letters in lower case, without a final dot. Any thread.
std::string lookup_key(std::string_view name);

// The lookups out on a channel, by the name asked (its lookup_key()): a refusal of one query of a
// lookup marks it. The resolver's thread alone.
class LookupListing {
 private:
  using Lookups = std::unordered_multimap<std::string, bool*>;

 public:
  using Handle = Lookups::iterator;
  // Lists a lookup of `host`, whose `refused` is set when one of its queries is refused, until
  // remove() is given the handle.
  Handle add(std::string_view host, bool& refused);
  void remove(Handle listed);
  // A query for `name` (from question_name()) was refused with EDNS: the lookup that asked it is
  // marked. A lookup asks its host's name, or that name followed by a search domain, so the lookups
  // to mark are those whose key is `name` or a part of it that ends before one of its dots.
  void edns_refused(const std::string& name);
  bool empty() const { return lookups_.empty(); }

 private:
  Lookups lookups_;
};

}  // namespace vessmark
