#include "gallery/made_pictures.h"

#include <algorithm>

#include "gallery/list_rules.h"
#include "gallery/settings.h"
#include "runtime/file_state.h"
#include "runtime/text_rules.h"

namespace gallery {

namespace {

// Metadata is dropped ("strip"): the EXIF orientation has been applied,
// and a thumbnail has no use for the camera's data or its position.
constexpr MadeFormat kJpeg{".jpg[Q=82,strip]", "image/jpeg"};
constexpr MadeFormat kPng{".png[strip]", "image/png"};
constexpr MadeFormat kGif{".gif", "image/gif"};
constexpr MadeFormat kWebp{".webp[Q=80,strip]", "image/webp"};

// The list never takes a folder of made previews for an album.
static_assert(NamesOf(MadeKind::kPreview).store == kPreviewFolderName);
static_assert(NamesOf(MadeKind::kThumbnail).store == kThumbnailFolderName);

}  // namespace

std::string MadeActionPrefix(MadeKind kind) {
  std::string prefix = "/";
  prefix += NamesOf(kind).action;
  prefix += '/';
  return prefix;
}

std::optional<MadeBox> BoxOf(MadeKind kind, const SiteSettings& settings) {
  // The program takes no side above 100,000; a box is never that large.
  auto side = [](int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, 1, 100'000)); };
  switch (kind) {
    case MadeKind::kThumbnail:
      return MadeBox{side(settings.SmallX), side(settings.SmallY)};
    case MadeKind::kThumbnail2x:
      return MadeBox{side(int64_t{2} * settings.SmallX), side(int64_t{2} * settings.SmallY)};
    case MadeKind::kPreview:
      if (settings.PreviewSize < 1) return std::nullopt;
      return MadeBox{side(settings.PreviewSize), side(settings.PreviewSize)};
  }
  return std::nullopt;
}

MadeFormat MadeFormatFor(std::string_view picture_name) {
  const size_t dot = picture_name.rfind('.');
  if (dot == std::string_view::npos) return kJpeg;
  const std::string_view suffix = picture_name.substr(dot + 1);
  if (SameTextIgnoringCase(suffix, "png")) return kPng;
  if (SameTextIgnoringCase(suffix, "gif")) return kGif;
  if (SameTextIgnoringCase(suffix, "webp")) return kWebp;
  return kJpeg;
}

bool IsCurrentMadePicture(const struct stat& made, int64_t picture_modified_ns) {
  return S_ISREG(made.st_mode) && made.st_size > 0 &&
         NanosecondsSince1970(made.st_mtim.tv_sec, made.st_mtim.tv_nsec) >= picture_modified_ns;
}

}  // namespace gallery
