// The only place that builds integers from bytes and bytes from integers, in both orders.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qel::detail {

namespace be {
inline std::uint16_t load16(const void* p) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}
inline std::uint32_t load24(const void* p) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return (std::uint32_t{b[0]} << 16) | (std::uint32_t{b[1]} << 8) | b[2];
}
inline std::uint32_t load32(const void* p) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         b[3];
}
inline std::uint64_t load64(const void* p) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return (std::uint64_t{load32(b)} << 32) | load32(b + 4);
}
inline void store16(void* p, std::uint16_t v) {
  auto* b = static_cast<std::uint8_t*>(p);
  b[0] = static_cast<std::uint8_t>(v >> 8);
  b[1] = static_cast<std::uint8_t>(v);
}
inline void store24(void* p, std::uint32_t v) {
  auto* b = static_cast<std::uint8_t*>(p);
  b[0] = static_cast<std::uint8_t>(v >> 16);
  b[1] = static_cast<std::uint8_t>(v >> 8);
  b[2] = static_cast<std::uint8_t>(v);
}
inline void store32(void* p, std::uint32_t v) {
  auto* b = static_cast<std::uint8_t*>(p);
  b[0] = static_cast<std::uint8_t>(v >> 24);
  b[1] = static_cast<std::uint8_t>(v >> 16);
  b[2] = static_cast<std::uint8_t>(v >> 8);
  b[3] = static_cast<std::uint8_t>(v);
}
inline void store64(void* p, std::uint64_t v) {
  auto* b = static_cast<std::uint8_t*>(p);
  store32(b, static_cast<std::uint32_t>(v >> 32));
  store32(b + 4, static_cast<std::uint32_t>(v));
}
}  // namespace be

namespace le {
inline std::uint16_t load16(const void* p) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}
inline std::uint32_t load32(const void* p) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return b[0] | (std::uint32_t{b[1]} << 8) | (std::uint32_t{b[2]} << 16) |
         (std::uint32_t{b[3]} << 24);
}
inline std::uint64_t load64(const void* p) {
  const auto* b = static_cast<const std::uint8_t*>(p);
  return load32(b) | (std::uint64_t{load32(b + 4)} << 32);
}
inline void store16(void* p, std::uint16_t v) {
  auto* b = static_cast<std::uint8_t*>(p);
  b[0] = static_cast<std::uint8_t>(v);
  b[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void store32(void* p, std::uint32_t v) {
  auto* b = static_cast<std::uint8_t*>(p);
  b[0] = static_cast<std::uint8_t>(v);
  b[1] = static_cast<std::uint8_t>(v >> 8);
  b[2] = static_cast<std::uint8_t>(v >> 16);
  b[3] = static_cast<std::uint8_t>(v >> 24);
}
inline void store64(void* p, std::uint64_t v) {
  auto* b = static_cast<std::uint8_t*>(p);
  store32(b, static_cast<std::uint32_t>(v));
  store32(b + 4, static_cast<std::uint32_t>(v >> 32));
}
}  // namespace le

}  // namespace qel::detail
