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

// The picture names of one folder. All names sit in one string and the
// list holds 8-byte entries pointing into it: a large folder then takes
// less memory than with a std::string per name (BENCHMARKS.md has the
// figures), and ordering moves entries, not strings.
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

  // Puts into positions `first` to `end` - 1 the names that PictureNameLess
  // order puts there, in that order; the names before `first` then all
  // order before them and those from `end` on after them, each group in no
  // particular order. Costs time in proportion to size(), plus the sorting
  // of the range itself, so that one page of a large folder does not pay
  // for sorting the whole folder. Needs first <= end <= size(); an empty
  // range leaves the list as it is.
  void OrderRange(size_t first, size_t end) noexcept;

 private:
  friend PictureList ReadPictureNames(const std::string& folder);

  struct Entry {
    uint32_t offset;  // into text_
    uint32_t size;
  };

  std::string text_;  // the names back to back, in folder order
  std::vector<Entry> entries_;
};

// The names (without the folder) of the pictures in `folder`, in the order
// the folder gives them. The folder is opened as `folder` followed by "/",
// the text used as given. A picture is an entry with a picture suffix that
// is a regular file or a folder, or a symbolic link to one of them; hidden
// (dot) entries count too. Broken links, sockets, FIFOs and devices are
// skipped. A folder that is missing or cannot be read gives no names and no
// failure; a read error part way keeps the names read so far, and so does a
// folder whose picture names pass 4 GiB in all. Throws std::bad_alloc when
// memory runs out.
PictureList ReadPictureNames(const std::string& folder);

}  // namespace gallery

#endif  // GALLERY_GALLERY_PICTURE_FOLDER_H_
