// Keeping what the library opens out of the programs the host starts: every
// socket and file the library (or a library it uses) opens is marked so that
// a program the host runs (exec on POSIX, CreateProcess with inheritance on
// Windows) does not receive it.
#pragma once

#include <cstdint>
#include <functional>

namespace corvane::vantor {

// A socket of the given family, type and protocol (the BSD socket numbers,
// the same on every system), opened not inheritable in one step. The
// system's socket value, or kNoSocket when it could not be opened.
inline constexpr uint64_t kNoSocket = ~uint64_t{0};
uint64_t OpenSocketNotInherited(int family, int type, int protocol);

// For a library that opens a pair of connected sockets to wake itself up
// (libcurl's multi handle) without offering a callback: runs `create`, then
// finds among the sockets that appeared meanwhile the pair that `wake`
// (which sends one byte from one end to the other) moves a byte through and
// `drain` (which reads it) empties again, and marks both ends not
// inheritable. The number of sockets marked (0 when the pair was already
// marked, or none appeared).
int MarkWakeupPairNotInherited(const std::function<void()>& create,
                               const std::function<void()>& wake,
                               const std::function<void()>& drain);

// Whether the descriptor (handle) is kept from the programs the host starts.
bool IsNotInherited(uint64_t descriptor);

}  // namespace corvane::vantor
