/*
 * Visits a picture folder and, when the rules allow albums, the folders below it, depth first.
 * WalkAlbums marks the starting folder as seen and hands it to a recursive walk, which reads each
 * album just before descending into it. One set of device and inode pairs serves the whole
 * recursion, so a folder reached twice is walked once.
 */
#include "gallery/album_walk.h"

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

namespace gallery {
namespace {

class AlbumWalk {
 public:
  AlbumWalk(const std::string& real_root, const ListRules& rules,
            const std::function<void(const WalkedFolder&)>& visit, bool outside)
      : root_(real_root), rules_(rules), visit_(visit), outside_(outside) {}

  void See(const struct stat& info) { seen_.emplace(info.st_dev, info.st_ino); }

  void Walk(const std::string& folder, const std::string& prefix, FolderContents& contents,
            int level) {
    visit_(WalkedFolder{folder, prefix, contents, level});
    if (!rules_.albums) return;
    contents.albums.OrderAll();  // so that the same site is walked the same way
    for (size_t i = 0; i < contents.albums.size(); ++i) {
      const std::string name(contents.albums[i]);
      const std::string path = folder + "/" + name;
      struct stat info;
      // The insert into seen_ comes last, so that only existing directories that pass the outside
      // test are recorded; a failed insert means the folder was met before.
      if ((!outside_ && OutsideTarget(path, root_)) || ::stat(path.c_str(), &info) != 0 ||
          !S_ISDIR(info.st_mode) || !seen_.emplace(info.st_dev, info.st_ino).second) {
        continue;
      }
      // The start is level 0, so an album at level 64 is still visited, while one at level 65 only
      // sets the flag.
      if (level + 1 > kAlbumLevelsWalked) {
        too_deep_ = true;
        continue;
      }
      FolderContents album_contents = ReadFolder(path, rules_);
      Walk(path, prefix + name + "/", album_contents, level + 1);
    }
  }

  bool too_deep() const { return too_deep_; }

 private:
  const std::string& root_;
  const ListRules& rules_;
  const std::function<void(const WalkedFolder&)>& visit_;
  const bool outside_;  // into links leading outside too
  // Every folder looked through, by device and inode.
  std::set<std::pair<dev_t, ino_t>> seen_;
  bool too_deep_ = false;
};

}  // namespace

std::optional<std::string> OutsideTarget(const std::string& path, const std::string& root) {
  std::unique_ptr<char, decltype(&std::free)> target(::realpath(path.c_str(), nullptr),
                                                     &std::free);
  if (!target) return std::nullopt;
  const std::string_view resolved = target.get();
  // The slash test keeps /srv/pics2 from counting as inside /srv/pics. Equality is tested first,
  // so a resolved path that starts with the root is longer and the index stays in range.
  if (root == "/" || resolved == root ||
      (resolved.starts_with(root) && resolved[root.size()] == '/')) {
    return std::nullopt;
  }
  return std::string(resolved);
}

bool WalkAlbums(const std::string& folder, const std::string& real_root,
                FolderContents& contents, const ListRules& rules,
                const std::function<void(const WalkedFolder&)>& visit,
                bool into_links_leading_outside) {
  AlbumWalk walk(real_root, rules, visit, into_links_leading_outside);
  struct stat info;
  // Without this mark, a link back to the starting folder would be walked as an album.
  if (::stat(folder.c_str(), &info) == 0) walk.See(info);
  walk.Walk(folder, "", contents, 0);
  return walk.too_deep();
}

}  // namespace gallery
