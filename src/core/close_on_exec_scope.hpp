#pragma once
// Descriptors that a library makes inside a call of ours, close-on-exec from their birth.
//
// libcurl makes a socket pair to wake its transfer loop, another for each name lookup on its
// resolver thread and a datagram socket to probe for IPv6, and OpenSSL reads its configuration
// and a system certificate bundle through fopen: all without the mark, and with no option to ask
// for it. The launcher's own spawns close every descriptor they do not hand on, but a program
// that a library starts (the web engine starts its processes itself) would hold these, and a
// mark set after the descriptor exists leaves a gap in which another thread's fork copies it.
//
// A scope says that the calling thread is inside such a call. The launcher's program carries
// stand-ins for the C library's socket, socketpair, fopen and fopen64 (with the Linux backend)
// that add the mark while a scope lives on the calling thread, and elsewhere only hand on; other
// programs (the tests of other parts, the tools) keep the C library's own. A thread that the
// library starts is not covered: its descriptors are the C library's own (the name lookup's are
// close-on-exec).
namespace vessmark {

// Any thread; scopes nest.
class CloseOnExecScope {
 public:
  CloseOnExecScope();
  ~CloseOnExecScope();
  CloseOnExecScope(const CloseOnExecScope&) = delete;
  CloseOnExecScope& operator=(const CloseOnExecScope&) = delete;

 private:
  bool outer_;
};

// Whether a scope lives on the calling thread. Any thread, also inside a C library call.
bool in_close_on_exec_scope() noexcept;

}  // namespace vessmark
