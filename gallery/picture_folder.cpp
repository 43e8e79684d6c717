#include "gallery/picture_folder.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace gallery {
namespace {

unsigned char FoldAscii(unsigned char c) noexcept {
  return (c >= 'A' && c <= 'Z') ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool EndsWithIgnoringCase(std::string_view name, std::string_view suffix) noexcept {
  if (name.size() < suffix.size()) return false;
  name.remove_prefix(name.size() - suffix.size());
  for (size_t i = 0; i < suffix.size(); ++i) {
    if (FoldAscii(static_cast<unsigned char>(name[i])) !=
        static_cast<unsigned char>(suffix[i])) {
      return false;
    }
  }
  return true;
}

uint64_t Load64(const char* bytes) noexcept {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The index of the first byte in which `a` and `b` differ, or `size` when
// their first `size` bytes are equal. Names in one folder tend to share a
// long start ("IMG_2024"), so on little-endian machines the bytes are
// compared a word at a time, the last few as one word that overlaps bytes
// already known to be equal.
size_t FirstDifference(const char* a, const char* b, size_t size) noexcept {
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= size; i += 8) {
      const uint64_t diff = Load64(a + i) ^ Load64(b + i);
      if (diff != 0) return i + static_cast<size_t>(std::countr_zero(diff)) / 8;
    }
    if (size >= 8) {
      const size_t last = size - 8;
      const uint64_t diff = Load64(a + last) ^ Load64(b + last);
      return diff != 0 ? last + static_cast<size_t>(std::countr_zero(diff)) / 8
                       : size;
    }
  }
  for (; i < size; ++i) {
    if (a[i] != b[i]) return i;
  }
  return size;
}

// The first eight bytes of a name with the letters folded, the first byte
// highest and a short name padded with zero bytes (which no name holds): two
// keys compare as PictureNameLess compares those bytes, so unequal keys
// decide without reading the names.
uint64_t SortKey(std::string_view name) noexcept {
  uint64_t key = 0;
  for (size_t i = 0; i < 8; ++i) {
    const unsigned char c = i < name.size() ? static_cast<unsigned char>(name[i]) : 0;
    key = key << 8 | FoldAscii(c);
  }
  return key;
}

// Closes the folder stream on every way out.
class FolderStream {
 public:
  explicit FolderStream(const std::string& path) : dir_(::opendir(path.c_str())) {}
  ~FolderStream() {
    if (dir_ != nullptr) ::closedir(dir_);
  }
  FolderStream(const FolderStream&) = delete;
  FolderStream& operator=(const FolderStream&) = delete;

  DIR* get() const noexcept { return dir_; }

 private:
  DIR* dir_;
};

// Whether an entry whose name already has a picture suffix is listed. The
// entry type from readdir decides without a system call in the common
// case; links (judged by their target) and file systems that do not report
// types need a stat.
bool IsListedEntry(int folder_fd, const dirent& entry) noexcept {
  switch (entry.d_type) {
    case DT_REG:
    case DT_DIR:
      return true;
    case DT_LNK:
    case DT_UNKNOWN: {
      struct stat info;
      if (::fstatat(folder_fd, entry.d_name, &info, 0) != 0) return false;
      return S_ISREG(info.st_mode) || S_ISDIR(info.st_mode);
    }
    default:
      return false;
  }
}

}  // namespace

bool HasPictureSuffix(std::string_view name) noexcept {
  return EndsWithIgnoringCase(name, ".jpg") || EndsWithIgnoringCase(name, ".gif");
}

bool PictureNameLess(std::string_view a, std::string_view b) noexcept {
  const size_t common = std::min(a.size(), b.size());
  // Only bytes that differ can decide: equal bytes are equal folded too.
  size_t i = FirstDifference(a.data(), b.data(), common);
  while (i < common) {
    const unsigned char fa = FoldAscii(static_cast<unsigned char>(a[i]));
    const unsigned char fb = FoldAscii(static_cast<unsigned char>(b[i]));
    if (fa != fb) return fa < fb;
    ++i;  // the same letter in two cases; look on
    i += FirstDifference(a.data() + i, b.data() + i, common - i);
  }
  if (a.size() != b.size()) return a.size() < b.size();
  // Equal but for letter case: plain bytes decide, so that the order never
  // depends on the order in which the folder hands out its entries.
  return a < b;
}

PictureList ListPictureNames(const std::string& folder) {
  PictureList list;
  FolderStream stream(folder + "/");
  if (stream.get() == nullptr) return list;
  const int folder_fd = ::dirfd(stream.get());
  constexpr size_t kMaxText = std::numeric_limits<uint32_t>::max();
  while (const dirent* entry = ::readdir(stream.get())) {
    const std::string_view name(entry->d_name);
    if (!HasPictureSuffix(name) || !IsListedEntry(folder_fd, *entry)) continue;
    if (name.size() > kMaxText - list.text_.size()) break;
    list.entries_.push_back({SortKey(name), static_cast<uint32_t>(list.text_.size()),
                             static_cast<uint32_t>(name.size())});
    list.text_ += name;
  }
  // The text no longer grows, so the entries can point into it; the sort
  // copies its comparator often, so that holds a pointer, not the text.
  const char* const text = list.text_.data();
  std::sort(list.entries_.begin(), list.entries_.end(),
            [text](const PictureList::Entry& a, const PictureList::Entry& b) {
              if (a.key != b.key) return a.key < b.key;
              return PictureNameLess({text + a.offset, a.size},
                                     {text + b.offset, b.size});
            });
  return list;
}

}  // namespace gallery
