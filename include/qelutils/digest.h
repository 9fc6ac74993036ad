// Pseudo-random bytes and SHA-1 digests.
//
// QelRng is a combined multiplicative congruential generator seeded from the clock: its bytes
// are predictable from the second and the millisecond tick it was made in. It is NOT for keys,
// nonces, passwords or anything else that must not be guessed. QelSha computes SHA-1 (FIPS
// 180-1) incrementally. Neither has a lock: one object serves one thread at a time. Neither is
// copied.
#pragma once

#include <cstdint>

#include <qelutils/export.h>

// A pseudo-random byte generator; one thread uses an object at a time.
class QEL_API QelRng {
 public:
  // Seeds a new generator from the calendar second and the millisecond tick count.
  QelRng();
  ~QelRng();
  QelRng(const QelRng&) = delete;
  QelRng& operator=(const QelRng&) = delete;

  // Fills exactly `length` bytes of `buffer` with generator output (4 bytes a step).
  void generate(unsigned char* buffer, std::uint32_t length);

 private:
  struct State;
  State* state_;
};

// An incremental SHA-1 digest; one thread uses an object at a time.
class QEL_API QelSha {
 public:
  // Starts a new digest; throws code 4 ("malloc") when its record cannot be allocated.
  QelSha();
  ~QelSha();
  QelSha(const QelSha&) = delete;
  QelSha& operator=(const QelSha&) = delete;

  // Adds `length` bytes of message.
  void update(const void* data, std::uint32_t length);
  // Writes the 20-byte digest and clears the record: a new digest needs a new object.
  void final(unsigned char digest[20]);

 private:
  struct State;
  State* state_;
};
