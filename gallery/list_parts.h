// The list page's markup for templates that need no table: a page bar in a
// <nav>, the shown page's pictures as <figure>s, and the album tags' trail
// and covers (the trail on picture pages too). Every address comes from
// SiteLinks, every outside byte through the escaping helpers, every
// attribute quoted.
#ifndef GALLERY_GALLERY_LIST_PARTS_H_
#define GALLERY_GALLERY_LIST_PARTS_H_

#include <cstddef>
#include <functional>
#include <optional>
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

// The same bar over the pages of an album's cards (<#albums>), each entry a
// `links`.AlbumCardPage, in a <nav class="gallery-album-pages"
// aria-label="Album pages">.
std::string AlbumPageBar(const ShownPage& shown, const SiteLinks& links);

// The shown page's pictures of `names` (put in order here, as far as the
// page needs), one <figure> each: a link to the picture page, the thumbnail
// (from `picture_folder`'s "thumbnails" folder) or else the picture, with
// the name as alt text, SmallX by SmallY, loaded lazily, and the name under
// it. layout.images_page must be 1 or more, as ShowPage makes sure.
std::string Thumbnails(SiteReader& reader, PictureList& names, const ShownPage& shown,
                       const std::string& picture_folder,
                       const ImageTableLayout& layout, const SiteLinks& links);

// Appends the <img> of a figure: `source` for `name` (from `links`'
// album: its thumbnail, the picture, or the thumbnail action), with `alt`
// as alt text, SmallX by SmallY, loaded lazily. With `kept_2x`
// (Thumbnails=make) a srcset follows the source: `source` for screens of
// one device pixel a CSS pixel, the 2x thumbnail (its file when
// *kept_2x, else its action) for two and more (SiteLinks::AppendCellSrcset).
void AppendFigureImage(std::string& out, const SiteLinks& links, std::string_view name,
                       ThumbnailSource source, std::optional<bool> kept_2x,
                       std::string_view alt, const ImageTableLayout& layout);

// What <#thumbnails> shows when there is no picture.
inline constexpr std::string_view kNoThumbnails = "<p>No images found</p>";

// <#albumpath>: a <nav> of links from the top album to `album`, each
// segment's name HTML-escaped; the last carries aria-current="page" when
// `current` (on the album's own list page). Empty for the top album. Each
// link's address holds its album's whole path, so a trail of every album
// would grow with the square of the depth: a trail of more than kTrailHead
// + kTrailTail albums shows the first kTrailHead and the last kTrailTail,
// with " / &hellip;" in place of those between, and so grows with the
// depth only. Each album shown leads on to the trail of its own page.
inline constexpr size_t kTrailHead = 4;
inline constexpr size_t kTrailTail = 12;
std::string AlbumTrail(std::string_view album, const SiteLinks& links, bool current);

// The picture that comes first in the list of the album folder given (the
// cover), or nothing when it holds none; what it reads, it records.
using CoverOf = std::function<std::optional<std::string>(const std::string& album_folder)>;

// <#albums>: the cards of the shown page of `albums` (the sub-albums of
// `album`, whose folder on disk is `folder`), `albums_page` to a page,
// `shown` the page shown (ShowPage over albums.size()), in the list's
// order (put in order here, as far as the page needs). Each card is a
// <figure> and a line end: a link to the album's list page around its
// cover (from `cover_of`, asked for the shown cards alone), the thumbnail
// or else the picture, with the album's name as alt text and SmallX by
// SmallY (no image when the album holds no picture), and the name as a
// link in the caption. When there is more than one page, an AlbumPageBar
// (for `links` in `album`) and a line end follow the cards.
std::string AlbumCovers(SiteReader& reader, PictureList& albums, const ShownPage& shown,
                        int32_t albums_page, std::string_view album, const std::string& folder,
                        const CoverOf& cover_of, const ImageTableLayout& layout,
                        const SiteLinks& links);

}  // namespace gallery

#endif  // GALLERY_GALLERY_LIST_PARTS_H_
