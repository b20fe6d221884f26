// A shared pointer's last release meets a control block of the wrong type, in the launcher's own
// code, for the undefined-behaviour-sanitizer build: what keeps the script engine's releases out
// of the check must not hide it. Linked with the engine, as the launcher is, and run with the GUI
// tests' suppression file, the program must end in the vptr check's report; the engine's own
// release of a script context, first, must not.
#include <jsc/jsc.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Any other type with a virtual table: what a stray write leaves in a control block.
struct NotAControlBlock {
  virtual ~NotAControlBlock() = default;
};

// Lives inside its control block (make_shared) and, as it is destroyed, writes over the block's
// virtual table pointer: a stray write within one allocation, which the address sanitizer cannot
// see. Its weak pointer to itself keeps the release on the out-of-line path, past the fast path
// for a block held once, and is let go before the write.
struct Stray {
  std::weak_ptr<Stray> self;
  void* block = nullptr;
  ~Stray() {
    self.reset();
    static const NotAControlBlock other;
    std::memcpy(block, &other, sizeof(void*));
  }
};

}  // namespace

int main() {
  JSCContext* context = jsc_context_new();
  g_object_unref(context);

  auto held = std::make_shared<Stray>();
  held->self = held;
  // The block's counts and virtual table pointer come first; the object follows them.
  held->block = reinterpret_cast<unsigned char*>(held.get()) - 2 * sizeof(void*);
  held.reset();
  std::puts("the bad control block went unreported");
  return 0;
}
