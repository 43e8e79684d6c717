#include "gallery/picture_folder.h"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <memory>

#include <dirent.h>
#include <sys/stat.h>

#include "runtime/ascii.h"

namespace gallery {
namespace {

struct CloseFolder {
  void operator()(DIR* folder) const noexcept { ::closedir(folder); }
};

// Whether an entry whose name already has a picture suffix is listed. The
// entry type from the folder read decides without a system call in the
// common case; links (judged by their target) and file systems that do not
// report types need a stat.
bool IsListedEntry(DIR* folder, const dirent& entry) noexcept {
  switch (entry.d_type) {
    case DT_REG:
    case DT_DIR:
      return true;
    case DT_LNK:
    case DT_UNKNOWN: {
      struct stat info;
      if (::fstatat(::dirfd(folder), entry.d_name, &info, 0) != 0) return false;
      return S_ISREG(info.st_mode) || S_ISDIR(info.st_mode);
    }
    default:
      return false;
  }
}

}  // namespace

bool HasPictureSuffix(std::string_view name) noexcept {
  if (name.size() < 4) return false;
  const std::string_view tail = name.substr(name.size() - 4);
  const auto is = [tail](std::string_view suffix) {
    for (size_t i = 0; i < suffix.size(); ++i) {
      if (FoldAscii(static_cast<unsigned char>(tail[i])) !=
          static_cast<unsigned char>(suffix[i])) {
        return false;
      }
    }
    return true;
  };
  return is(".jpg") || is(".gif");
}

bool PictureNameLess(std::string_view a, std::string_view b) noexcept {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const unsigned char fa = FoldAscii(static_cast<unsigned char>(a[i]));
    const unsigned char fb = FoldAscii(static_cast<unsigned char>(b[i]));
    if (fa != fb) return fa < fb;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  // Equal but for letter case: plain bytes decide, so that the order never
  // depends on the order in which the folder hands out its entries.
  return a < b;
}

void PictureList::OrderRange(size_t first, size_t end) noexcept {
  if (first >= end) return;
  // The sort copies its comparator often, so that holds a pointer, not the
  // text.
  const char* const text = text_.data();
  const auto less = [text](const Entry& a, const Entry& b) noexcept {
    return PictureNameLess({text + a.offset, a.size}, {text + b.offset, b.size});
  };
  Entry* const all = entries_.data();
  Entry* const stop = all + entries_.size();
  // Selection is linear on average: the names of the range are picked out
  // first and only they are sorted.
  if (first > 0) std::nth_element(all, all + first, stop, less);
  if (end < size()) std::nth_element(all + first, all + end, stop, less);
  std::sort(all + first, all + end, less);
}

PictureList ReadPictureNames(const std::string& folder) {
  PictureList list;
  // opendir opens with O_DIRECTORY, which refuses anything but a folder
  // before it is opened, so a FIFO of that name cannot block.
  const std::unique_ptr<DIR, CloseFolder> dir(::opendir((folder + "/").c_str()));
  if (dir == nullptr) return list;
  // A folder's size bounds what it holds on ext4, which stores each entry
  // as its name and at least 8 bytes more, 12 bytes or more in all: room
  // for that much, taken at once, spares the peak of growing step by step,
  // when the old and the new block are both held. What is not filled is
  // never touched and costs no memory. Other file systems report less or
  // nothing, and the arrays then grow as they need to; a size beyond 16 MiB
  // is not taken at its word.
  struct stat info;
  if (::fstat(::dirfd(dir.get()), &info) == 0 && info.st_size > 0) {
    const size_t bytes = std::min<size_t>(static_cast<size_t>(info.st_size), 16 << 20);
    list.text_.reserve(bytes);
    list.entries_.reserve(bytes / 12);
  }
  constexpr size_t kMaxText = std::numeric_limits<uint32_t>::max();
  // readdir returns null at the end and on a read error alike: either way
  // the names read so far are kept.
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (!HasPictureSuffix(name) || !IsListedEntry(dir.get(), *entry)) continue;
    if (name.size() > kMaxText - list.text_.size()) break;
    list.entries_.push_back({static_cast<uint32_t>(list.text_.size()),
                             static_cast<uint32_t>(name.size())});
    list.text_ += name;
  }
  return list;
}

}  // namespace gallery
