#include "scrambler/ravokencrypt.h"

#include <bit>

namespace gallery {

uint8_t TRavokCrypt::RotateByte(uint8_t byte, int32_t count) noexcept {
  // C++ gives % the sign of the dividend, which is the reduction wanted;
  // with divisor 8 it is defined for every count, INT32_MIN included.
  const int r = count % 8;
  return r < 0 ? std::rotl(byte, -r) : std::rotr(byte, r);
}

std::string TRavokCrypt::Scramble(std::string_view text, std::string_view key,
                                  uint8_t direction) {
  // The sums are kept as uint32_t so that a key long enough to pass the
  // 32-bit range wraps (defined) instead of overflowing (undefined). 2^32
  // is a multiple of 8, so wrapping never changes which way a byte ends up
  // turned: only a modulo 8 matters.
  uint32_t key_sum = 0;
  for (char c : key) key_sum += static_cast<unsigned char>(c);

  const bool decipher = direction == 0;
  std::string result(text);
  for (size_t i = 0; i < result.size(); ++i) {
    const size_t position = i + 1;
    const uint32_t b =
        key.empty() ? static_cast<uint32_t>(position)
                    : static_cast<unsigned char>(key[i % key.size()]);
    const uint32_t amount = key_sum + b;
    // Reducing before negating gives the same rotation as negating the full
    // amount and keeps the count small enough that it cannot overflow.
    const auto turn = static_cast<int32_t>(amount % 8u);
    // Deciphering turns odd positions left (negative count) and even ones
    // right; enciphering the other way round.
    const bool odd = position % 2 == 1;
    const int32_t count = odd == decipher ? -turn : turn;
    result[i] = static_cast<char>(
        RotateByte(static_cast<uint8_t>(result[i]), count));
  }
  return result;
}

std::string TRavokCrypt::Decrypt(std::string_view text, std::string_view key) {
  return Scramble(text, key, 0);
}

}  // namespace gallery
