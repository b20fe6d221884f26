/*
 * A thread-local flag marks the calling thread as inside a scope; each scope saves and restores
 * the outer value.
 */
#include "core/close_on_exec_scope.hpp"

namespace vessmark {
namespace {

thread_local bool marking = false;

}  // namespace

CloseOnExecScope::CloseOnExecScope() : outer_(marking) { marking = true; }

CloseOnExecScope::~CloseOnExecScope() { marking = outer_; }

bool in_close_on_exec_scope() noexcept { return marking; }

}  // namespace vessmark
