// Pictures for the tests of the picture program and of the actions that run
// it: made with the vips command (Debian libvips-tools) where real pixels
// are needed, by hand where only a header matters, and read back by their
// header bytes alone.
#ifndef GALLERY_TESTS_SUPPORT_PICTURES_H_
#define GALLERY_TESTS_SUPPORT_PICTURES_H_

#include <optional>
#include <string>
#include <string_view>

namespace gallery::testing {

// The built picture program, or empty when the build had no libvips.
std::string PictureProgram();

// Why the picture tests cannot run here (no picture program, no vips
// command), or empty when they can.
std::string PictureTestsUnavailable();

// Writes a `width` × `height` picture of noise to `path`, in the format its
// suffix names (".jpg", ".png", ".heic", ...), with the vips command.
// Returns false when the command failed.
bool MakePicture(const std::string& path, int width, int height);

// `jpeg` with an EXIF block saying its pixels are to be shown turned by
// `orientation` (1 to 8, as cameras write it) put right after its start.
std::string WithExifOrientation(std::string_view jpeg, int orientation);

// `jpeg` with an EXIF block whose Exif directory holds `date` (as cameras
// write it, "YYYY:MM:DD HH:MM:SS") as its DateTimeOriginal, put right
// after its start.
std::string WithExifDateTaken(std::string_view jpeg, std::string_view date);

// A PNG header that claims `width` × `height` pixels of `depth` bits a
// sample in colour type `colour` (2 RGB, 6 RGBA), with a few bytes of
// data: what a decompression bomb looks like until it is decoded.
std::string ClaimingPng(uint32_t width, uint32_t height, uint8_t depth = 8,
                        uint8_t colour = 2);

struct PictureSize {
  int width = 0;
  int height = 0;
  bool operator==(const PictureSize&) const = default;
};

// The type ("jpeg", "png") and size a JPEG's or PNG's own header gives, or
// nullopt for other bytes.
std::optional<std::pair<std::string, PictureSize>> PictureHeader(std::string_view bytes);

}  // namespace gallery::testing

#endif  // GALLERY_TESTS_SUPPORT_PICTURES_H_
