/*
 * Appends bytes to a vector through calls that return the same builder, so that they chain.
 */
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

namespace pixolet::test {

// Golden bytes written field by field: Bytes().Le32(58).Le16(0)...
class Bytes {
 public:
  Bytes& U8(std::initializer_list<uint8_t> bytes) {
    v_.insert(v_.end(), bytes);
    return *this;
  }
  Bytes& Le16(uint16_t x) { return U8({static_cast<uint8_t>(x), static_cast<uint8_t>(x >> 8)}); }
  // The low half goes first: Le32(0x12345678) appends 78 56 34 12.
  Bytes& Le32(uint32_t x) { return Le16(static_cast<uint16_t>(x)).Le16(static_cast<uint16_t>(x >> 16)); }
  Bytes& Zeros(std::size_t n) {
    v_.insert(v_.end(), n, 0);
    return *this;
  }
  // The reference points into the builder, so it must not outlive a temporary one.
  operator const std::vector<uint8_t>&() const { return v_; }
  const std::vector<uint8_t>& Get() const { return v_; }

 private:
  std::vector<uint8_t> v_;
};

}  // namespace pixolet::test
