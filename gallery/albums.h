// Albums: the sub-folders of the picture folder, when the settings file
// says Albums=1. Which album a request is about, found from its PATH_INFO
// without trusting it; the markup of the two album tags is
// gallery/list_parts.cpp's.
//
// An album is named by its path from the picture folder, segments joined by
// "/" ("2024/alps"); the empty path is the picture folder itself, the top
// album. Every segment of an album path is an album name (IsAlbumName), so
// a path never reaches a "thumbnails" folder or a hidden one.
#ifndef GALLERY_GALLERY_ALBUMS_H_
#define GALLERY_GALLERY_ALBUMS_H_

#include <optional>
#include <string>
#include <string_view>

namespace gallery {

// The paths that lead to an album's list page: "/list/" or "/page/"
// followed by the album path, letters of the prefix in any case.
inline constexpr std::string_view kAlbumListPrefix = "/list/";
inline constexpr std::string_view kAlbumPagePrefix = "/page/";

// The album a list page's PATH_INFO names: "" for "/list" and "/page"
// alone (any letter case), and for the prefixes above followed by an album
// path, that path with "." and ".." resolved and empty segments dropped.
// nullopt when the path climbs above the picture folder, when a segment is
// no album name (IsAlbumName, with `previews` as ListRules::previews), and
// for every other PATH_INFO. Purely textual: whether the album exists is
// the caller's to find out.
std::optional<std::string> ListPageAlbum(std::string_view path_info, bool previews = false);

// A picture page's PATH_INFO taken apart: "/", then the album path and "/"
// when the picture lies in an album, then the picture's name. Only a
// path written as the gallery's own links write it counts: no empty, "."
// or ".." segment, every segment before the name an album name (with
// `previews` as ListRules::previews). nullopt for every other path.
struct AlbumPicture {
  std::string album;
  std::string name;
};
std::optional<AlbumPicture> PictureInAlbum(std::string_view path_info, bool previews = false);

// `folder` (the picture folder's path on disk), "/" and `album`, or
// `folder` itself for the top album.
std::string AlbumFolder(const std::string& folder, std::string_view album);

}  // namespace gallery

#endif  // GALLERY_GALLERY_ALBUMS_H_
