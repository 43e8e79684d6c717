// Confines the request's path information to the picture folder.
//
// The picture page joins the picture folder and PATH_INFO into a file path.
// PATH_INFO comes from the visitor, so before that path is used its "." and
// ".." segments are resolved, and it is taken only when it stays inside the
// folder: a ".." that climbs above the folder anywhere in the path, a path
// that does not start with "/" (which would name a sibling such as pics2
// beside pics), and a path that names the folder itself are all refused.
#ifndef GALLERY_GALLERY_PICTURE_PATH_H_
#define GALLERY_GALLERY_PICTURE_PATH_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gallery {

// The segments of `path` (the text after a leading "/") with empty and "."
// segments dropped and each ".." taking away the segment before it;
// nullopt when a ".." has nothing left to take away (the path climbs out).
// `names_folder` tells whether the last segment was empty, "." or "..",
// which only a folder can be. The segments point into `path`.
struct ResolvedPath {
  std::vector<std::string_view> segments;
  bool names_folder = false;
};
std::optional<ResolvedPath> ResolveSegments(std::string_view path);

// `folder` followed by "/" and the resolved segments of `path_info`, or
// nullopt when the path leaves the folder or names the folder itself, and
// when `folder` is empty: no folder is set then, and "/" must be written to
// mean the root.
// Purely textual: nothing on disk is looked at. The folder text is used as
// given.
std::optional<std::string> PathInsideFolder(std::string_view folder,
                                            std::string_view path_info);

// PathInsideFolder, kept only when it names a regular file (or a link to
// one); a folder, FIFO, socket or device never counts.
std::optional<std::string> FileInsideFolder(std::string_view folder,
                                            std::string_view path_info);

}  // namespace gallery

#endif  // GALLERY_GALLERY_PICTURE_PATH_H_
