#include <cstdlib>
#include <cstring>

#include <qelutils/digest.h>
#include <qelutils/exception.h>

#include "src/base/endian.h"
#include "src/foundation/throw.h"
#include "src/sync/sha1_blocks.h"

// The state record, 92 bytes in this order.
struct QelSha::State {
  std::uint32_t digest[5];
  std::uint32_t bitCount[2];  // low word first
  unsigned char buffer[64];
};

namespace {

std::uint64_t bitsOf(const std::uint32_t count[2]) {
  return (std::uint64_t{count[1]} << 32) | count[0];
}

}  // namespace

QelSha::QelSha() : state_(static_cast<State*>(std::malloc(sizeof(State)))) {
  static_assert(sizeof(State) == 92);
  if (state_ == nullptr) qel::detail::qelThrow(QelError::NoMemory, "malloc");
  std::memset(state_, 0, sizeof(State));
  const std::uint32_t initial[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
  std::memcpy(state_->digest, initial, sizeof initial);
}

QelSha::~QelSha() { std::free(state_); }

void QelSha::update(const void* data, std::uint32_t length) {
  if (length == 0) return;
  const auto* in = static_cast<const unsigned char*>(data);
  const std::uint64_t bits = bitsOf(state_->bitCount);
  // The fill level of the buffer is not stored but derived from the bit count: after 70 bytes, 560
  // / 8 % 64 gives 6.
  std::size_t held = static_cast<std::size_t>(bits / 8 % 64);
  const std::uint64_t total = bits + std::uint64_t{length} * 8;
  state_->bitCount[0] = static_cast<std::uint32_t>(total);
  state_->bitCount[1] = static_cast<std::uint32_t>(total >> 32);
  std::size_t left = length;
  const qel::detail::Sha1Blocks compress = qel::detail::sha1Blocks();
  if (held > 0) {
    const std::size_t take = left < 64 - held ? left : 64 - held;
    std::memcpy(state_->buffer + held, in, take);
    held += take;
    in += take;
    left -= take;
    if (held < 64) return;
    compress(state_->digest, state_->buffer, 1);
  }
  // Whole blocks straight from the caller's bytes.
  if (left >= 64) {
    compress(state_->digest, in, left / 64);
    in += left / 64 * 64;
    left %= 64;
  }
  if (left > 0) std::memcpy(state_->buffer, in, left);
}

void QelSha::final(unsigned char digest[20]) {
  // Taken before the padding goes in, because update() adds the padding to the count as well.
  const std::uint64_t bits = bitsOf(state_->bitCount);
  unsigned char tail[128] = {0x80};
  const std::size_t held = static_cast<std::size_t>(bits / 8 % 64);
  // Leaves exactly 8 bytes for the length at the end of a block: with 55 held, pad is 1 and one
  // block results; with 56, pad is 64 and it takes two.
  const std::size_t pad = held < 56 ? 56 - held : 120 - held;
  qel::detail::be::store64(tail + pad, bits);
  update(tail, static_cast<std::uint32_t>(pad + 8));
  for (int i = 0; i < 5; ++i) qel::detail::be::store32(digest + 4 * i, state_->digest[i]);
  // This also wipes the initial digest words, so another message needs a new object.
  std::memset(state_, 0, sizeof(State));
}
