// What a resolver channel keeps to read refusals of EDNS, alone: the questions of the queries out,
// by socket and id, and the lookups a refusal marks.
#include "prober/edns_bookkeeping.hpp"

#include <gtest/gtest.h>

#include <cstdint>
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

}  // namespace
}  // namespace vessmark
