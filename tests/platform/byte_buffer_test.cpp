#include "platform/byte_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "text/utf8.h"

namespace {

using platform::ByteBuffer;
using platform::MemoryBlock;

std::string pattern(std::size_t size, std::uint32_t seed) {
  std::string bytes(size, '\0');
  std::uint32_t state = seed | 1;
  for (char& c : bytes) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    c = static_cast<char>(state);
  }
  return bytes;
}

// Reads as a pipe gives them: pieces of a given size into the room, each committed.
ByteBuffer filled(const std::string& bytes, std::size_t piece) {
  ByteBuffer buffer;
  for (std::size_t at = 0; at < bytes.size(); at += piece) {
    const std::size_t count = std::min(piece, bytes.size() - at);
    const std::span<char> room = buffer.room(count);
    EXPECT_GE(room.size(), count);
    std::memcpy(room.data(), bytes.data() + at, count);
    buffer.commit(count);
  }
  return buffer;
}

// Sizes around the steps of growth (64 KiB, then doubling) and past a huge page, in pieces of
// one byte, of odd sizes and of whole reads.
TEST(ByteBuffer, KeepsEveryByteWhileItGrows) {
  const std::size_t sizes[] = {0, 1, 65535, 65536, 65537, 131073, (2u << 20) + 3, 9u << 20};
  const std::size_t pieces[] = {1, 4093, platform::kReadChunk};
  for (const std::size_t size : sizes) {
    for (const std::size_t piece : pieces) {
      if (piece == 1 && size > 200000) continue;
      const std::string bytes = pattern(size, static_cast<std::uint32_t>(size + piece));
      const ByteBuffer buffer = filled(bytes, piece);
      EXPECT_EQ(buffer.size(), size) << size << " in pieces of " << piece;
      EXPECT_TRUE(buffer.view() == bytes) << size << " in pieces of " << piece;
    }
  }
}

// Checked as the bytes arrive, in pieces that may cut a sequence anywhere, the valid prefix is
// the one of the whole text.
TEST(ByteBuffer, KnowsItsValidUtf8PrefixWhateverThePieces) {
  const std::string texts[] = {
      "plain ascii",
      "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 end",
      "cut at the end \xF0\x9F\x98",
      "invalid \xFF then more text",
      "surrogate \xED\xA0\x80 after",
      "overlong \xC0\xAF",
      std::string(70000, 'a') + "\xC3\xA9" + std::string(10, 'b') + "\x80",
  };
  for (const std::string& text : texts) {
    for (const std::size_t piece :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, platform::kReadChunk}) {
      const ByteBuffer buffer = filled(text, piece);
      EXPECT_EQ(buffer.valid_utf8_size(), text::valid_utf8_prefix(text))
          << text.substr(0, 40) << " in pieces of " << piece;
    }
  }
}

// A block given back is taken by the next buffer with its old bytes still in it: they must
// never show, whether the new buffer is shorter or longer than the old one.
TEST(ByteBuffer, ABlockUsedAgainHoldsOnlyTheNewBytes) {
  for (const std::size_t first : {std::size_t{3} << 20, std::size_t{100}}) {
    { const ByteBuffer old = filled(pattern(first, 7), platform::kReadChunk); }
    const std::string bytes = pattern(1000, 11);
    ByteBuffer buffer = filled(bytes, 333);
    EXPECT_TRUE(buffer.view() == bytes) << first;
    buffer.append("tail");
    EXPECT_TRUE(buffer.view() == bytes + "tail") << first;
  }
}

TEST(ByteBuffer, MovesTakeTheBytesAndLeaveAnEmptyBuffer) {
  ByteBuffer source = ByteBuffer::copy_of("moved bytes");
  ByteBuffer target = std::move(source);
  EXPECT_EQ(target.view(), "moved bytes");
  EXPECT_TRUE(source.empty());  // NOLINT(bugprone-use-after-move): what a move leaves is the point
  ByteBuffer other = ByteBuffer::copy_of("replaced");
  other = std::move(target);
  EXPECT_EQ(other.view(), "moved bytes");
  source.append("usable again");
  EXPECT_EQ(source.view(), "usable again");
}

// Growth past what the system set aside for a block moves it, bytes and all.
TEST(MemoryBlocks, GrowingPastTheReservedRangeKeepsTheBytes) {
  MemoryBlock block = platform::memory_blocks::allocate(platform::kReadChunk);
  ASSERT_GE(block.capacity, platform::kReadChunk);
  const std::string bytes = pattern(block.capacity, 3);
  std::memcpy(block.data, bytes.data(), bytes.size());
  const std::size_t capacity = block.reserved + platform::kReadChunk;
  platform::memory_blocks::grow(block, bytes.size(), capacity);
  ASSERT_GE(block.capacity, capacity);
  block.data[capacity - 1] = 'z';
  EXPECT_TRUE(std::string_view(block.data, bytes.size()) == bytes);
  platform::memory_blocks::release(block);
}

}  // namespace
