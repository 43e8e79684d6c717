// Byte-level ASCII helpers shared by every rule that ignores letter case or
// reads hexadecimal digits. Only the 26 ASCII letters have a case here:
// bytes above 127 are never folded, whatever the encoding of the text.
#ifndef GALLERY_RUNTIME_ASCII_H_
#define GALLERY_RUNTIME_ASCII_H_

namespace gallery {

// "A" to "Z" become "a" to "z"; every other byte is returned unchanged.
constexpr unsigned char FoldAscii(unsigned char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

// The value 0 to 15 of a hexadecimal digit (either case), or -1.
constexpr int HexDigitValue(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The digit for a value 0 to 15, as "%XX" escapes write it (uppercase).
constexpr char UpperHexDigit(unsigned value) noexcept {
  return "0123456789ABCDEF"[value & 15];
}

}  // namespace gallery

#endif  // GALLERY_RUNTIME_ASCII_H_
