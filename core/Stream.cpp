/*
 * Keeps a growable byte vector and one position that reads and writes share and advance. Reads
 * stop at the end of the bytes, while writes overwrite, append or first fill a gap. ReadBuffer
 * turns a short read into an error.
 */
#include "core/Stream.h"

#include <algorithm>
#include <cstring>
#include <functional>

#include "core/Error.h"

namespace pixolet {

void TStream::ReadBuffer(void* buffer, std::size_t count) {
  if (Read(buffer, count) != count) throw TError("Stream read error");
}

std::size_t TMemoryStream::Read(void* buffer, std::size_t count) {
  // The position may lie past the end, where the subtraction below would go negative and turn into
  // a huge count.
  if (position_ >= Size()) return 0;
  const std::size_t n = std::min(count, static_cast<std::size_t>(Size() - position_));
  std::memcpy(buffer, bytes_.data() + position_, n);
  position_ += static_cast<int64_t>(n);
  return n;
}

void TMemoryStream::Write(const void* buffer, std::size_t count) {
  if (count == 0) return;
  const auto* src = static_cast<const uint8_t*>(buffer);
  // std::less orders even pointers into unrelated arrays, which the built-in < does not promise.
  const std::less<> before;
  if (!before(src, bytes_.data()) && before(src, bytes_.data() + bytes_.size())) {
    // The stream's own bytes: growing would move them under the copy.
    const std::vector<uint8_t> copy(src, src + count);
    Write(copy.data(), count);
    return;
  }
  // With 4 bytes and position 6, writing 2 grows the vector to 8 and leaves bytes 4 and 5 zero.
  const auto pos = static_cast<std::size_t>(position_);
  if (pos == bytes_.size()) {
    // The usual case, appending: vector growth keeps it amortised linear.
    bytes_.insert(bytes_.end(), src, src + count);
  } else {
    // Past the end, resize zero-fills the gap.
    if (pos + count > bytes_.size()) bytes_.resize(pos + count);
    std::memcpy(bytes_.data() + pos, src, count);
  }
  position_ += static_cast<int64_t>(count);
}

void TMemoryStream::SetPosition(int64_t position) {
  if (position < 0) throw TError("Stream position out of range");
  position_ = position;
}

void TMemoryStream::Clear() {
  bytes_.clear();
  position_ = 0;
}

void TMemoryStream::SetSize(int64_t size) {
  if (size < 0) throw TError("Stream size out of range");
  bytes_.resize(static_cast<std::size_t>(size));
}

}  // namespace pixolet
