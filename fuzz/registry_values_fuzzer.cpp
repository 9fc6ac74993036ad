// A key's values file as outside bytes: anyone the broker gave a key for writing can write it,
// and every reader of the key then parses it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#include "src/platform/registry/registry_format.h"
#include "src/platform/registry/registry_values.h"

using namespace win32::detail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The snapshot decoder alone, on the same bytes.
  Snapshot direct;
  if (decodeSnapshot(std::string(reinterpret_cast<const char*>(data), size), direct) &&
      encodeSnapshot(direct) != std::string(reinterpret_cast<const char*>(data), size)) {
    std::abort();
  }

  const int fd = memfd_create("values", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size == 0 || write(fd, data, size) == static_cast<ssize_t>(size)) {
    ValuesCache cache;
    if (refreshValues(fd, cache) == 0) {
      // Whatever was read can be written back and read again by another reader.
      const auto added = updateValues(fd, -1, cache, [](ValuesCache& values) -> win32::LSTATUS {
        if (values.position("fuzz") == ValuesCache::npos) values.add(RegValue{"Fuzz", 3, "x"});
        return 0;
      });
      ValuesCache again;
      if (added == 0 && (refreshValues(fd, again) != 0 || again.find("FUZZ") == nullptr)) {
        std::abort();
      }
    }
  }
  close(fd);
  return 0;
}
