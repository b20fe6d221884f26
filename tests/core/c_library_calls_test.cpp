// A program that links core keeps the C library's socket, socketpair, fopen and fopen64: the
// launcher's stand-ins for them come with its own program only, never with a library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "core/close_on_exec_scope.hpp"
#include "core/http_client.hpp"

namespace vessmark {
namespace {

// Anything of this program's own image.
void in_this_program() {}

TEST(CLibraryCalls, AProgramThatLinksCoreKeepsTheCLibrarysOwn) {
  // This program holds the HTTP client, the one user of the close-on-exec scope.
  HttpClient client;
  CloseOnExecScope scope;
  Dl_info own{};
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&in_this_program), &own), 0);
  for (const char* name : {"socket", "socketpair", "fopen", "fopen64"}) {
    SCOPED_TRACE(name);
    void* definition = dlsym(RTLD_DEFAULT, name);
    ASSERT_NE(definition, nullptr);
    Dl_info found{};
    ASSERT_NE(dladdr(definition, &found), 0);
    EXPECT_NE(found.dli_fbase, own.dli_fbase) << "defined by " << found.dli_fname;
  }
}

}  // namespace
}  // namespace vessmark
