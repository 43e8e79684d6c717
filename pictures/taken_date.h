// The date a photo was taken, as the picture program reads it from the
// image libvips opened to make its thumbnail, and its record in the
// folder's index (gallery/taken_index.h), which Order=taken lists by.
// Only gallery-pictures links this.
#ifndef GALLERY_PICTURES_TAKEN_DATE_H_
#define GALLERY_PICTURES_TAKEN_DATE_H_

#include <sys/stat.h>
#include <vips/vips.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gallery/taken_index.h"

namespace gallery {

// The EXIF date of `image` in seconds since 1970 (ParseExifDate): its
// DateTimeOriginal, else DateTimeDigitized, else the DateTime of its first
// directory, which editors rewrite but which still comes nearer the
// shot than a copied file's time; nothing when none reads. libvips gives
// these fields for JPEG, HEIF, WebP, PNG and TIFF alike.
std::optional<int64_t> TakenDateOf(VipsImage* image);

// The index entry of the picture `name` of the state `picture` (its fstat
// when it was opened, before it was read), taken at `taken_s` (or saying
// none).
TakenEntry TakenEntryOf(std::string_view name, const struct stat& picture,
                        std::optional<int64_t> taken_s);

// Records that the picture `name`, of the state `picture` (its fstat when
// it was opened, before it was read), was taken at `taken_s` (or says
// none), in the index of the thumbnails folder open as `thumbnails`
// (RecordTaken). False, with `reason`, when it could not. A batch over a
// folder gathers TakenEntryOf values and calls RecordTaken once instead.
bool RecordPictureTaken(int thumbnails, std::string_view name, const struct stat& picture,
                        std::optional<int64_t> taken_s, std::string& reason);

}  // namespace gallery

#endif  // GALLERY_PICTURES_TAKEN_DATE_H_
