// Ways to read a folder's pictures and order one page of them, from the
// gallery's own reader (ReadPictureNames and PictureList::OrderRange) to
// the plain one (bench/plain_folder.h), and in between the gallery's reader
// with one of its specialised pieces swapped for the plain form, and a lean
// reader with one piece swapped. Each gives the same page;
// the benchmarks time them to see what each piece buys.
#ifndef GALLERY_BENCH_FOLDER_VARIANTS_H_
#define GALLERY_BENCH_FOLDER_VARIANTS_H_

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace gallery::bench {

struct FolderPage {
  size_t pictures = 0;             // in the whole folder
  std::vector<std::string> names;  // the page's, in order
};

struct FolderVariant {
  std::string_view name;
  std::string_view what;
  // Lists `folder` and orders page 1, or the last page, of `per_page`
  // pictures.
  FolderPage (*read_page)(const std::string& folder, bool last, size_t per_page);
};

// "gallery" and "plain" first, then the gallery's reader with one piece in
// its plain form ("gallery-..."), then a lean reader (the plain one with the
// names in one buffer) and that with one piece changed ("lean+..." and
// "lean-...").
std::span<const FolderVariant> FolderVariants();

// The variant of that name, or null.
const FolderVariant* FindFolderVariant(std::string_view name);

// The pieces alone, for benchmarks of each.

enum class ListWay { kGetdents, kReaddir, kFilesystem };

// The number of pictures in `folder`, listed that way (std::filesystem's
// directory_iterator for kFilesystem) and not kept.
size_t CountPictures(const std::string& folder, ListWay way);

// PictureNameLess and HasPictureSuffix written byte by byte.
bool BytewiseLess(std::string_view a, std::string_view b) noexcept;
bool BytewiseSuffix(std::string_view name) noexcept;

// Names held as the gallery's PictureList holds them, one buffer and
// 16-byte entries, to time the ordering alone.
class NameArrays {
 public:
  explicit NameArrays(const std::vector<std::string>& names);
  // The entries back in the order the names were given.
  void Reset() noexcept;
  // A page's range ordered with the keys made first, or with
  // PictureNameLess alone.
  void OrderWithKeys(size_t first, size_t end) noexcept;
  void OrderWithoutKeys(size_t first, size_t end) noexcept;
  std::string_view operator[](size_t i) const noexcept;
  size_t size() const noexcept { return entries_.size(); }

 private:
  struct Entry {
    uint64_t key;
    uint32_t offset;
    uint32_t size;
  };
  std::string text_;
  std::vector<Entry> entries_;
  std::vector<Entry> given_;
};

// One line per name, each ended by "\n", after a first line with the
// folder's picture count: what folder_page prints.
std::string FormatPage(const FolderPage& page);

}  // namespace gallery::bench

#endif  // GALLERY_BENCH_FOLDER_VARIANTS_H_
