// What a resolver channel keeps to read refusals of EDNS, alone: the questions of the queries out,
// by socket and id, and the lookups a refusal marks.
#include "prober/edns_bookkeeping.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "prober/edns_refusal.hpp"

namespace vessmark {
namespace {

using Bytes = std::basic_string<unsigned char>;

// The question of an A query for `name`, as it follows a message's header.
Bytes question_of(const std::string& name) {
  Bytes question;
  std::size_t start = 0;
  while (start < name.size()) {
    std::size_t dot = name.find('.', start);
    if (dot == std::string::npos) dot = name.size();
    question.push_back(static_cast<unsigned char>(dot - start));
    question.append(name.begin() + static_cast<std::ptrdiff_t>(start), name.begin() + static_cast<std::ptrdiff_t>(dot));
    start = dot + 1;
  }
  question += Bytes{0, 0, 1, 0, 1};
  return question;
}

// A query with id `id` asking for `name`.
Bytes query(std::uint16_t id, const std::string& name) {
  Bytes message{
      static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id & 0xff), 0x01, 0x00, 0, 1, 0, 0, 0, 0, 0, 0};
  return message + question_of(name);
}

// An old server's refusal of the query with id `id`: FORMERR without a question section.
Bytes bare_refusal(std::uint16_t id) {
  return Bytes{
      static_cast<unsigned char>(id >> 8), static_cast<unsigned char>(id & 0xff), 0x81, 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
}

// An answer to the query with id `id` for `name` that repeats its question.
Bytes answer(std::uint16_t id, const std::string& name) {
  Bytes message = query(id, name);
  message[2] = 0x81;
  message[3] = 0x80;
  return message;
}

// The name of the question that `sent` gives the answer, or "" when it gives none.
std::string tied_to(SentQuestions& sent, int fd, const Bytes& answer) {
  const Bytes question = sent.answered(fd, answer.data(), answer.size());
  return question.empty() ? "" : question_name(question);
}

void send(SentQuestions& sent, int fd, const Bytes& query) { sent.sent(fd, query); }

// A refusal without a question takes the question of the query with its id on its own socket, once;
// the same id on another socket, a socket closed meanwhile, a message that is not one plain
// question and a query that its answer ended give it none.
TEST(SentQuestions, ABareRefusalTakesTheQuestionOfItsOwnQuery) {
  SentQuestions sent;
  send(sent, 5, query(7, "old.test"));
  send(sent, 6, query(7, "other.test"));
  send(sent, 5, query(8, "gone.test"));
  Bytes two_questions = query(9, "two.test") + question_of("more.test");
  two_questions[5] = 2;
  send(sent, 5, two_questions);
  EXPECT_EQ(sent.size(), 3u);
  EXPECT_EQ(tied_to(sent, 5, bare_refusal(7)), "old.test");
  EXPECT_EQ(tied_to(sent, 5, bare_refusal(7)), "") << "taken once";
  EXPECT_EQ(tied_to(sent, 6, bare_refusal(7)), "other.test");
  sent.closed(5);
  EXPECT_EQ(tied_to(sent, 5, bare_refusal(8)), "");
  EXPECT_EQ(tied_to(sent, 5, bare_refusal(9)), "");
  EXPECT_EQ(sent.size(), 0u);
  EXPECT_EQ(tied_to(sent, 5, Bytes{0x12}), "") << "too short for an id";
  send(sent, 5, query(10, "fine.test"));
  const Bytes fine = answer(10, "fine.test");
  (void)sent.answered(5, fine.data(), fine.size());
  EXPECT_EQ(tied_to(sent, 5, bare_refusal(10)), "") << "its answer ended it";
  EXPECT_EQ(sent.size(), 0u);
}

// A refusal marks the lookup of its name, and the lookups whose name it asks with a search domain
// after it, whatever their case or final dot; no other lookup, and none taken off the listing.
TEST(LookupListing, ARefusalMarksTheLookupsThatAskedItsName) {
  LookupListing listing;
  bool plain = false, dotted = false, searched = false, other = false, gone = false, longer = false;
  listing.add("World.Test", plain);
  listing.add("world.test.", dotted);
  listing.add("eu", searched);
  listing.add("other.test", other);
  listing.add("one.world.test", longer);
  const auto listed = listing.add("world.test", gone);
  listing.remove(listed);
  listing.edns_refused("world.test");
  EXPECT_TRUE(plain);
  EXPECT_TRUE(dotted);
  EXPECT_FALSE(searched || other || gone || longer);
  listing.edns_refused("eu.search.example");
  EXPECT_TRUE(searched);
}

// Past its bound the entry changed longest ago goes: a query sent again is young again.
TEST(SentQuestions, PastTheBoundTheOldestGoes) {
  SentQuestions sent(3);
  send(sent, 5, query(1, "one.test"));
  send(sent, 5, query(2, "two.test"));
  send(sent, 5, query(3, "three.test"));
  send(sent, 5, query(1, "one.test"));  // sent again
  send(sent, 5, query(4, "four.test"));
  EXPECT_EQ(sent.size(), 3u);
  EXPECT_EQ(tied_to(sent, 5, bare_refusal(2)), "") << "the oldest";
  EXPECT_EQ(tied_to(sent, 5, bare_refusal(1)), "one.test");
  EXPECT_EQ(tied_to(sent, 5, bare_refusal(3)), "three.test");
  EXPECT_EQ(tied_to(sent, 5, bare_refusal(4)), "four.test");

  // Many more than the bound: the last ones sent are those kept.
  SentQuestions many(100);
  for (std::uint16_t id = 0; id < 1000; ++id) send(many, 7, query(id, "n" + std::to_string(id) + ".test"));
  std::vector<std::uint16_t> kept;
  for (std::uint16_t id = 0; id < 1000; ++id) {
    if (!tied_to(many, 7, bare_refusal(id)).empty()) kept.push_back(id);
  }
  ASSERT_EQ(kept.size(), 100u);
  EXPECT_EQ(kept.front(), 900);
  EXPECT_EQ(kept.back(), 999);
}

// A refusal is tied to a query only while that query is out, and never to a query under its id
// while an answer to an ended one may still come (the library may have several out under one id): a
// query sent twice is ended by its first answer, and its second answer, coming after a new query
// took the id, is tied to nothing; the new query's own refusal, after it, is. An answer with a
// question of its own ends only the query that asked it.
TEST(SentQuestions, ALateRefusalIsNotTiedToALaterQueryUnderItsId) {
  struct Step {
    enum { send, bare, own } what;
    std::string name;  // sent, or the answer's own question
    std::string tied;  // what a bare refusal is tied to ("": nothing)
  };
  const struct {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"a query sent twice, its second refusal after a new query",
       {{Step::send, "old.test", ""},
        {Step::send, "old.test", ""},
        {Step::bare, "", "old.test"},
        {Step::send, "good.test", ""},
        {Step::bare, "", ""},
        {Step::bare, "", "good.test"}}},
      {"two queries out under one id, the first sent twice: the first refusal goes to the first sent, "
       "the next to none as it may answer that one's second sending",
       {{Step::send, "silent.test", ""},
        {Step::send, "silent.test", ""},
        {Step::send, "good.test", ""},
        {Step::bare, "", "silent.test"},
        {Step::bare, "", ""},
        {Step::bare, "", "good.test"}}},
      {"a query answered with its question, its late second answer after a new query",
       {{Step::send, "one.test", ""},
        {Step::send, "one.test", ""},
        {Step::own, "one.test", ""},
        {Step::send, "two.test", ""},
        {Step::own, "one.test", ""},
        {Step::bare, "", "two.test"}}},
      {"a query answered once, then a new one",
       {{Step::send, "one.test", ""},
        {Step::own, "one.test", ""},
        {Step::send, "two.test", ""},
        {Step::bare, "", "two.test"},
        {Step::bare, "", ""}}},
      {"the same name asked again under the id, in another case",
       {{Step::send, "Old.Test", ""},
        {Step::bare, "", "old.test"},
        {Step::send, "old.test", ""},
        {Step::own, "OLD.test", ""},
        {Step::bare, "", ""}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SentQuestions sent;
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      const Step& step = c.steps[i];
      switch (step.what) {
        case Step::send: send(sent, 5, query(42, step.name)); break;
        case Step::bare: EXPECT_EQ(tied_to(sent, 5, bare_refusal(42)), step.tied) << "step " << i; break;
        case Step::own: {
          const Bytes own = answer(42, step.name);
          (void)sent.answered(5, own.data(), own.size());
          break;
        }
      }
    }
  }
}

// A handle stays good while thousands of other lookups are listed after it (the listing grows many
// times over) and taken off: a lookup taken off is marked no more, the others still are.
TEST(LookupListing, AHandleOutlivesTheListingsGrowth) {
  LookupListing listing;
  bool first = false;
  const auto first_listed = listing.add("first.test", first);
  constexpr std::size_t count = 5000;
  const auto others = std::make_unique<bool[]>(count);
  std::vector<LookupListing::Handle> handles;
  for (std::size_t i = 0; i < count; ++i) handles.push_back(listing.add("w" + std::to_string(i) + ".test", others[i]));
  listing.remove(first_listed);
  for (std::size_t i = 0; i < count; i += 2) listing.remove(handles[i]);
  listing.edns_refused("first.test");
  EXPECT_FALSE(first);
  for (std::size_t i = 0; i < count; ++i) listing.edns_refused("w" + std::to_string(i) + ".test");
  for (std::size_t i = 0; i < count; ++i) EXPECT_EQ(others[i], i % 2 == 1) << i;
  for (std::size_t i = 1; i < count; i += 2) listing.remove(handles[i]);
  EXPECT_TRUE(listing.empty());
}

}  // namespace
}  // namespace vessmark
