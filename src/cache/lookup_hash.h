// The hash of the cache's lookup index: a seeded 64-bit hash over the key
// bytes, 16 bytes a step, so that finding an entry does not wait on the
// chain hash (vtCacheStorage::BucketOf), whose steps each depend on the one
// before, byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace corvane::vantor {

uint64_t LookupHash(uint64_t seed, std::string_view key) noexcept;

}  // namespace corvane::vantor
