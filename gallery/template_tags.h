// The tags the gallery fills in each template: the names its tag handlers
// (gallery/tag_handlers.cpp) answer to, ASCII letter case ignored. Every
// other tag of a template vanishes from the page; `gallery.cgi --check`
// names those from these lists.
#ifndef GALLERY_GALLERY_TEMPLATE_TAGS_H_
#define GALLERY_GALLERY_TEMPLATE_TAGS_H_

#include <array>
#include <string_view>

namespace gallery {

inline constexpr std::string_view kFileListTag = "filelist";
inline constexpr std::string_view kPictureTag = "picture";
inline constexpr std::string_view kExtraTextTag = "extratext";
inline constexpr std::string_view kMainListTag = "mainlist";

inline constexpr std::array<std::string_view, 1> kListTemplateTags = {kFileListTag};
inline constexpr std::array<std::string_view, 3> kPictureTemplateTags = {
    kPictureTag, kExtraTextTag, kMainListTag};

}  // namespace gallery

#endif  // GALLERY_GALLERY_TEMPLATE_TAGS_H_
