#include "platform/fork_handlers.h"

#include <pthread.h>

namespace corvane::vantor {

bool RegisterForkHandlers(void (*prepare)(), void (*in_parent)(), void (*in_child)()) {
  return ::pthread_atfork(prepare, in_parent, in_child) == 0;
}

}  // namespace corvane::vantor
