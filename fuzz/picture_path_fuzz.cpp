// Confinement of PATH_INFO to the picture folder. The input is PATH_INFO.
//
// Checked, for several picture folder texts:
//  - an accepted path is the folder text, "/", and then segments none of
//    which is empty, "." or ".." (a final "/" aside), and there is at least
//    one;
//  - it is accepted exactly when the folder text is not empty, it starts
//    with "/", no ".." climbs above the folder at any point, and something
//    is left after resolving; and it
//    is then the folder text followed by the path as the standard library
//    normalises it (std::filesystem's lexically_normal);
// For the album paths of the same PATH_INFO:
//  - a list page's album (after "/list/" or "/page/") is the path as
//    resolved above, without the folder, and is refused exactly when that
//    climbs out or passes through a "thumbnails" or hidden folder; its
//    segments are never empty, "." or "..";
//  - a picture's album and name, when taken, put back together with "/"
//    give PATH_INFO exactly, and every album segment is an album name;
// and over a real folder tree with a secret file beside the picture folder
// and a sibling folder whose name starts like it:
//  - FileInsideFolder accepts only regular files, and the real path of
//    what it accepts lies inside the real picture folder.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "gallery/albums.h"
#include "gallery/list_rules.h"
#include "gallery/picture_path.h"
#include "runtime/text_rules.h"
#include "runtime/file_io.h"

namespace {

namespace fs = std::filesystem;
using gallery::fuzz::Quoted;

// What the path must resolve to, or nullopt when it must be refused.
std::optional<std::string> Expected(std::string_view folder, std::string_view path) {
  // An empty folder text is a folder that is not set: nothing is inside it.
  if (folder.empty()) return std::nullopt;
  if (!path.starts_with('/')) return std::nullopt;
  long depth = 0;
  size_t start = 1;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment == "..") {
      if (--depth < 0) return std::nullopt;
    } else if (!segment.empty() && segment != ".") {
      ++depth;
    }
    start = end + 1;
  }
  // POSIX leaves a leading "//" to the system, and the standard library
  // keeps it; the program treats it as one "/".
  const size_t first = path.find_first_not_of('/');
  const std::string single =
      "/" + std::string(first == std::string_view::npos ? "" : path.substr(first));
  const std::string normal = fs::path(single).lexically_normal().string();
  if (normal == "/") return std::nullopt;  // the folder itself
  return std::string(folder) + normal;
}

void CheckShape(std::string_view folder, std::string_view path,
                const std::string& accepted) {
  const auto shown = [&] {
    return "folder \"" + Quoted(folder) + "\", PATH_INFO \"" + Quoted(path) +
           "\" gave \"" + Quoted(accepted) + "\"";
  };
  const std::string start = std::string(folder) + "/";
  FUZZ_CHECK(accepted.starts_with(start), shown());
  std::string_view rest = std::string_view(accepted).substr(start.size());
  if (rest.ends_with('/')) rest.remove_suffix(1);
  FUZZ_CHECK(!rest.empty(), shown());
  size_t from = 0;
  while (from <= rest.size()) {
    size_t end = rest.find('/', from);
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view segment = rest.substr(from, end - from);
    FUZZ_CHECK(!segment.empty() && segment != "." && segment != "..", shown());
    from = end + 1;
  }
}

void CheckAlbumSegments(std::string_view path, std::string_view album) {
  if (album.empty()) return;
  size_t from = 0;
  while (from <= album.size()) {
    size_t end = album.find('/', from);
    if (end == std::string_view::npos) end = album.size();
    FUZZ_CHECK(gallery::IsAlbumName(album.substr(from, end - from)),
               "PATH_INFO \"" + Quoted(path) + "\" gave album \"" + Quoted(album) + "\"");
    from = end + 1;
  }
}

