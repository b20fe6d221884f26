/*
 * Checks that os_error_text writes both an errno value and a std::error_code as the system message
 * followed by "(os error N)".
 */
#include "core/os_error.hpp"

#include <gtest/gtest.h>

#include <cerrno>

namespace vessmark {
namespace {

TEST(OsErrorText, NamesMessageAndCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_text(std::make_error_code(std::errc::permission_denied)),
            "Permission denied (os error 13)");
}

}  // namespace
}  // namespace vessmark
