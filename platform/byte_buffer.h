// Bytes read from a stream, in memory that grows in place and is used again by the next reader.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace platform {

/// A block of memory straight from the system, its pages given only when first touched.
struct MemoryBlock {
  char* data = nullptr;
  /// The bytes that may be written.
  std::size_t capacity = 0;
  /// Where the system reserves address space ahead (Windows): how far the block may grow in
  /// place.
  std::size_t reserved = 0;
};

/// What one read of a pipe asks for: as much as a pipe holds at once on Linux.
inline constexpr std::size_t kReadChunk = 64 * 1024;

/// A growing run of bytes for what a child writes. Reads land in the room after the end, which
/// is never zero-filled first, and growth keeps the bytes where they are (Linux remaps the
/// block's pages; Windows commits more of a large reserved range), so a stream of any length is
/// written into memory once. A buffer's block goes back to a small process-wide cache when the
/// buffer goes, and the next buffer that needs room takes it with its pages still in place: a
/// run that captures about as much as the one before it costs no page faults.
class ByteBuffer {
 public:
  ByteBuffer() noexcept = default;
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;
  ~ByteBuffer();

  static ByteBuffer copy_of(std::string_view bytes);

  std::string_view view() const noexcept { return {block_.data, size_}; }
  operator std::string_view() const noexcept { return view(); }
  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }

  /// The room after the end, at least `wanted` bytes of it; not yet part of the buffer.
  /// Throws std::bad_alloc when the system has no memory to give.
  std::span<char> room(std::size_t wanted);
  /// Makes the first `count` bytes of the room part of the buffer.
  void commit(std::size_t count) noexcept;
  void append(std::string_view bytes);

  /// How many of the first bytes are valid UTF-8: up to the first sequence that is invalid or
  /// not yet complete. Bytes are checked as they are committed, while the processor still has
  /// them at hand, so asking costs nothing.
  std::size_t valid_utf8_size() const noexcept { return valid_utf8_; }

 private:
  MemoryBlock block_;
  std::size_t size_ = 0;
  std::size_t valid_utf8_ = 0;
};

// The system's side of the blocks, one implementation per platform.
namespace memory_blocks {
/// A block of at least `capacity` bytes; throws std::bad_alloc.
MemoryBlock allocate(std::size_t capacity);
/// Grows `block` to at least `capacity` bytes, keeping its first `used` bytes; throws
/// std::bad_alloc and leaves the block as it was.
void grow(MemoryBlock& block, std::size_t used, std::size_t capacity);
void release(MemoryBlock block) noexcept;
}  // namespace memory_blocks

}  // namespace platform
