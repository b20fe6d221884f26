#pragma once
// What a resolver channel with EDNS keeps to read a name server's refusal of EDNS (see
// edns_refusal.hpp): the questions of the queries it sent, which a refusal without a question
// takes, and the lookups it has out, of which a refusal marks the one that asked.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vessmark {

// The questions of the queries sent over datagram sockets, by socket and query id, while they are
// out: a refusal without a question takes the question of a query out under its id, the check the
// library makes by question being out of its reach. A query is out from its sending until an answer
// ends it; an answer to one of its earlier sendings may still come after that (a query sent again
// gets two), and no refusal without a question is tied to a query while such an answer may come
// under its id, as it cannot be told from one. The library may have several queries out under one
// id (it matches answers by id and question): a refusal is then tied to the one sent first. Bounded,
// as a query may never be answered: past the bound the id changed longest ago goes. The resolver's
// thread alone.
class SentQuestions {
 public:
  // Room for the queries of thousands of worlds probed at once.
  static constexpr std::size_t default_bound = 16384;
  explicit SentQuestions(std::size_t bound = default_bound);

  // A query of `fd` went out (again, when it has the id and question of one out); one that is not a
  // single plain question is not kept.
  void sent(int fd, std::span<const unsigned char> query);
  // What `answer`, read on `fd`, ends, and the question a refusal without one takes: the question
  // of a query out under its id; empty otherwise (an answer with a question of its own needs none).
  std::basic_string<unsigned char> answered(int fd, const unsigned char* answer, std::size_t length);
  // `fd` closed: its queries get no answer any more.
  void closed(int fd);
  // The ids kept, for queries out or for answers that may still come.
  std::size_t size() const { return by_query_.size(); }

 private:
  using Key = std::uint64_t;
  struct Out {
    std::basic_string<unsigned char> question;
    // Its sendings that no answer has met.
    unsigned unanswered = 0;
  };
  struct Entry {
    // The queries out under this key, the one sent first first.
    std::vector<Out> out;
    // Answers that queries which ended under this key may still get.
    unsigned strays = 0;
    std::list<Key>::iterator age;
  };
  using Entries = std::unordered_map<Key, Entry>;
  static Key key(int fd, const unsigned char* message);
  // The query `ended` of `entry` met an answer: answers to its other sendings may still come.
  static void query_ended(Entry& entry, std::vector<Out>::iterator ended);
  void forget_if_idle(Entries::iterator entry);

  const std::size_t bound_;
  Entries by_query_;
  std::list<Key> by_age_;  // the keys, the one changed longest ago first
};

// A name as a lookup key: ASCII letters in lower case, without a final dot. Any thread.
std::string lookup_key(std::string_view name);

// The lookups out on a channel, by the name asked (its lookup_key()): a refusal of one query of a
// lookup marks it. The resolver's thread alone.
class LookupListing {
 private:
  // Ordered: a handle stays good while other lookups come and go.
  using Lookups = std::multimap<std::string, bool*, std::less<>>;

 public:
  using Handle = Lookups::iterator;
  // Lists a lookup of `host`, whose `refused` is set when one of its queries is refused, until
  // remove() is given the handle.
  Handle add(std::string_view host, bool& refused);
  void remove(Handle listed);
  // A query for `name` (from question_name()) was refused with EDNS: the lookup that asked it is
  // marked. A lookup asks its host's name, or that name followed by a search domain, so the lookups
  // to mark are those whose key is `name` or a part of it that ends before one of its dots.
  void edns_refused(std::string_view name);
  bool empty() const { return lookups_.empty(); }

 private:
  Lookups lookups_;
};

}  // namespace vessmark
