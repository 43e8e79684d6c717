// TRavokCrypt: a keyed bit rotation that scrambles a text byte by byte.
//
// It keeps the banner from lying in the executable as readable text; it is
// not encryption in any serious sense. How far a byte turns depends only on
// the key and on the byte's position, never on the data, so deciphering is
// the exact mirror of enciphering and a result is always as long as its
// input.
//
// Texts and keys are byte strings: every byte counts as its unsigned value
// 0 to 255, and a NUL byte is an ordinary byte.
#ifndef GALLERY_SCRAMBLER_RAVOKENCRYPT_H_
#define GALLERY_SCRAMBLER_RAVOKENCRYPT_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace gallery {

class TRavokCrypt {
 public:
  // Only class operations; there is nothing to hold in an instance.
  TRavokCrypt() = delete;

  // Rotates the 8 bits of `byte`. The count is first reduced to r =
  // count % 8, truncated toward zero (so -7 <= r <= 7); a negative r turns
  // the byte left by -r bits, a positive r right by r bits, and bits that
  // leave at one end come back at the other. Equivalently: right by count
  // modulo 8 taken in 0..7, so -3 and 5 give the same byte.
  static uint8_t RotateByte(uint8_t byte, int32_t count) noexcept;

  // The worker for both directions. `direction` 0 deciphers; every other
  // value enciphers. Let S be the sum of the key's bytes as a 32-bit number
  // (wrapping; 0 for an empty key) and, for the byte at position p counted
  // from 1, b the key byte at position ((p - 1) mod key length) + 1, or
  // b = p when the key is empty; a = S + b. Deciphering rotates the byte
  // by -a at odd positions and by +a at even ones (see RotateByte);
  // enciphering uses the opposite signs, so Scramble(Scramble(t, k, 1), k,
  // 0) == t for every text t and key k. A key longer than the text uses
  // only its first bytes for b, but all of them count in S.
  static std::string Scramble(std::string_view text, std::string_view key,
                              uint8_t direction);

  // Scramble(text, key, 0): what the gallery calls at run time.
  static std::string Decrypt(std::string_view text, std::string_view key);
};

}  // namespace gallery

#endif  // GALLERY_SCRAMBLER_RAVOKENCRYPT_H_
