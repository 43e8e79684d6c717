#include "scrambler/ravokencrypt.h"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace gallery {
namespace {

// "84 2D 12": bytes written so that a failure shows which byte is wrong.
std::string Hex(std::string_view bytes) {
  std::string out;
  for (char c : bytes) {
    char cell[4];
    std::snprintf(cell, sizeof cell, "%02X", static_cast<unsigned char>(c));
    if (!out.empty()) out += ' ';
    out += cell;
  }
  return out;
}

// ---------------------------------------------------------------------------
// RotateByte

struct RotateCase {
  uint8_t byte;
  int32_t count;
  uint8_t expected;
};

TEST(RavokRotateByteTest, TurnsByCountTruncatedTowardZero) {
  constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  const RotateCase cases[] = {
      // 1000 0001: left 1 is 0000 0011, right 1 is 1100 0000.
      {0x81, -1, 0x03},
      {0x81, 1, 0xC0},
      {0x81, 9, 0xC0},
      {0x81, -9, 0x03},
      {0x81, 8, 0x81},
      {0x81, -8, 0x81},
      {0x81, 0, 0x81},
      // A negative count turns left, a positive one right, and -3 is the
      // same as 5.
      {0x01, 3, 0x20},
      {0x01, -3, 0x08},
      {0x01, 5, 0x08},
      {0x01, -5, 0x20},
      // 1011 0100, which no rotation maps onto itself: right 2 is
      // 0010 1101, left 2 is 1101 0010, right 7 = left 1 is 0110 1001,
      // left 7 = right 1 is 0101 1010.
      {0xB4, 2, 0x2D},
      {0xB4, -2, 0xD2},
      {0xB4, 7, 0x69},
      {0xB4, -7, 0x5A},
      // Extreme counts: INT32_MAX % 8 = 7 (right 7 = left 1), INT32_MIN % 8
      // = 0, (INT32_MIN + 1) % 8 = -7 (left 7 = right 1), (INT32_MIN + 7)
      // % 8 = -1.
      {0x01, kMax, 0x02},
      {0x01, kMin, 0x01},
      {0x01, kMin + 1, 0x80},
      {0x01, kMin + 7, 0x02},
      // No rotation changes all-zero or all-one bits.
      {0x00, 3, 0x00},
      {0xFF, -5, 0xFF},
  };
  for (const RotateCase& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "byte " << int{c.byte} << " count " << c.count);
    EXPECT_EQ(TRavokCrypt::RotateByte(c.byte, c.count), c.expected);
  }
}

// ---------------------------------------------------------------------------
// Scramble and Decrypt

// Worked by hand. Key "ab" is 0x61 0x62, so S = 97 + 98 = 195 and the
// amounts are 195 + 97 = 292 = 36*8 + 4 at odd positions and 195 + 98 = 293
// = 36*8 + 5 at even ones. "Hi!" is 0100 1000, 0110 1001, 0010 0001.
//  - Enciphering turns odd positions right and even ones left:
//    0x48 right 4 = 1000 0100 = 0x84; 0x69 left 5 = 0010 1101 = 0x2D;
//    0x21 right 4 = 0001 0010 = 0x12.
//  - Deciphering turns the other way: 0x48 left 4 = 0x84; 0x69 right 5 =
//    0100 1011 = 0x4B; 0x21 left 4 = 0x12.
// Key "abc": S = 294, amounts 391 = 48*8 + 7 and 392 = 49*8. Enciphering
// 0x01 0x80: 0x01 right 7 = 0x02; 0x80 is left alone (a multiple of 8).
// The unused "c" still counts: with "ab" the amounts are 4 and 5, giving
// 0x01 right 4 = 0x10 and 0x80 left 5 = 0x10.
// Key "d" (100): every amount is 200 = 25*8, so nothing moves either way.
struct KnownCase {
  std::string_view text;
  std::string_view key;
  uint8_t direction;
  std::string_view expected_hex;
};

TEST(RavokScrambleTest, GivesHandComputedBytes) {
  const KnownCase cases[] = {
      {"Hi!", "ab", 1, "84 2D 12"},
      {"Hi!", "ab", 0, "84 4B 12"},
      // Every flag but 0 enciphers.
      {"Hi!", "ab", 2, "84 2D 12"},
      {"Hi!", "ab", 255, "84 2D 12"},
      {"\x01\x80", "abc", 1, "02 80"},
      {"\x01\x80", "ab", 1, "10 10"},
      {"Hi!\x01\x80", "d", 1, "48 69 21 01 80"},
      {"Hi!\x01\x80", "d", 0, "48 69 21 01 80"},
  };
  for (const KnownCase& c : cases) {
    SCOPED_TRACE(::testing::Message() << "text " << Hex(c.text) << " key \""
                                      << c.key << "\" direction "
                                      << int{c.direction});
    EXPECT_EQ(Hex(TRavokCrypt::Scramble(c.text, c.key, c.direction)),
              c.expected_hex);
  }
  EXPECT_EQ(Hex(TRavokCrypt::Decrypt("Hi!", "ab")), "84 4B 12");
}

TEST(RavokScrambleTest, EmptyTextGivesEmptyText) {
  for (std::string_view key : {"", "k", "Tq8wLc3"}) {
    EXPECT_EQ(TRavokCrypt::Scramble("", key, 0), "") << key;
    EXPECT_EQ(TRavokCrypt::Scramble("", key, 1), "") << key;
  }
}

