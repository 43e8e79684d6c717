#include "gallery/picture_folder.h"

#include <algorithm>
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

std::vector<std::string> ListPictureNames(const std::string& folder) {
  std::vector<std::string> names;
  FolderStream stream(folder + "/");
  if (stream.get() == nullptr) return names;
  const int folder_fd = ::dirfd(stream.get());
  while (const dirent* entry = ::readdir(stream.get())) {
    const std::string_view name(entry->d_name);
    if (HasPictureSuffix(name) && IsListedEntry(folder_fd, *entry)) {
      names.emplace_back(name);
    }
  }
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) {
              return PictureNameLess(a, b);
            });
  return names;
}

}  // namespace gallery
