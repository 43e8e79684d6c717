// Ways to read a folder's pictures and order one page of them: the
// gallery's own reader (ReadPictureNames and PictureList::OrderRange), the
// plain one (bench/plain_folder.h), the specialised reader the gallery had
// before, and each of those pieces swapped one at a time. Each gives the
// same page; the benchmarks time them to see what each piece buys.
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

// "gallery" and "plain" first, then the specialised reader the gallery had
// until the plain forms replaced its pieces ("specialised") and that with
// one piece in its plain form ("specialised-..."), then the lean reader
// (the plain one with the names in one buffer, as the gallery's is now) and
// that with one piece changed ("lean+..." and "lean-...").
std::span<const FolderVariant> FolderVariants();

// The variant of that name, or null.
const FolderVariant* FindFolderVariant(std::string_view name);

// The pieces alone, for benchmarks of each.

enum class ListWay { kGetdents, kReaddir, kFilesystem };

// The number of pictures in `folder`, listed that way (std::filesystem's
// directory_iterator for kFilesystem) and not kept.
size_t CountPictures(const std::string& folder, ListWay way);

// PictureNameLess and HasPictureSuffix as the specialised reader had them:
// a word at a time past equal bytes, and one load with bit 5 set.
bool WordLess(std::string_view a, std::string_view b) noexcept;
bool OneLoadSuffix(std::string_view name) noexcept;

// Names held as the specialised reader's PictureList held them, one buffer
// and 16-byte entries, to time the ordering alone.
class NameArrays {
 public:
  explicit NameArrays(const std::vector<std::string>& names);
  // The entries back in the order the names were given.
  void Reset() noexcept;
  // A page's range ordered with the keys made first (and WordLess where
  // they tie), or with PictureNameLess alone.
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
