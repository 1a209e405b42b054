// SipHash-1-3: the keyed hash that orders shuffled checks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace runner {

/// A streaming SipHash-1-3 hasher with a 64-bit result. Writes are concatenated: hashing "ab" in
/// one write or in two gives the same value.
class SipHasher13 {
 public:
  /// A hasher keyed with the two little-endian halves of the 128-bit key (all zero by default).
  explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);

  /// Adds bytes to the message.
  void write(std::string_view bytes);

  /// Adds an integer as its 8 little-endian bytes.
  void write_u64(std::uint64_t value);

  /// The hash of everything written so far. The hasher stays usable; later writes continue the
  /// same message.
  std::uint64_t finish() const;

 private:
  void compress(std::uint64_t block);

  std::uint64_t v0_;
  std::uint64_t v1_;
  std::uint64_t v2_;
  std::uint64_t v3_;
  std::uint64_t tail_ = 0;     // the bytes of an unfinished block, little-endian
  std::size_t tail_size_ = 0;  // how many bytes tail_ holds (0 to 7)
  std::uint64_t length_ = 0;   // message length in bytes
};

}  // namespace runner
