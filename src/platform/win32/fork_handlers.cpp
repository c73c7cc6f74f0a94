#include "platform/fork_handlers.h"

namespace corvane::vantor {

// Windows has no fork: a new process starts from its program's beginning
// and receives no copy of this one's memory, threads or locks, so there is
// nothing a handler would have to put right, and none is ever called. The
// registration is kept as a success, so that a caller has no failure to
// report.
bool RegisterForkHandlers(void (*prepare)(), void (*in_parent)(), void (*in_child)()) {
  (void)prepare;
  (void)in_parent;
  (void)in_child;
  return true;
}

}  // namespace corvane::vantor
