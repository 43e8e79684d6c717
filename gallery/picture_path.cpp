#include "gallery/picture_path.h"

#include <vector>

#include "runtime/file_io.h"

namespace gallery {

std::optional<std::string> PathInsideFolder(std::string_view folder,
                                            std::string_view path_info) {
  // An empty folder text is a folder that is not set, not the root: the
  // path would otherwise name any file on the machine.
  if (folder.empty()) return std::nullopt;
  if (!path_info.starts_with('/')) return std::nullopt;
  std::vector<std::string_view> segments;
  // A path ending in "/", "/." or "/.." can only name a folder; keeping a
  // final "/" lets the file system say so instead of quietly naming a file.
  bool names_folder = false;
  size_t start = 1;
  while (start <= path_info.size()) {
    size_t end = path_info.find('/', start);
    if (end == std::string_view::npos) end = path_info.size();
    std::string_view segment = path_info.substr(start, end - start);
    start = end + 1;
    names_folder = segment.empty() || segment == "." || segment == "..";
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (segments.empty()) return std::nullopt;  // climbs out of the folder
      segments.pop_back();
      continue;
    }
    segments.push_back(segment);
  }
  if (segments.empty()) return std::nullopt;  // the folder itself
  std::string path(folder);
  for (std::string_view segment : segments) {
    path += '/';
    path += segment;
  }
  if (names_folder) path += '/';
  return path;
}

std::optional<std::string> FileInsideFolder(std::string_view folder,
                                            std::string_view path_info) {
  std::optional<std::string> path = PathInsideFolder(folder, path_info);
  if (path && !IsRegularFile(*path)) return std::nullopt;
  return path;
}

}  // namespace gallery
