// QELF headers as the tool prints them.
#pragma once

#include <cstdint>

#include <qelutils/qelf.h>

#include "output.h"

namespace qel::tool {

// Every field of a parsed header, the codec view of its content type, the duration and the
// SU count; `fileSize` says whether the content data is all there.
Json qelfJson(const QelHeaderInfo& info, std::uint64_t fileSize);

}  // namespace qel::tool
