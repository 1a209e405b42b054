/*
 * Checks SipHasher13 against a table of known hashes, under two keys and for messages of 0 to 16
 * bytes. Each message is hashed in one write and again in small pieces, so the buffering between
 * writes is tested along with the rounds. The later tests reuse hashes from the same table to pin
 * down how integers are fed in and that finish() can be called in mid-message.
 */
#include "runner/cli/siphash.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace runner {
namespace {

// Reference values for the inputs 00 01 02 ... of each length, under the all-zero key and under
// the key 00 01 ... 0f.
struct Vector {
  // Picks the key: true for the counting key, false for a default-constructed hasher.
  bool counting_key;
  std::size_t length;
  std::uint64_t hash;
};

// Lengths 0 to 16 under each key cover the empty message, every partial block size, and one and
// two full 8-byte blocks.
constexpr Vector kVectors[] = {
    {false, 0, 0xd1fba762150c532cULL},  {false, 1, 0x68a914128e01e473ULL},
    {false, 2, 0x010bac45c41e3669ULL},  {false, 3, 0x4d4c9a4a8ef6e0adULL},
    {false, 4, 0x7cc43f98813e4dbdULL},  {false, 5, 0x5abe2169dff36275ULL},
    {false, 6, 0xe3c25f87624f1cdbULL},  {false, 7, 0x2f098ab0c751325aULL},
    {false, 8, 0xead411e67ebe2eeaULL},  {false, 9, 0x75927f9d95124362ULL},
    {false, 10, 0xaf9f77a65ab51a1dULL}, {false, 11, 0xfe64ce8b6617fcffULL},
    {false, 12, 0xa6baf4fb0f9fe1c2ULL}, {false, 13, 0xa0cf3211850f8e0dULL},
    {false, 14, 0x7f86049379fbfe67ULL}, {false, 15, 0xf30eb725bb91c9eaULL},
    {false, 16, 0x8972188433a5c5b7ULL}, {true, 0, 0xabac0158050fc4dcULL},
    {true, 1, 0xc9f49bf37d57ca93ULL},   {true, 2, 0x82cb9b024dc7d44dULL},
    {true, 3, 0x8bf80ab8e7ddf7fbULL},   {true, 4, 0xcf75576088d38328ULL},
    {true, 5, 0xdef9d52f49533b67ULL},   {true, 6, 0xc50d2b50c59f22a7ULL},
    {true, 7, 0xd3927d989bb11140ULL},   {true, 8, 0x369095118d299a8eULL},
    {true, 9, 0x25a48eb36c063de4ULL},   {true, 10, 0x79de85ee92ff097fULL},
    {true, 11, 0x70c118c1f94dc352ULL},  {true, 12, 0x78a384b157b4d9a2ULL},
    {true, 13, 0x306f760c1229ffa7ULL},  {true, 14, 0x605aa111c0f95d34ULL},
    {true, 15, 0xd320d86d2a519956ULL},  {true, 16, 0xcc4fdd1a7d908b66ULL},
};

// The key bytes read as two little-endian words: byte 00 is the lowest of the first word, byte 08
// the lowest of the second.
constexpr std::uint64_t kCountingK0 = 0x0706050403020100ULL;
constexpr std::uint64_t kCountingK1 = 0x0f0e0d0c0b0a0908ULL;

// The first byte is a NUL, so the message must travel as a std::string with its length, not as a C
// string.
std::string counting_bytes(std::size_t length) {
  std::string bytes;
  for (std::size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>(i));
  return bytes;
}

SipHasher13 keyed(bool counting_key) {
  return counting_key ? SipHasher13(kCountingK0, kCountingK1) : SipHasher13();
}

TEST(SipHash13, MatchesReferenceValues) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(std::string(v.counting_key ? "counting key, " : "zero key, ") +
                 std::to_string(v.length) + " bytes");
    SipHasher13 whole = keyed(v.counting_key);
    whole.write(counting_bytes(v.length));
    EXPECT_EQ(whole.finish(), v.hash);

    // The same message in pieces that straddle the 8-byte blocks.
    SipHasher13 pieces = keyed(v.counting_key);
    const std::string bytes = counting_bytes(v.length);
    // With 16 bytes the third piece holds bytes 6 to 8 and crosses the first block boundary. For
    // length 0 the loop makes no write at all.
    for (std::size_t at = 0; at < bytes.size(); at += 3) pieces.write(bytes.substr(at, 3));
    EXPECT_EQ(pieces.finish(), v.hash);
  }
}

TEST(SipHash13, IntegersAreTheirLittleEndianBytes) {
  SipHasher13 as_integer;
  // The lowest byte goes in first, so these two words are the message 00 to 0f and must give the
  // table's 16-byte hash for the default hasher.
  as_integer.write_u64(0x0706050403020100ULL);
  as_integer.write_u64(0x0f0e0d0c0b0a0908ULL);
  EXPECT_EQ(as_integer.finish(), 0x8972188433a5c5b7ULL);
}

TEST(SipHash13, FinishDoesNotEndTheMessage) {
  SipHasher13 hasher;
  hasher.write(counting_bytes(5));
  EXPECT_EQ(hasher.finish(), 0x5abe2169dff36275ULL);
  // After finish() on five bytes, two more make the seven-byte message. Its table hash comes out
  // only if finish() left the running state alone.
  hasher.write(std::string("\x05\x06", 2));
  EXPECT_EQ(hasher.finish(), 0x2f098ab0c751325aULL);
}

}  // namespace
}  // namespace runner
