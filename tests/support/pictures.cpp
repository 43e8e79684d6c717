#include "tests/support/pictures.h"

#include <cstdint>
#include <cstdlib>
#include <unistd.h>

namespace gallery::testing {

namespace {

void PutBigEndian(std::string& out, uint32_t value, int bytes) {
  for (int shift = (bytes - 1) * 8; shift >= 0; shift -= 8) {
    out += static_cast<char>((value >> shift) & 0xFF);
  }
}

uint32_t Crc32(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFFu;
  for (const char byte : bytes) {
    crc ^= static_cast<unsigned char>(byte);
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

std::string PngChunk(std::string_view type, std::string_view data) {
  std::string chunk;
  PutBigEndian(chunk, static_cast<uint32_t>(data.size()), 4);
  std::string body(type);
  body.append(data);
  chunk += body;
  PutBigEndian(chunk, Crc32(body), 4);
  return chunk;
}

uint32_t BigEndian(std::string_view bytes, size_t at, int count) {
  uint32_t value = 0;
  for (int i = 0; i < count; ++i) {
    value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
  }
  return value;
}

}  // namespace

std::string PictureProgram() { return GALLERY_PICTURES_PATH; }

std::string PictureTestsUnavailable() {
  if (PictureProgram().empty()) return "the picture program was not built (no libvips-dev)";
  if (std::system("command -v vips >/dev/null 2>&1") != 0) {
    return "no vips command (libvips-tools) to make pictures with";
  }
  return {};
}

bool MakePicture(const std::string& path, int width, int height) {
  const std::string command = "vips gaussnoise '" + path + "' " + std::to_string(width) +
                              " " + std::to_string(height) + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// `jpeg` with the APP1 segment of the TIFF block `tiff` right after its
// start.
std::string WithExifBlock(std::string_view jpeg, std::string_view tiff) {
  std::string segment = "\xFF\xE1";
  PutBigEndian(segment, static_cast<uint32_t>(2 + 6 + tiff.size()), 2);
  segment.append("Exif\0\0", 6);
  segment += tiff;
  std::string out(jpeg.substr(0, 2));
  out += segment;
  out.append(jpeg.substr(2));
  return out;
}

std::string WithExifOrientation(std::string_view jpeg, int orientation) {
  // A big-endian TIFF block with one entry, 0x0112 (Orientation), a SHORT.
  std::string tiff = "MM";
  PutBigEndian(tiff, 42, 2);
  PutBigEndian(tiff, 8, 4);
  PutBigEndian(tiff, 1, 2);
  PutBigEndian(tiff, 0x0112, 2);
  PutBigEndian(tiff, 3, 2);
  PutBigEndian(tiff, 1, 4);
  PutBigEndian(tiff, static_cast<uint32_t>(orientation), 2);
  PutBigEndian(tiff, 0, 2);
  PutBigEndian(tiff, 0, 4);
  return WithExifBlock(jpeg, tiff);
}

std::string WithExifDateTaken(std::string_view jpeg, std::string_view date) {
  // A big-endian TIFF block: the first directory (at 8) holds one entry,
  // 0x8769, the Exif directory's offset (26), which holds one, 0x9003
  // (DateTimeOriginal), ASCII with its NUL, at 44.
  std::string tiff = "MM";
  PutBigEndian(tiff, 42, 2);
  PutBigEndian(tiff, 8, 4);
  PutBigEndian(tiff, 1, 2);
  PutBigEndian(tiff, 0x8769, 2);
  PutBigEndian(tiff, 4, 2);
  PutBigEndian(tiff, 1, 4);
  PutBigEndian(tiff, 26, 4);
  PutBigEndian(tiff, 0, 4);
  PutBigEndian(tiff, 1, 2);
  PutBigEndian(tiff, 0x9003, 2);
  PutBigEndian(tiff, 2, 2);
  PutBigEndian(tiff, static_cast<uint32_t>(date.size() + 1), 4);
  PutBigEndian(tiff, 44, 4);
  PutBigEndian(tiff, 0, 4);
  tiff += date;
  tiff += '\0';
  return WithExifBlock(jpeg, tiff);
}

std::string ClaimingPng(uint32_t width, uint32_t height, uint8_t depth, uint8_t colour) {
  std::string header;
  PutBigEndian(header, width, 4);
  PutBigEndian(header, height, 4);
  header += static_cast<char>(depth);
  header += static_cast<char>(colour);
  header.append("\x00\x00\x00", 3);
  // A zlib stream of one stored block of 16 zero bytes: valid, and far
  // short of what the header claims.
  std::string data("\x78\x01\x01\x10\x00\xEF\xFF", 7);
  data.append(16, '\0');
  data.append("\x00\x00\x00\x01", 4);
  return std::string("\x89PNG\r\n\x1A\n", 8) + PngChunk("IHDR", header) +
         PngChunk("IDAT", data) + PngChunk("IEND", "");
}

std::optional<std::pair<std::string, PictureSize>> PictureHeader(std::string_view bytes) {
  if (bytes.size() >= 24 && bytes.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8)) {
    return std::pair{std::string("png"),
                     PictureSize{static_cast<int>(BigEndian(bytes, 16, 4)),
                                 static_cast<int>(BigEndian(bytes, 20, 4))}};
  }
  if (bytes.size() < 4 || bytes.substr(0, 2) != "\xFF\xD8") return std::nullopt;
  // Segment after segment to the first start of frame (SOF0 to SOF15 but
  // DHT, JPG and DAC), which holds the height and width.
  size_t at = 2;
  while (at + 9 < bytes.size() && static_cast<unsigned char>(bytes[at]) == 0xFF) {
    const unsigned marker = static_cast<unsigned char>(bytes[at + 1]);
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
        marker != 0xCC) {
      return std::pair{std::string("jpeg"),
                       PictureSize{static_cast<int>(BigEndian(bytes, at + 7, 2)),
                                   static_cast<int>(BigEndian(bytes, at + 5, 2))}};
    }
    at += 2 + BigEndian(bytes, at + 2, 2);
  }
  return std::nullopt;
}

}  // namespace gallery::testing
