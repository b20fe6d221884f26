#pragma once
// A name server's refusal of EDNS, made to end only the query it answers.
//
// The resolver library (c-ares) takes a FORMERR without an OPT record, the answer of a name server
// that does not know EDNS, as a reason to turn EDNS off for its whole channel, for good: from then
// on every answer over 512 bytes is cut short and unreadable, those already on their way included,
// although only one name's server refused. A FORMERR that carries an OPT record, as from a server
// that knows EDNS and refused this one query, ends that query alone, at once (it is not asked
// again), and its lookup fails with ARES_EFORMERR: the prober then asks it once more on a channel
// without EDNS.
//
// An old server's usual refusal has no question section, and the library ties an answer to its
// query by the question as well as the id: such a refusal is given the question of the query that
// bears its id, as the resolver's socket sent it.
#include <cstddef>
#include <span>
#include <string>

namespace vessmark {

// The largest DNS answer over UDP that a lookup takes whole (the library's own bound): the size its
// queries offer with EDNS, and the one a rewritten refusal states.
inline constexpr int udp_answer_bound = 4096;

// The question of a DNS message of `length` bytes (its name, type and class, right after the
// header) when the message has exactly one and its name is written in plain labels, as every query
// and every answer the library reads is; empty otherwise. Any thread.
std::span<const unsigned char> sole_question(const unsigned char* bytes, std::size_t length);

// The name a question from sole_question() asks for: its labels joined by dots, ASCII letters in
// lower case. Any thread.
std::string question_name(std::span<const unsigned char> question);

// Whether the `length` bytes are a FORMERR answer. Any thread.
bool is_formerr_answer(const unsigned char* bytes, std::size_t length);

// Rewrites a FORMERR answer, the `length` bytes at `bytes` in a buffer of `room` bytes, so that the
// library reads it as above, and returns its new length; any other datagram is left as it is. The
// answer keeps its header and its question, which tie it to its query; the records a refusal has
// no use for make room for the OPT record. A refusal without a question section takes `asked`, the
// question of the query with its id (from sole_question()), when that is known. A FORMERR whose one
// question cannot be read so (or with no room for the record) loses its question instead: tied to
// no query, the library drops it. Any thread.
std::size_t rewrite_edns_refusal(unsigned char* bytes, std::size_t length, std::size_t room,
                                 std::span<const unsigned char> asked = {});

}  // namespace vessmark
