// The hexadecimal input operator of QelString on outside text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>

#include <qelutils/text.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
  QelString bytes;
  in >> bytes;
  // Written out and read again, the bytes come back unchanged.
  std::stringstream again;
  again << bytes;
  const std::string hex = again.str();
  if (hex.size() != bytes.size() * 2) std::abort();
  QelString back;
  again >> back;
  if (back != bytes) std::abort();
  return 0;
}
