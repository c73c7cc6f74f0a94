// Unpredictable bits from the kernel, for names and seeds that other users
// must not guess.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corvane::vantor {

// Fills `size` bytes from getrandom(2); should the kernel refuse, from
// std::random_device, and failing that from the clock and the address space.
void OsRandomBytes(void* out, size_t size) noexcept;

uint64_t OsRandom64() noexcept;

}  // namespace corvane::vantor
