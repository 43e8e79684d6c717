/*
 * Translates between request paths, album paths and folders on disk by text alone, without
 * touching the file system. List page paths are normalised before their segments are checked,
 * whereas picture paths are checked as written.
 */
#include "gallery/albums.h"

#include "gallery/list_rules.h"
#include "gallery/picture_path.h"
#include "runtime/text_rules.h"

namespace gallery {

std::optional<std::string> ListPageAlbum(std::string_view path_info, bool previews) {
  const std::string_view list = kAlbumListPrefix.substr(0, kAlbumListPrefix.size() - 1);
  const std::string_view page = kAlbumPagePrefix.substr(0, kAlbumPagePrefix.size() - 1);
  if (SameTextIgnoringCase(path_info, list) || SameTextIgnoringCase(path_info, page)) {
    return std::string();
  }
  if (!StartsWithIgnoringCase(path_info, kAlbumListPrefix) &&
      !StartsWithIgnoringCase(path_info, kAlbumPagePrefix)) {
    return std::nullopt;
  }
  // Both prefixes are six characters long, so one length cuts either: /page/2024/./alps leaves
  // 2024/./alps, which becomes 2024/alps.
  const auto resolved = ResolveSegments(path_info.substr(kAlbumListPrefix.size()));
  if (!resolved) return std::nullopt;
  std::string album;
  for (std::string_view segment : resolved->segments) {
    if (!IsAlbumName(segment, previews)) return std::nullopt;
    if (!album.empty()) album += '/';
    album += segment;
  }
  return album;
}

std::optional<AlbumPicture> PictureInAlbum(std::string_view path_info, bool previews) {
  if (!path_info.starts_with('/')) return std::nullopt;
  const size_t last_slash = path_info.rfind('/');
  const std::string_view name = path_info.substr(last_slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  AlbumPicture picture{std::string(), std::string(name)};
  // For /beach.jpg the only slash is at 0 and the album stays empty; going on would make the
  // length below wrap around. For /2024/alps/beach.jpg the last slash is at 10, and the nine
  // characters from 1 give 2024/alps.
  if (last_slash == 0) return picture;
  const std::string_view album = path_info.substr(1, last_slash - 1);
  ItemReader segments(album, '/');
  while (const std::optional<std::string_view> segment = segments.Next()) {
    if (!IsAlbumName(*segment, previews)) return std::nullopt;
  }
  picture.album = std::string(album);
  return picture;
}

std::string AlbumFolder(const std::string& folder, std::string_view album) {
  if (album.empty()) return folder;
  std::string path = folder;
  path += '/';
  path += album;
  return path;
}

}  // namespace gallery
