// The codec parameter record and header bytes as the tool prints them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <qelutils/codec.h>

#include "output.h"

namespace qel::tool {

// Every field of `p`, in record order; the mode also in hexadecimal.
Json paramRecord(const Ov3::Param& p);

// Bytes as lower-case hexadecimal pairs separated by spaces ("02 20 18").
std::string hexBytes(const std::uint8_t* bytes, std::size_t count);

}  // namespace qel::tool
