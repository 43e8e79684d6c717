// Where a visitor stands: the place of a picture in its folder's list, and
// the list page a request shows. The page arithmetic of both list page
// bodies (the classic table and the navigation tags) and the numbers behind the navigation tags of
// both templates; the markup they go into is the tag handlers' and
// gallery/list_parts.cpp's.
#ifndef GALLERY_GALLERY_NAVIGATION_H_
#define GALLERY_GALLERY_NAVIGATION_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gallery/picture_folder.h"

namespace gallery {

// The place of one picture in the list the list page shows.
struct PicturePlace {
  int64_t position = 0;  // from 0
  int64_t count = 0;
  std::optional<std::string> previous;  // the picture before, if any
  std::optional<std::string> next;      // the picture after, if any
};

// The place of `name` among `names` in the list's order, found in two
// passes over them, without sorting; nullopt when `name` is not one of them.
std::optional<PicturePlace> FindPicturePlace(const PictureList& names,
                                             std::string_view name);

// The list page that shows the picture at `position` (from 0):
// position / images_page + 1, or 1 when images_page is below 1.
int64_t ListPageOf(int64_t position, int32_t images_page);

// The number of list pages for `count` pictures (0 or more) at
// `images_page` to a page, as the gallery has always counted them: the
// quotient truncated toward zero, plus one for a remainder above 0. That
// keeps the odd results of a negative ImagesPage, which the classic table
// shows (3 pictures at -5 give 1 page, 7 give 0). Throws EDivByZero when
// images_page is 0.
int64_t PageCount(int64_t count, int32_t images_page);

// The positions (from 0) that list page `page` shows of `count` pictures:
// from (page - 1) * images_page up to, not including, the smaller of
// page * images_page and `count`. `first` is not clamped: for a page below
// 1 it lies below 0, which the classic table turns into its failure.
struct PagePositions {
  int64_t first = 0;
  int64_t end = 0;
};
PagePositions PositionsOnPage(int32_t page, int32_t images_page, int64_t count);

// The list page a request shows, as the list page's table shows it: the
// page asked for, clamped to the last page, or page 1 when none (or one
// below 1) was asked for. Nothing when there is no picture or images_page
// is below 1: there are no pages then.
struct ShownPage {
  int32_t page = 0;
  int32_t pages = 0;
};
std::optional<ShownPage> ShowPage(int64_t count, int32_t images_page,
                                  std::optional<int32_t> requested);

}  // namespace gallery

#endif  // GALLERY_GALLERY_NAVIGATION_H_
