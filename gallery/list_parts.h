// The list page's markup for templates that need no table: a page bar in a
// <nav>, the shown page's pictures as <figure>s, and the album tags' trail
// and covers (the trail on picture pages too). Every address comes from
// SiteLinks, every outside byte through the escaping helpers, every
// attribute quoted.
#ifndef GALLERY_GALLERY_LIST_PARTS_H_
#define GALLERY_GALLERY_LIST_PARTS_H_

#include <functional>
#include <string>
#include <string_view>

#include "gallery/image_table.h"
#include "gallery/links.h"
#include "gallery/navigation.h"
#include "gallery/picture_folder.h"

namespace gallery {

// A <nav> of links to the first and previous pages (not on page 1), to a
// window of at most kPageBarWindow pages around the shown one, whose own
// link carries aria-current="page", and to the next and last pages (not on
// the last page). Its size does not grow with the number of pages.
inline constexpr int32_t kPageBarWindow = 7;
std::string PageBar(const ShownPage& shown, const SiteLinks& links);

// The shown page's pictures of `names` (put in order here, as far as the
// page needs), one <figure> each: a link to the picture page, the thumbnail
// (from `picture_folder`'s "thumbnails" folder) or else the picture, with
// the name as alt text, SmallX by SmallY, loaded lazily, and the name under
// it. layout.images_page must be 1 or more, as ShowPage makes sure.
std::string Thumbnails(SiteReader& reader, PictureList& names, const ShownPage& shown,
                       const std::string& picture_folder,
                       const ImageTableLayout& layout, const SiteLinks& links);

// Appends the <img> of a figure: the thumbnail of `name` (from `links`'
// album) when `thumbnail`, or else the picture, with `alt` as alt text,
// SmallX by SmallY, loaded lazily.
void AppendFigureImage(std::string& out, const SiteLinks& links, std::string_view name,
                       bool thumbnail, std::string_view alt, const ImageTableLayout& layout);

// What <#thumbnails> shows when there is no picture.
inline constexpr std::string_view kNoThumbnails = "<p>No images found</p>";

// <#albumpath>: a <nav> of links from the top album to `album`, each
// segment's name HTML-escaped; the last carries aria-current="page" when
// `current` (on the album's own list page). Empty for the top album.
std::string AlbumTrail(std::string_view album, const SiteLinks& links, bool current);

// <#albums>: one <figure> per album in `albums` (the sub-albums of `album`,
// whose folder on disk is `folder`), in the list's order: a link to its
// list page around its cover, the thumbnail or else the picture that comes
// first in that album's list (no image when it holds none), with the
// album's name as alt text and SmallX by SmallY, and the name as a link in
// the caption. Empty when there are no albums. `pictures_of` gives the
// pictures of an album's folder.
std::string AlbumCovers(SiteReader& reader, PictureList& albums, std::string_view album,
                        const std::string& folder,
                        const std::function<const PictureList&(const std::string&)>& pictures_of,
                        const ImageTableLayout& layout, const SiteLinks& links);

}  // namespace gallery

#endif  // GALLERY_GALLERY_LIST_PARTS_H_
