// The folders the list pages publish, walked as they reach them: the
// picture folder and, with Albums=1, every album below it. `--check` walks
// them to say what a visitor would miss, `--make-thumbnails` to make what
// the pages show; both walk the same folders by this one rule.
#ifndef GALLERY_GALLERY_ALBUM_WALK_H_
#define GALLERY_GALLERY_ALBUM_WALK_H_

#include <functional>
#include <optional>
#include <string>

#include "gallery/list_rules.h"
#include "gallery/picture_folder.h"

namespace gallery {

// Albums deeper than this are not looked through: the walk ends even where
// a bind mount nests a folder in itself.
inline constexpr int kAlbumLevelsWalked = 64;

// Where the link `path` leads when that is outside `root` (a folder's own
// resolved path, as realpath gives it); nothing for a link that stays
// inside or leads nowhere, and for what is no link.
std::optional<std::string> OutsideTarget(const std::string& path, const std::string& root);

// One folder of the walk.
struct WalkedFolder {
  const std::string& path;  // as opened: the picture folder's, then "/" NAME per album
  // Its path from the picture folder with a "/" after it ("2024/alps/"),
  // empty for the picture folder itself: what its entries' names follow.
  const std::string& prefix;
  FolderContents& contents;  // by ReadFolder with the walk's rules
  int level;                 // 0 for the picture folder
};

// Calls `visit` for the picture folder `folder` (holding `contents`, read
// by ReadFolder with `rules`) and then, with `rules.albums`, for each of
// its albums in name order, depth first, each album before those inside
// it: each real folder once (by device and inode; a link or a bind mount
// that leads back up is no loop), down to kAlbumLevelsWalked levels. An
// album that is a link leading outside `real_root` (the picture folder's
// resolved path) is walked only with `into_links_leading_outside`: the list
// publishes it, and `--make-thumbnails` makes what its pages show, while
// `--check` reports the link itself and looks no further. An album that
// cannot be listed is visited with what ReadFolder gave (its `error` set).
// Returns true when some album lay deeper than that and was left.
bool WalkAlbums(const std::string& folder, const std::string& real_root,
                FolderContents& contents, const ListRules& rules,
                const std::function<void(const WalkedFolder&)>& visit,
                bool into_links_leading_outside = false);

}  // namespace gallery

#endif  // GALLERY_GALLERY_ALBUM_WALK_H_
