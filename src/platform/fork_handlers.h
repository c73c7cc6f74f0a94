// Hooks around a fork of the process (POSIX fork without exec). On a system
// without fork they are never called.
#pragma once

namespace corvane::vantor {

// Registers `prepare`, run by the forking thread just before the fork, and
// `in_parent` / `in_child`, run right after it in the parent and in the new
// child (by the one thread the child has). Handlers of a library are dropped
// when it is unloaded. False when they could not be registered.
bool RegisterForkHandlers(void (*prepare)(), void (*in_parent)(), void (*in_child)());

}  // namespace corvane::vantor
