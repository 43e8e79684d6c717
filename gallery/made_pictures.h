// What the picture program (gallery-pictures, pictures/) makes of a picture,
// named once for it and for gallery.cgi, which runs it and answers its
// bytes: the folders the made pictures are kept in, the format each is
// written in and the type it is answered with, and the most pixels a
// picture may have for one to be made.
#ifndef GALLERY_GALLERY_MADE_PICTURES_H_
#define GALLERY_GALLERY_MADE_PICTURES_H_

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gallery {

// The most pixels (width times height, as the picture's header states
// them) the program decodes. A phone's largest pictures are 200
// megapixels; a file that claims more is taken for a decompression bomb
// and refused before a pixel is decoded.
inline constexpr uint64_t kMostDecodedPixels = 250'000'000;
// The most bytes those pixels may take once decoded (bands times bytes a
// sample times pixels). A JPEG shrinks while it loads, but an interlaced
// PNG or a progressive JPEG is decoded whole: 250 megapixels of 16-bit
// RGBA took 2 GB. 768 MiB lets through the pixel bound's worth of 8-bit
// RGB.
inline constexpr uint64_t kMostDecodedBytes = uint64_t{768} << 20;

// The picture program's file name. gallery.cgi runs the one beside
// itself, never one found through PATH or any other variable a server
// passes on.
inline constexpr std::string_view kPictureProgramName = "gallery-pictures";

// How the picture program ends, which gallery.cgi reads its answer by.
// With kMade the picture's bytes are on its standard output, whether or
// not they could be kept (a line on standard error says why not); with
// every other status, one line on standard error says what went wrong.
enum MadeStatus : int {
  kMade = 0,
  kPictureUnreadable = 1,  // no picture, not an image, truncated
  kMadeUsage = 2,          // arguments the program does not take
  kTooManyPixels = 3,      // more than kMostDecodedPixels: refused
  kNoPictureLibrary = 4,   // libvips could not start
};

// The pictures the gallery makes of a picture, each answered by an action
// of its own (SCRIPT_NAME "/" action "/" the picture's path, its album
// included) and kept in a folder of its own beside the picture (`store`,
// relative to the picture's folder), under the picture's own name:
// - kThumbnail: fitted into SmallX x SmallY, kept in "thumbnails", where
//   the list finds thumbnails made by hand too;
// - kThumbnail2x: twice that box, for screens of two or more device pixels
//   a CSS pixel (srcset), kept in "thumbnails/2x", which the list never
//   takes for a picture (a picture's name has a type suffix);
// - kPreview: fitted into PreviewSize x PreviewSize, for the picture page,
//   kept in "previews".
enum class MadeKind { kThumbnail, kThumbnail2x, kPreview };

struct MadeKindNames {
  MadeKind kind;
  std::string_view action;  // the path segment after SCRIPT_NAME
  std::string_view store;   // the folder, from the picture's folder
};

inline constexpr MadeKindNames kMadeKinds[] = {
    {MadeKind::kThumbnail, "thumbnail", "thumbnails"},
    {MadeKind::kThumbnail2x, "thumbnail2x", "thumbnails/2x"},
    {MadeKind::kPreview, "preview", "previews"},
};

inline constexpr const MadeKindNames& NamesOf(MadeKind kind) {
  return kMadeKinds[static_cast<int>(kind)];
}

// The start of the action's PATH_INFO for `kind`: "/", its action name,
// "/" ("/thumbnail/"); the picture's path follows.
std::string MadeActionPrefix(MadeKind kind);

struct SiteSettings;

// The box a made picture of `kind` is fitted into, by the settings:
// SmallX x SmallY, twice that, or PreviewSize x PreviewSize; each side at
// least 1. Empty for a preview without a PreviewSize.
struct MadeBox {
  int width = 0;
  int height = 0;
};
std::optional<MadeBox> BoxOf(MadeKind kind, const SiteSettings& settings);

// The format a made picture is written in. Browsers show JPEG, PNG, GIF
// and WebP themselves, so a picture of one of those types keeps its type
// (PNG and GIF their transparency); every other type (HEIC, HEIF, TIFF,
// AVIF, BMP, ...) gets a JPEG, which every browser shows. The made picture
// keeps the picture's name whatever its format: the list finds a thumbnail
// by the picture's name, and browsers go by an image's bytes, not its name.
struct MadeFormat {
  // The suffix libvips picks its writer by, with the writer's options.
  std::string_view writer;
  // The Content-Type an answer of it carries.
  std::string_view content_type;
};

// The format made for a picture named `picture_name`, by its suffix (any
// letter case).
MadeFormat MadeFormatFor(std::string_view picture_name);

// Whether a kept made picture whose state is `made` (from stat, lstat or
// fstat) may stand for its picture, last modified at `picture_modified_ns`
// (kNoPictureTime when the picture's time is not known):
// - a regular file (a link in its place is never trusted, but replaced);
// - not empty: a crash between the write and the rename can leave one
//   (the store writes without fsync, so that a lost one is made again);
// - no older than its picture. The picture program gives what it makes
//   its picture's time as it read it, so a picture replaced while it was
//   being made is newer, and is made again.
// The list, the action and --make-thumbnails all go by this.
inline constexpr int64_t kNoPictureTime = INT64_MIN;
bool IsCurrentMadePicture(const struct stat& made, int64_t picture_modified_ns);

}  // namespace gallery

#endif  // GALLERY_GALLERY_MADE_PICTURES_H_
