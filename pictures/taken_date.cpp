/*
 * Turns a photo's EXIF date fields into one optional time, and ties it to the picture's name, size
 * and modification time as an index entry.
 */
#include "pictures/taken_date.h"

#include <vector>

#include "gallery/taken_index.h"
#include "runtime/file_state.h"

namespace gallery {

std::optional<int64_t> TakenDateOf(VipsImage* image) {
  // A field that is present but does not parse falls through to the next, so an unusable
  // DateTimeOriginal still lets DateTimeDigitized answer.
  for (const char* field : {"exif-ifd2-DateTimeOriginal", "exif-ifd2-DateTimeDigitized",
                            "exif-ifd0-DateTime"}) {
    if (vips_image_get_typeof(image, field) == 0) continue;
    const char* text = nullptr;
    if (vips_image_get_string(image, field, &text) != 0 || text == nullptr) {
      // libvips appends to one error text, so a message left here would turn up in a later
      // failure's reason.
      vips_error_clear();
      continue;
    }
    if (std::optional<int64_t> seconds = ParseExifDate(text)) return seconds;
  }
  return std::nullopt;
}

TakenEntry TakenEntryOf(std::string_view name, const struct stat& picture,
                       std::optional<int64_t> taken_s) {
  TakenEntry entry;
  entry.name = std::string(name);
  entry.size = static_cast<int64_t>(picture.st_size);
  entry.mtime_ns = NanosecondsSince1970(picture.st_mtim.tv_sec, picture.st_mtim.tv_nsec);
  entry.taken_s = taken_s;
  return entry;
}

bool RecordPictureTaken(int thumbnails, std::string_view name, const struct stat& picture,
                        std::optional<int64_t> taken_s, std::string& reason) {
  std::vector<TakenEntry> entries;
  entries.push_back(TakenEntryOf(name, picture, taken_s));
  return RecordTaken(thumbnails, std::move(entries), reason);
}

}  // namespace gallery
