#include "bench/plain_folder.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "gallery/picture_folder.h"

namespace gallery::bench {
namespace {

struct CloseDir {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

// A file or a folder, or a link to one; the entry type saves the stat
// where the file system gives it.
bool IsListed(DIR* dir, const dirent& entry) {
  if (entry.d_type == DT_REG || entry.d_type == DT_DIR) return true;
  if (entry.d_type != DT_LNK && entry.d_type != DT_UNKNOWN) return false;
  struct stat info;
  if (::fstatat(::dirfd(dir), entry.d_name, &info, 0) != 0) return false;
  return S_ISREG(info.st_mode) || S_ISDIR(info.st_mode);
}

}  // namespace

std::vector<std::string> ReadPictureNamesPlain(const std::string& folder) {
  std::vector<std::string> names;
  // opendir opens with O_DIRECTORY and O_NONBLOCK, as ReadPictureNames does.
  const std::unique_ptr<DIR, CloseDir> dir(::opendir((folder + "/").c_str()));
  if (dir == nullptr) return names;
  // ReadPictureNames stops where the names pass 4 GiB in all.
  constexpr size_t kMaxText = std::numeric_limits<uint32_t>::max();
  size_t text = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (!HasPictureSuffix(name) || !IsListed(dir.get(), *entry)) continue;
    if (name.size() > kMaxText - text) break;
    text += name.size();
    names.emplace_back(name);
  }
  return names;
}

void OrderRangePlain(std::vector<std::string>& names, size_t first, size_t end) {
  if (first >= end) return;
  const auto less = [](const std::string& a, const std::string& b) {
    return PictureNameLess(a, b);
  };
  const auto all = names.begin();
  if (first > 0) {
    std::nth_element(all, all + static_cast<long>(first), names.end(), less);
  }
  if (end < names.size()) {
    std::nth_element(all + static_cast<long>(first), all + static_cast<long>(end),
                     names.end(), less);
  }
  std::sort(all + static_cast<long>(first), all + static_cast<long>(end), less);
}

}  // namespace gallery::bench
