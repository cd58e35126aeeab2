#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pixolet {

// A byte stream with a position. Sizes and positions are 64-bit.
class TStream {
 public:
  virtual ~TStream() = default;

  // Copies up to count bytes from the position on; returns how many it copied
  // (0 at the end) and moves the position past them.
  virtual std::size_t Read(void* buffer, std::size_t count) = 0;
  // Writes count bytes at the position and moves past them; throws TError
  // when the bytes cannot be written.
  virtual void Write(const void* buffer, std::size_t count) = 0;

  virtual int64_t Position() const = 0;
  // Throws TError for a negative position; past the end is allowed and a
  // later write fills the gap with zeros.
  virtual void SetPosition(int64_t position) = 0;
  virtual int64_t Size() const = 0;

  // Reads exactly count bytes or throws TError "Stream read error".
  void ReadBuffer(void* buffer, std::size_t count);
  void Write(std::span<const uint8_t> bytes) { Write(bytes.data(), bytes.size()); }
};

// A stream in memory. Memory() stays valid until the next write or Clear.
class TMemoryStream final : public TStream {
 public:
  std::size_t Read(void* buffer, std::size_t count) override;
  void Write(const void* buffer, std::size_t count) override;
  using TStream::Write;
  int64_t Position() const override { return position_; }
  void SetPosition(int64_t position) override;
  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }

  // Drops every byte and returns to position 0.
  void Clear();
  // Cuts or zero-extends to size; the position stays where it is.
  void SetSize(int64_t size);

  uint8_t* Memory() { return bytes_.data(); }
  const uint8_t* Memory() const { return bytes_.data(); }
  std::span<const uint8_t> Bytes() const { return bytes_; }

 private:
  std::vector<uint8_t> bytes_;
  int64_t position_ = 0;
};

}  // namespace pixolet
