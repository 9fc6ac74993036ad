// The SHA-1 compression function over whole 64-byte blocks: a portable form and one that uses
// the processor's SHA instructions, chosen once per process.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel::detail {

using Sha1Blocks = void (*)(std::uint32_t state[5], const unsigned char* blocks, std::size_t count);

// Plain C++ on any processor.
void sha1BlocksPortable(std::uint32_t state[5], const unsigned char* blocks, std::size_t count);
// The SHA and SSE4.1 instructions; only where sha1ShaNiAvailable() says so.
void sha1BlocksShaNi(std::uint32_t state[5], const unsigned char* blocks, std::size_t count);
// True when this processor has the SHA instructions (and SSE4.1, which they need here).
bool sha1ShaNiAvailable();

// The form this process uses, chosen on first call.
Sha1Blocks sha1Blocks();
// "sha-ni" or "portable": the form sha1Blocks() chose.
const char* sha1BlocksName();

}  // namespace qel::detail
