// The broker's decoder of requests (and the client's of replies) on outside bytes: anything
// accepted encodes back to the very same record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "src/platform/com/broker_protocol.h"

namespace wire = win32::detail::broker;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte says how many descriptors came with the record.
  const std::size_t fds = data[0] % (wire::kMaxDescriptors + 1);
  const std::uint8_t* record = data + 1;
  const std::size_t length = size - 1;
  wire::Request request;
  if (wire::decodeRequest(record, length, fds, request)) {
    std::vector<std::uint8_t> again;
    if (!wire::encodeRequest(request, again)) std::abort();
    if (again != std::vector<std::uint8_t>(record, record + length)) std::abort();
  }
  wire::Reply reply;
  if (wire::decodeReply(record, length, reply)) {
    std::vector<std::uint8_t> again;
    wire::encodeReply(reply, again);
    if (again != std::vector<std::uint8_t>(record, record + length)) std::abort();
  }
  return 0;
}
