/*
 * Works out where a picture stands in its folder's list and which list page a request gets.
 * Positions count from 0 and pages from 1, so ListPageOf and PositionsOnPage convert between the
 * two. ShowPage takes its total from PageCount, after turning away an images_page below 1.
 */
#include "gallery/navigation.h"

#include <algorithm>

#include "runtime/errors.h"

namespace gallery {

std::optional<PicturePlace> FindPicturePlace(const PictureList& names,
                                             std::string_view name) {
  const std::optional<size_t> found = names.Find(name);
  if (!found) return std::nullopt;
  PicturePlace place;
  place.count = static_cast<int64_t>(names.size());
  std::optional<size_t> previous;
  std::optional<size_t> next;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i == *found) continue;
    // previous ends as the last of the names before the found one, next as the first of the rest.
    if (names.Before(i, *found)) {
      ++place.position;
      if (!previous || names.Before(*previous, i)) previous = i;
    } else if (!next || names.Before(i, *next)) {
      next = i;
    }
  }
  if (previous) place.previous = std::string(names[*previous]);
  if (next) place.next = std::string(names[*next]);
  return place;
}

int64_t ListPageOf(int64_t position, int32_t images_page) {
  if (images_page < 1) return 1;
  // At 20 to a page, position 19 is on page 1 and position 20 on page 2.
  return position / images_page + 1;
}

int64_t PageCount(int64_t count, int32_t images_page) {
  if (images_page == 0) {
    throw Exception(kEDivByZero, "Division by zero",
                    "ImagesPage is missing, 0 or no number in the settings file");
  }
  int64_t pages = count / images_page;
  if (count % images_page > 0) ++pages;
  return pages;
}

PagePositions PositionsOnPage(int32_t page, int32_t images_page, int64_t count) {
  // 64 bits, so that no page number, however far out, wraps into range.
  return {(int64_t{page} - 1) * images_page,
          std::min(int64_t{page} * images_page, count)};
}

std::optional<ShownPage> ShowPage(int64_t count, int32_t images_page,
                                  std::optional<int32_t> requested) {
  if (count < 1 || images_page < 1) return std::nullopt;
  const int64_t pages = PageCount(count, images_page);
  ShownPage shown;
  shown.pages = static_cast<int32_t>(std::min<int64_t>(pages, INT32_MAX));
  // 45 pictures at 20 give 3 pages: a request for 9 shows page 3, one for 0 page 1.
  shown.page = requested && *requested >= 1 ? std::min(*requested, shown.pages) : 1;
  return shown;
}

}  // namespace gallery
