// The pictures of a folder: which entries count as pictures, and the order
// in which the list page shows them.
#ifndef GALLERY_GALLERY_PICTURE_FOLDER_H_
#define GALLERY_GALLERY_PICTURE_FOLDER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gallery {

// True when `name` ends in ".jpg" or ".gif", ASCII letter case ignored
// ("c.JPG" and ".gif" count; "x.jpeg" does not).
bool HasPictureSuffix(std::string_view name) noexcept;

// The order of picture names: byte by byte as unsigned values, with the
// ASCII letters A-Z read as a-z (so "_" comes before every letter and bytes
// above 127 after them); a name that is the start of another comes first.
// Two names equal under that rule (they differ only in letter case) are
// ordered by their plain bytes, so "A.jpg" comes before "a.jpg". A strict
// weak ordering, total on distinct names; never allocates.
bool PictureNameLess(std::string_view a, std::string_view b) noexcept;

// The picture names of one folder, in PictureNameLess order. All names sit
// in one buffer: a folder of any size costs a few allocations, and sorting
// moves small fixed-size entries rather than strings.
class PictureList {
 public:
  size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  // The name at `index` (below size()); valid until the list is moved or
  // destroyed.
  std::string_view operator[](size_t index) const noexcept {
    const Entry& entry = entries_[index];
    return std::string_view(text_.data() + entry.offset, entry.size);
  }

 private:
  friend PictureList ListPictureNames(const std::string& folder);

  struct Entry {
    // The name's first eight bytes, letters folded, as one number that
    // orders like them: most comparisons in the sort end here.
    uint64_t key;
    uint32_t offset;  // into text_
    uint32_t size;
  };
  std::string text_;  // the names back to back, in folder order
  std::vector<Entry> entries_;
};

// The names (without the folder) of the pictures in `folder`. The folder
// is opened as `folder` followed by "/", the text used as given. A picture
// is an entry with a picture suffix that is a regular file or a folder, or
// a symbolic link to one of them; hidden (dot) entries count too. Broken
// links, sockets, FIFOs and devices are skipped. A folder that is missing
// or cannot be read gives no names and no failure; a read error part way
// keeps the names read so far, and so does a folder whose picture names
// pass 4 GiB in all.
PictureList ListPictureNames(const std::string& folder);

}  // namespace gallery

#endif  // GALLERY_GALLERY_PICTURE_FOLDER_H_
