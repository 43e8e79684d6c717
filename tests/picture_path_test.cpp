/*
 * Checks how a CGI PATH_INFO becomes a path below a picture folder. The first test never creates
 * /srv/pics, so PathInsideFolder must reach its answers from the text alone: a joined path, or
 * nullopt for a refusal. The second lays out real files, links and a fifo, because
 * FileInsideFolder must also look at what the path leads to.
 */
#include "gallery/picture_path.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>

#include "tests/support/cgi_fixture.h"

namespace gallery {
namespace {

TEST(PathInsideFolder, ResolvesDotSegmentsAndRefusesEveryWayOut) {
  struct Case {
    const char* path_info;
    std::optional<std::string> path;
  } cases[] = {
      {"/beach.jpg", "/srv/pics/beach.jpg"},
      {"/sub/beach.jpg", "/srv/pics/sub/beach.jpg"},
      {"/sub/../beach.jpg", "/srv/pics/beach.jpg"},
      {"/./beach.jpg", "/srv/pics/beach.jpg"},
      {"//beach.jpg", "/srv/pics/beach.jpg"},
      {"/a/b/../../c.jpg", "/srv/pics/c.jpg"},
      {"/..beach.jpg", "/srv/pics/..beach.jpg"},
      {"/beach.jpg/", "/srv/pics/beach.jpg/"},
      {"/sub/.", "/srv/pics/sub/"},
      {"/sub/x/..", "/srv/pics/sub/"},
      {"/a\\..\\b.jpg", "/srv/pics/a\\..\\b.jpg"},  // no separator on Linux
      {"", std::nullopt},
      {"/", std::nullopt},
      {"/.", std::nullopt},
      {"/sub/..", std::nullopt},
      {"/..", std::nullopt},
      {"/../pics/beach.jpg", std::nullopt},  // climbs out, even if it returns
      {"/sub/../../etc/passwd", std::nullopt},
      {"/../../../../etc/passwd", std::nullopt},
      {"/a/../../pics/b.jpg", std::nullopt},
      {"2/beach.jpg", std::nullopt},  // would be /srv/pics2/beach.jpg
      {"beach.jpg", std::nullopt},
      {"html", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PathInsideFolder("/srv/pics", c.path_info), c.path)
        << "PATH_INFO: " << c.path_info;
  }
}

TEST(FileInsideFolder, TakesRegularFilesAndLinksToThemOnly) {
  testing::TempDir dir;
  dir.Write("pics/beach.jpg", "jpeg");
  // A folder with a picture's name: the refusal has to come from the file's type, not its
  // extension.
  dir.MakeDir("pics/holiday.jpg");
  std::filesystem::create_symlink(dir.Path("pics/beach.jpg"),
                                  dir.Path("pics/link.jpg"));
  // The link's target never exists, so following it finds nothing.
  std::filesystem::create_symlink(dir.Path("pics/nothing.jpg"),
                                  dir.Path("pics/broken.jpg"));
  ::mkfifo(dir.Path("pics/fifo.jpg").c_str(), 0600);
  // This file does exist, so "/../outside.jpg" is refused for where it lies, not for being
  // missing.
  dir.Write("outside.jpg", "secret");
  const std::string folder = dir.Path("pics");
  EXPECT_EQ(FileInsideFolder(folder, "/beach.jpg"), folder + "/beach.jpg");
  EXPECT_EQ(FileInsideFolder(folder, "/link.jpg"), folder + "/link.jpg");
  // "/beach.jpg/" keeps its trailing slash, and a regular file cannot be reached through one.
  for (const char* refused : {"/holiday.jpg", "/beach.jpg/", "/beach.jpg/.", "/broken.jpg", "/fifo.jpg",
                              "/missing.jpg", "/../outside.jpg", ""}) {
    EXPECT_EQ(FileInsideFolder(folder, refused), std::nullopt) << refused;
  }
}

}  // namespace
}  // namespace gallery
