// The folder's pictures read and ordered the plain way, to hold the
// gallery's reader (gallery/picture_folder.h) to: readdir, one
// std::string per name, std::nth_element with PictureNameLess to pick out a
// page and std::sort for the page. The same pictures, the same order and
// the same limits as ReadPictureNames and PictureList::OrderRange.
#ifndef GALLERY_BENCH_PLAIN_FOLDER_H_
#define GALLERY_BENCH_PLAIN_FOLDER_H_

#include <cstddef>
#include <string>
#include <vector>

namespace gallery::bench {

// The picture names of `folder` in the order the folder gives them, as
// ReadPictureNames lists them.
std::vector<std::string> ReadPictureNamesPlain(const std::string& folder);

// Puts the names that PictureNameLess order puts at positions `first` to
// `end` - 1 there, in order, as PictureList::OrderRange does.
void OrderRangePlain(std::vector<std::string>& names, size_t first, size_t end);

}  // namespace gallery::bench

#endif  // GALLERY_BENCH_PLAIN_FOLDER_H_
