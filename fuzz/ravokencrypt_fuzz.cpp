// The banner scrambler over arbitrary texts and keys. Input layout: one
// byte for the key's length (modulo 64, at most what is there), one byte
// for the direction flag, four bytes for a rotation count (little-endian),
// then the key, then the text. Shorter inputs leave the later parts empty.
//
// Checked:
//  - the result is as long as the text, and bytes 00 and FF never change;
//  - enciphering then deciphering under the same key gives the text back,
//    and so does deciphering then enciphering;
//  - every non-zero direction flag enciphers; Decrypt deciphers;
//  - Scramble and RotateByte agree with a model written from the rule's
//    wording: a running key position, rotation one bit at a time.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "scrambler/ravokencrypt.h"

namespace {

using gallery::TRavokCrypt;
using gallery::fuzz::Quoted;

uint8_t ModelRotate(uint8_t byte, int32_t count) {
  const int r = count % 8;  // truncated toward zero: -7 to 7
  unsigned value = byte;
  for (int i = 0; i < (r < 0 ? -r : r); ++i) {
    value = r < 0 ? ((value << 1) | (value >> 7)) & 0xFF   // left
                  : ((value >> 1) | (value << 7)) & 0xFF;  // right
  }
  return static_cast<uint8_t>(value);
}

std::string ModelScramble(std::string_view text, std::string_view key, uint8_t flag) {
  int64_t sum = 0;
  for (char c : key) sum += static_cast<unsigned char>(c);
  const int64_t d = flag == 0 ? 1 : -1;
  std::string result(text);
  size_t k = 1;
  for (size_t p = 1; p <= result.size(); ++p) {
    const int64_t b = key.empty() ? static_cast<int64_t>(p)
                                  : static_cast<unsigned char>(key[k - 1]);
    const int64_t a = sum + b;
    const int64_t count = p % 2 == 1 ? -d * a : d * a;
    // Only the count modulo 8 matters; keep it in the 32-bit range.
    result[p - 1] = static_cast<char>(ModelRotate(static_cast<uint8_t>(result[p - 1]),
                                                  static_cast<int32_t>(count % 8)));
    if (++k > key.size()) k = 1;
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  auto take = [&input](size_t n) {
    std::string_view part = input.substr(0, n);
    input.remove_prefix(part.size());
    return part;
  };
  const std::string_view header = take(6);
  const size_t key_size = header.size() > 0 ? static_cast<unsigned char>(header[0]) % 64 : 0;
  const uint8_t flag = header.size() > 1 ? static_cast<uint8_t>(header[1]) : 0;
  uint32_t count_bits = 0;
  for (size_t i = 2; i < header.size(); ++i) {
    count_bits |= uint32_t{static_cast<unsigned char>(header[i])} << (8 * (i - 2));
  }
  const auto count = static_cast<int32_t>(count_bits);
  const std::string_view key = take(key_size);
  const std::string_view text = input;
  // Built only when a check fails: quoting every input would slow the run.
  const auto shown = [&] {
    return "key \"" + Quoted(key) + "\", text \"" + Quoted(text) + "\", flag " +
           std::to_string(flag) + ", count " + std::to_string(count);
  };

  for (int b = 0; b < 256; b += 17) {
    const auto byte = static_cast<uint8_t>(b);
    FUZZ_CHECK(TRavokCrypt::RotateByte(byte, count) == ModelRotate(byte, count), shown());
  }

  const std::string result = TRavokCrypt::Scramble(text, key, flag);
  FUZZ_CHECK(result == ModelScramble(text, key, flag), shown());
  FUZZ_CHECK(result.size() == text.size(), shown());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\0' || text[i] == '\xFF') FUZZ_CHECK(result[i] == text[i], shown());
  }

  const std::string enciphered = TRavokCrypt::Scramble(text, key, 1);
  FUZZ_CHECK(TRavokCrypt::Scramble(enciphered, key, 0) == text, shown());
  FUZZ_CHECK(TRavokCrypt::Decrypt(enciphered, key) == text, shown());
  FUZZ_CHECK(TRavokCrypt::Scramble(TRavokCrypt::Decrypt(text, key), key, 1) == text, shown());
  if (flag != 0) FUZZ_CHECK(result == enciphered, shown());
  else FUZZ_CHECK(result == TRavokCrypt::Decrypt(text, key), shown());
  return 0;
}
