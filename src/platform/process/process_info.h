// What the platform probe asks of the running process.
#pragma once

#include <cstdint>

namespace win32::detail {

// The group level of the effective user: 4 for root (an enabled administrator), 2 for a user
// with a passwd entry, 1 for a uid without one, 0 when the query failed. The setting
// QEL_GROUP_LEVEL (0 to 4, read with secure_getenv at each call) stands in for the query.
std::int32_t effectiveGroupLevel();

}  // namespace win32::detail
