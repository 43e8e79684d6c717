#include "gallery/made_pictures.h"

#include "runtime/text_rules.h"

namespace gallery {

namespace {

// Metadata is dropped ("strip"): the EXIF orientation has been applied,
// and a thumbnail has no use for the camera's data or its position.
constexpr MadeFormat kJpeg{".jpg[Q=82,strip]", "image/jpeg"};
constexpr MadeFormat kPng{".png[strip]", "image/png"};
constexpr MadeFormat kGif{".gif", "image/gif"};
constexpr MadeFormat kWebp{".webp[Q=80,strip]", "image/webp"};

}  // namespace

MadeFormat MadeFormatFor(std::string_view picture_name) {
  const size_t dot = picture_name.rfind('.');
  if (dot == std::string_view::npos) return kJpeg;
  const std::string_view suffix = picture_name.substr(dot + 1);
  if (SameTextIgnoringCase(suffix, "png")) return kPng;
  if (SameTextIgnoringCase(suffix, "gif")) return kGif;
  if (SameTextIgnoringCase(suffix, "webp")) return kWebp;
  return kJpeg;
}

}  // namespace gallery