void CheckAlbums(std::string_view path) {
  const std::string_view head = path.substr(0, 6);
  const bool list_prefix = gallery::SameTextIgnoringCase(head, "/list/") ||
                           gallery::SameTextIgnoringCase(head, "/page/");
  const std::optional<std::string> album = gallery::ListPageAlbum(path);
  if (list_prefix) {
    // The album is what PathInsideFolder makes of the rest, without the
    // folder and a final "/"; the folder itself is the top album.
    const std::string rest(path.substr(5));
    std::optional<std::string> expected;
    if (const auto inside = Expected("f", rest)) {
      std::string resolved = inside->substr(2);
      if (resolved.ends_with('/')) resolved.pop_back();
      expected = resolved;
    } else if (Expected("f", rest + "/x")) {
      // Nothing left after resolving, and no ".." climbed: the top album.
      expected = "";
    }
    if (expected) {
      size_t from = 0;
      while (expected && from <= expected->size() && !expected->empty()) {
        size_t end = expected->find('/', from);
        if (end == std::string::npos) end = expected->size();
        if (!gallery::IsAlbumName(std::string_view(*expected).substr(from, end - from))) {
          expected.reset();
          break;
        }
        from = end + 1;
      }
    }
    FUZZ_CHECK(album == expected,
               "list PATH_INFO \"" + Quoted(path) + "\": got " +
                   (album ? "\"" + Quoted(*album) + "\"" : "refusal") + ", expected " +
                   (expected ? "\"" + Quoted(*expected) + "\"" : "refusal"));
  }
  if (album) CheckAlbumSegments(path, *album);

  if (const auto picture = gallery::PictureInAlbum(path)) {
    const std::string joined =
        "/" + (picture->album.empty() ? "" : picture->album + "/") + picture->name;
    FUZZ_CHECK(joined == path, "picture PATH_INFO \"" + Quoted(path) + "\" came back as \"" +
                                   Quoted(joined) + "\"");
    FUZZ_CHECK(!picture->name.empty() && picture->name != "." && picture->name != ".." &&
                   picture->name.find('/') == std::string::npos,
               "picture PATH_INFO \"" + Quoted(path) + "\" gave name \"" +
                   Quoted(picture->name) + "\"");
    CheckAlbumSegments(path, picture->album);
  }
}

struct Tree {
  Tree() {
    std::string pattern = (fs::temp_directory_path() / "gallery-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    for (const char* file : {"pics/a.jpg", "pics/sub/b.jpg", "pics/sub/deeper/c.gif",
                             "pics2/x.jpg", "secret.jpg", "pics.html"}) {
      fs::create_directories((fs::path(root) / file).parent_path());
      std::ofstream(fs::path(root) / file) << "x";
    }
    fs::create_directories(fs::path(root) / "pics/dir.jpg");
    folder = root + "/pics";
    real_folder = fs::canonical(folder).string() + "/";
  }
  ~Tree() {
    std::error_code ignored;
    fs::remove_all(root, ignored);
  }
  std::string root;
  std::string folder;
  std::string real_folder;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Tree tree;
  const std::string_view path(reinterpret_cast<const char*>(data), size);

  for (std::string_view folder : {"/srv/pics", "pics", "", "/srv/pic s/"}) {
    const std::optional<std::string> accepted = gallery::PathInsideFolder(folder, path);
    const std::optional<std::string> expected = Expected(folder, path);
    FUZZ_CHECK(accepted == expected,
               "folder \"" + Quoted(folder) + "\", PATH_INFO \"" + Quoted(path) +
                   "\": got " + (accepted ? "\"" + Quoted(*accepted) + "\"" : "refusal") +
                   ", expected " +
                   (expected ? "\"" + Quoted(*expected) + "\"" : "refusal"));
    if (accepted) CheckShape(folder, path, *accepted);
  }

  CheckAlbums(path);

  // A path holding a NUL byte cannot reach the file system through an
  // environment variable; the C library would cut it short.
  if (path.find('\0') != std::string_view::npos) return 0;
  const std::optional<std::string> file = gallery::FileInsideFolder(tree.folder, path);
  if (file) {
    const auto shown = [&] {
      return "PATH_INFO \"" + Quoted(path) + "\" gave \"" + Quoted(*file) + "\"";
    };
    FUZZ_CHECK(gallery::IsRegularFile(*file), shown());
    std::error_code error;
    const std::string real = fs::canonical(*file, error).string();
    FUZZ_CHECK(!error && real.starts_with(tree.real_folder), shown() + " at " + real);
  }
  return 0;
}
