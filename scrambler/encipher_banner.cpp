// encipher-banner: enciphers a new banner for the gallery and prints the
// byte array that holds it, ready to replace kEncipheredBanner in
// gallery/banner.cpp. scripts/encipher-banner builds and runs it.
//
//   encipher-banner KEY < banner.html
//
// KEY must be exactly seven printable ASCII characters (it goes into a C++
// string literal, kBannerKey). The banner is read byte for byte, a final
// line feed included. The gallery expects 150 bytes; another length is
// still enciphered, with a warning on standard error.
//
// The bytes come from the gallery's own scrambler, so there is one
// implementation of the cipher and the stored bytes always decipher with it.
#include <cstdio>
#include <cstring>
#include <iostream>
#include <iterator>
#include <string>

#include "scrambler/ravokencrypt.h"

namespace {

constexpr size_t kBannerSize = 150;
constexpr size_t kKeySize = 7;

// Byte by byte, whatever the locale: the gallery's texts are byte strings.
bool IsPrintableAsciiKey(const char* key) {
  if (std::strlen(key) != kKeySize) return false;
  for (const char* c = key; *c != '\0'; ++c) {
    if (*c < ' ' || *c > '~') return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s KEY < banner.html\n", argv[0]);
    return 2;
  }
  if (!IsPrintableAsciiKey(argv[1])) {
    std::fprintf(stderr,
                 "%s: the key must be exactly seven printable ASCII "
                 "characters\n",
                 argv[0]);
    return 2;
  }
  const std::string banner{std::istreambuf_iterator<char>(std::cin),
                           std::istreambuf_iterator<char>()};
  if (std::cin.bad()) {
    std::perror(argv[0]);
    return 1;
  }
  if (banner.size() != kBannerSize) {
    std::fprintf(stderr, "%s: warning: the banner is %zu bytes, not %zu\n",
                 argv[0], banner.size(), kBannerSize);
  }
  const std::string enciphered =
      gallery::TRavokCrypt::Scramble(banner, argv[1], 1);
  std::printf("constexpr unsigned char kEncipheredBanner[] = {\n");
  for (size_t i = 0; i < enciphered.size(); ++i) {
    std::printf("%s0x%02X,%s", i % 12 == 0 ? "    " : "",
                static_cast<unsigned char>(enciphered[i]),
                i % 12 == 11 || i + 1 == enciphered.size() ? "\n" : " ");
  }
  std::printf("};\n");
  return 0;
}
