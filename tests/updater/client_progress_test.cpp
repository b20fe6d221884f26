/*
 * Checks the compact progress JSON: absent revision, file and message are written as null. done at
 * its 64-bit maximum is written in full. In message the quote and newline are escaped, while DEL
 * and the UTF-8 bytes pass through unchanged.
 */
#include "updater/client_progress.hpp"

#include <gtest/gtest.h>

namespace vessmark {
namespace {

TEST(ClientProgress, CompactJsonWithNullsAndEscapes) {
  EXPECT_EQ(write_client_progress_json(ClientProgress{"checking", "live", {}, 0, 0, {}, {}}),
            R"({"phase":"checking","channel":"live","revision":null,"done":0,"total":0,"file":null,"message":null})");
  EXPECT_EQ(write_client_progress_json(
                ClientProgress{"downloading", "beta", "r2", 18446744073709551615u, 7, "a.js", "a \"b\"\nc\x7F\xC3\xA9"}),
            "{\"phase\":\"downloading\",\"channel\":\"beta\",\"revision\":\"r2\",\"done\":18446744073709551615,"
            "\"total\":7,\"file\":\"a.js\",\"message\":\"a \\\"b\\\"\\nc\x7F\xC3\xA9\"}");
}

}  // namespace
}  // namespace vessmark
