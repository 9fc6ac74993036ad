// The tag size of any 10 leading bytes: never more than the largest claim.
#include <cstddef>
#include <cstdint>

#include <qelutils/ea3.h>
#include <qelutils/ovp.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 10) return 0;
  const std::uint32_t tag = Ea3::getId3TagSize(data);
  if (tag != Ovp::getId3TagSize(data)) __builtin_trap();
  if (tag != 0 && (tag < 10 || tag > 10 + 0x1FFFFFFFu + 10)) __builtin_trap();
  return 0;
}
