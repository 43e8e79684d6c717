#include "gallery/albums.h"

#include "gallery/list_parts.h"
#include "gallery/picture_path.h"
#include "runtime/escaping.h"
#include "runtime/text_rules.h"

namespace gallery {

std::optional<std::string> ListPageAlbum(std::string_view path_info) {
  const std::string_view list = kAlbumListPrefix.substr(0, kAlbumListPrefix.size() - 1);
  const std::string_view page = kAlbumPagePrefix.substr(0, kAlbumPagePrefix.size() - 1);
  if (SameTextIgnoringCase(path_info, list) || SameTextIgnoringCase(path_info, page)) {
    return std::string();
  }
  if (!StartsWithIgnoringCase(path_info, kAlbumListPrefix) &&
      !StartsWithIgnoringCase(path_info, kAlbumPagePrefix)) {
    return std::nullopt;
  }
  const auto resolved = ResolveSegments(path_info.substr(kAlbumListPrefix.size()));
  if (!resolved) return std::nullopt;
  std::string album;
  for (std::string_view segment : resolved->segments) {
    if (!IsAlbumName(segment)) return std::nullopt;
    if (!album.empty()) album += '/';
    album += segment;
  }
  return album;
}

std::optional<AlbumPicture> PictureInAlbum(std::string_view path_info) {
  if (!path_info.starts_with('/')) return std::nullopt;
  const size_t last_slash = path_info.rfind('/');
  const std::string_view name = path_info.substr(last_slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  AlbumPicture picture{std::string(), std::string(name)};
  if (last_slash == 0) return picture;
  const std::string_view album = path_info.substr(1, last_slash - 1);
  size_t start = 0;
  while (start <= album.size()) {
    size_t end = album.find('/', start);
    if (end == std::string_view::npos) end = album.size();
    if (!IsAlbumName(album.substr(start, end - start))) return std::nullopt;
    start = end + 1;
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

std::string AlbumTrail(std::string_view album, const SiteLinks& links, bool current) {
  if (album.empty()) return {};
  std::string trail = "<nav class=\"gallery-albums-path\" aria-label=\"Albums\"><a href=\"";
  links.AppendAlbumList(trail, "");
  trail += "\">Top</a>";
  size_t start = 0;
  while (start <= album.size()) {
    size_t end = album.find('/', start);
    if (end == std::string_view::npos) end = album.size();
    trail += " / <a href=\"";
    links.AppendAlbumList(trail, album.substr(0, end));
    trail += '"';
    if (current && end == album.size()) trail += " aria-current=\"page\"";
    trail += '>';
    AppendHtmlEscaped(trail, album.substr(start, end - start));
    trail += "</a>";
    start = end + 1;
  }
  trail += "</nav>";
  return trail;
}

std::string AlbumCovers(SiteReader& reader, PictureList& albums, std::string_view album, const std::string& folder,
                        const std::function<const PictureList&(const std::string&)>& pictures_of,
                        const ImageTableLayout& layout, const SiteLinks& links) {
  albums.OrderRange(0, albums.size());
  std::string out;
  for (size_t i = 0; i < albums.size(); ++i) {
    const std::string_view name = albums[i];
    std::string path(album);
    if (!path.empty()) path += '/';
    path += name;
    std::string link;
    links.AppendAlbumList(link, path);

    out += "<figure class=\"gallery-album\">";
    const std::string album_folder = AlbumFolder(folder, name);
    const PictureList& pictures = pictures_of(album_folder);
    if (!pictures.empty()) {
      const std::string_view cover = pictures[pictures.FirstInOrder()];
      ThumbnailFinder thumbnails(reader, album_folder);
      out += "<a href=\"";
      out += link;
      out += "\">";
      AppendFigureImage(out, links.InAlbum(path), cover, thumbnails.Has(cover), name, layout);
      out += "</a>";
    }
    out += "<figcaption><a href=\"";
    out += link;
    out += "\">";
    AppendHtmlEscaped(out, name);
    out += "</a></figcaption></figure>\n";
  }
  return out;
}

}  // namespace gallery
