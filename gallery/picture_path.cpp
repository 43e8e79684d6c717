#include "gallery/picture_path.h"

#include <vector>

#include "runtime/file_io.h"
#include "runtime/text_rules.h"

namespace gallery {

std::optional<ResolvedPath> ResolveSegments(std::string_view path) {
  ResolvedPath resolved;
  ItemReader segments(path, '/');
  while (const std::optional<std::string_view> next = segments.Next()) {
    const std::string_view segment = *next;
    resolved.names_folder = segment.empty() || segment == "." || segment == "..";
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      if (resolved.segments.empty()) return std::nullopt;  // climbs out
      resolved.segments.pop_back();
      continue;
    }
    resolved.segments.push_back(segment);
  }
  return resolved;
}

std::optional<std::string> PathInsideFolder(std::string_view folder,
                                            std::string_view path_info) {
  // An empty folder text is a folder that is not set, not the root: the
  // path would otherwise name any file on the machine.
  if (folder.empty()) return std::nullopt;
  if (!path_info.starts_with('/')) return std::nullopt;
  const std::optional<ResolvedPath> resolved = ResolveSegments(path_info.substr(1));
  if (!resolved || resolved->segments.empty()) return std::nullopt;  // the folder itself
  std::string path(folder);
  for (std::string_view segment : resolved->segments) {
    path += '/';
    path += segment;
  }
  // A path ending in "/", "/." or "/.." can only name a folder; keeping a
  // final "/" lets the file system say so instead of quietly naming a file.
  if (resolved->names_folder) path += '/';
  return path;
}

std::optional<std::string> FileInsideFolder(std::string_view folder,
                                            std::string_view path_info) {
  std::optional<std::string> path = PathInsideFolder(folder, path_info);
  if (path && !IsRegularFile(*path)) return std::nullopt;
  return path;
}

}  // namespace gallery
