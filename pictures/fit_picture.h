// The picture program's one use of libvips: a picture fitted into a box.
// Only gallery-pictures links this; gallery.cgi runs that program and
// loads no image library of its own.
#ifndef GALLERY_PICTURES_FIT_PICTURE_H_
#define GALLERY_PICTURES_FIT_PICTURE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gallery {

// Starts libvips for this process: the loaders libvips counts as
// untrusted (SVG, PDF, ImageMagick and such, which a file named like a
// photo could reach) are blocked, and nothing is cached, since each
// picture is read once. Returns false, with `reason`, when it cannot.
bool StartPictureLibrary(const char* program, std::string& reason);

enum class FitOutcome {
  kMade,
  kUnreadable,     // not an image, truncated, or of no type libvips reads
  kTooManyPixels,  // its header claims more than a bound
};

struct FitResult {
  FitOutcome outcome = FitOutcome::kUnreadable;
  std::string bytes;   // the made picture, for kMade
  std::string reason;  // for the others, in words for one log line
  // The date the picture was taken (TakenDateOf), read from the header
  // already open for the pixel bound: nothing more is opened for it.
  std::optional<int64_t> taken_s;
};

// The picture read from `picture` (a descriptor open for reading; left
// open) fitted into `width` × `height`, never enlarged, upright by its
// EXIF orientation, written by `writer` (a libvips suffix with options,
// from MadeFormatFor). The header is read first and a picture of more
// than `bounds.pixels` pixels, or whose pixels take more than
// `bounds.bytes` decoded, is refused before any is decoded; JPEG,
// HEIF and WebP are shrunk while they load, so that a 12-megapixel photo
// is never whole in memory.
struct DecodeBounds {
  uint64_t pixels = 0;
  uint64_t bytes = 0;
};
FitResult FitPicture(int picture, int width, int height, std::string_view writer,
                     DecodeBounds bounds);

}  // namespace gallery

#endif  // GALLERY_PICTURES_FIT_PICTURE_H_
