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

// Tags for navigation and for templates that need no table; a template
// without them gets exactly the classic page.
inline constexpr std::string_view kBannerTag = "banner";
inline constexpr std::string_view kCountTag = "count";
inline constexpr std::string_view kPageTag = "page";
inline constexpr std::string_view kPageCountTag = "pagecount";
inline constexpr std::string_view kPrevPageTag = "prevpage";
inline constexpr std::string_view kNextPageTag = "nextpage";
inline constexpr std::string_view kPageBarTag = "pagebar";
inline constexpr std::string_view kThumbnailsTag = "thumbnails";
inline constexpr std::string_view kNameTag = "name";
inline constexpr std::string_view kPictureUrlTag = "pictureurl";
inline constexpr std::string_view kPrevTag = "prev";
inline constexpr std::string_view kNextTag = "next";
inline constexpr std::string_view kIndexTag = "index";

// Album tags: they show something only with Albums=1 in the settings file.
inline constexpr std::string_view kAlbumsTag = "albums";
inline constexpr std::string_view kAlbumPathTag = "albumpath";

inline constexpr std::array<std::string_view, 11> kListTemplateTags = {
    kFileListTag, kBannerTag,   kCountTag,   kPageTag,       kPageCountTag,
    kPrevPageTag, kNextPageTag, kPageBarTag, kThumbnailsTag, kAlbumsTag,
    kAlbumPathTag};
inline constexpr std::array<std::string_view, 11> kPictureTemplateTags = {
    kPictureTag, kExtraTextTag, kMainListTag, kBannerTag, kNameTag,
    kPictureUrlTag, kPrevTag, kNextTag, kIndexTag, kCountTag, kAlbumPathTag};

}  // namespace gallery

#endif  // GALLERY_GALLERY_TEMPLATE_TAGS_H_