// With no key, S = 0 and a byte's amount is its own position. Sixteen 0x01
// bytes: deciphering turns position p left (odd p) or right (even p) by
// p mod 8, so 1 L1 = 02, 2 R2 = 40, 3 L3 = 08, 4 R4 = 10, 5 L5 = 20,
// 6 R6 = 04, 7 L7 = 80, 8 stays 01, and 9 to 16 repeat that. Enciphering
// turns each the other way: 80 04 20 10 08 40 02 01.
TEST(RavokScrambleTest, EmptyKeyTurnsEachByteByItsPosition) {
  const std::string ones(16, '\x01');
  EXPECT_EQ(Hex(TRavokCrypt::Scramble(ones, "", 0)),
            "02 40 08 10 20 04 80 01 02 40 08 10 20 04 80 01");
  EXPECT_EQ(Hex(TRavokCrypt::Scramble(ones, "", 1)),
            "80 04 20 10 08 40 02 01 80 04 20 10 08 40 02 01");
}

TEST(RavokScrambleTest, LeavesBytesZeroAndFfUnchanged) {
  std::string text;
  for (int i = 0; i < 9; ++i) text += std::string("\0\xFF", 2);
  for (std::string_view key : {"", "ab", "Tq8wLc3"}) {
    EXPECT_EQ(TRavokCrypt::Scramble(text, key, 0), text) << key;
    EXPECT_EQ(TRavokCrypt::Scramble(text, key, 1), text) << key;
  }
}

TEST(RavokScrambleTest, DecryptUndoesEnciphering) {
  std::string every_byte;
  for (int b = 0; b < 256; ++b) every_byte += static_cast<char>(b);
  std::string long_text;
  for (int i = 0; i < 1000; ++i) long_text += static_cast<char>(i * 37 + 11);
  const std::vector<std::string> texts = {
      "x",
      "Hello, gallery",
      std::string("\0a\0b\0", 5),
      "\x80\xFE\x7F\x01\xB4",
      every_byte,
      long_text,
  };
  const std::vector<std::string> keys = {
      "",
      "k",
      "Tq8wLc3",
      std::string("\0\xFF\x80", 3),
      std::string(300, 'z'),  // longer than most of the texts
  };
  for (const std::string& text : texts) {
    for (const std::string& key : keys) {
      SCOPED_TRACE(::testing::Message() << "text of " << text.size()
                                        << " bytes, key " << Hex(key));
      const std::string enciphered = TRavokCrypt::Scramble(text, key, 1);
      EXPECT_EQ(enciphered.size(), text.size());
      EXPECT_EQ(TRavokCrypt::Decrypt(enciphered, key), text);
      EXPECT_EQ(TRavokCrypt::Scramble(text, key, 2), enciphered);
      // The directions are inverses both ways round.
      EXPECT_EQ(TRavokCrypt::Scramble(TRavokCrypt::Decrypt(text, key), key, 1),
                text);
    }
  }
}

TEST(RavokScrambleTest, WrongKeyDoesNotGiveTheTextBack) {
  const std::string text = "Hello, gallery";
  const std::string enciphered = TRavokCrypt::Scramble(text, "Tq8wLc3", 1);
  ASSERT_NE(enciphered, text);
  for (std::string_view wrong : {"Tq8wLc4", "Tq8wLc", "", "3cLw8qT"}) {
    EXPECT_NE(TRavokCrypt::Decrypt(enciphered, wrong), text) << wrong;
  }
  // Only amounts modulo 8 matter, and the ASCII letter cases differ by 32:
  // a key that differs in letter case alone deciphers just as well.
  EXPECT_EQ(TRavokCrypt::Decrypt(enciphered, "tQ8WlC3"), text);
}

// The key sum is a 32-bit number; a long enough key passes INT32_MAX or
// wraps past 2^32. Neither may change the result, since 2^32 is a multiple
// of 8. A key of n bytes 0xFF has amounts 255*(n + 1), and 255 = -1 mod 8,
// so each amount is -(n + 1) mod 8:
//  - n = 8421505 (sum 2147483775 > INT32_MAX): n + 1 = 2 mod 8, amount 6;
//    enciphering 0x01 0x01 gives 0x01 right 6 = 0x04, 0x01 left 6 = 0x40.
//  - n = 16843010 (sum 4294967550 > 2^32): n + 1 = 3 mod 8, amount 5;
//    0x01 right 5 = 0x08, 0x01 left 5 = 0x20.
TEST(RavokScrambleTest, KeySumsBeyondThirtyTwoBitsStayExact) {
  struct {
    size_t key_length;
    std::string_view expected_hex;
  } const cases[] = {{8421505, "04 40"}, {16843010, "08 20"}};
  for (const auto& c : cases) {
    const std::string key(c.key_length, '\xFF');
    const std::string enciphered = TRavokCrypt::Scramble("\x01\x01", key, 1);
    EXPECT_EQ(Hex(enciphered), c.expected_hex) << c.key_length;
    EXPECT_EQ(TRavokCrypt::Decrypt(enciphered, key), "\x01\x01")
        << c.key_length;
  }
}

}  // namespace
}  // namespace gallery
