// Where a made picture is kept: only in a real store folder of an album's
// folder as the list reaches it, only through a file made afresh and
// renamed into place.
#include "gallery/picture_store.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include "runtime/file_io.h"
#include "tests/support/cgi_fixture.h"

namespace gallery {
namespace {

using testing::TempDir;

std::string Contents(const std::string& path) {
  std::string out;
  return ReadWholeFile(path, &out) ? out : "(unreadable)";
}

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

TEST(PictureStoreTest, PlainRelativePaths) {
  const struct {
    std::string_view path;
    bool plain;
  } cases[] = {
      {"a.jpg", true},     {"2024/alps/a.jpg", true}, {"", false},
      {"/a.jpg", false},   {"a.jpg/", false},         {"a//b", false},
      {"../a.jpg", false}, {"a/../b", false},         {"a/./b", false},
      {".", false},        {".hidden", true},         {std::string_view("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsPlainRelativePath(c.path), c.plain) << c.path;
  }
}

TEST(PictureStoreTest, MakesTheStoreFolderAndKeepsTheFileWholeUnderItsName) {
  TempDir dir;
  dir.MakeDir("pics/alps");
  std::string reason;
  const FileDescriptor folder = OpenStoreFolder(dir.Path("pics"), "alps", "thumbnails",
                                                /*make_store=*/true, reason);
  ASSERT_TRUE(folder.valid()) << reason;
  ASSERT_TRUE(StoreFile(folder.get(), "a.jpg", "made bytes", reason)) << reason;
  EXPECT_EQ(Contents(dir.Path("pics/alps/thumbnails/a.jpg")), "made bytes");
  // Made again, the file is replaced, and no temporary file is left.
  ASSERT_TRUE(StoreFile(folder.get(), "a.jpg", "again", reason)) << reason;
  EXPECT_EQ(Contents(dir.Path("pics/alps/thumbnails/a.jpg")), "again");
  EXPECT_EQ(Names(dir.Path("pics/alps/thumbnails")), std::vector<std::string>{"a.jpg"});
}

// The 2x thumbnails may be the first made in an album: their store's
// parent is made too.
TEST(PictureStoreTest, MakesEveryFolderOfANestedStore) {
  TempDir dir;
  dir.MakeDir("pics/alps");
  std::string reason;
  const FileDescriptor folder = OpenStoreFolder(dir.Path("pics"), "alps", "thumbnails/2x",
                                                /*make_store=*/true, reason);
  ASSERT_TRUE(folder.valid()) << reason;
  ASSERT_TRUE(StoreFile(folder.get(), "a.jpg", "made bytes", reason)) << reason;
  EXPECT_EQ(Contents(dir.Path("pics/alps/thumbnails/2x/a.jpg")), "made bytes");
  // Without make_store nothing is made.
  EXPECT_FALSE(OpenStoreFolder(dir.Path("pics"), "", "thumbnails/2x", /*make_store=*/false,
                               reason).valid());
  EXPECT_EQ(reason, "thumbnails: No such file or directory");
}

TEST(PictureStoreTest, NoLinkInTheStoreIsFollowed) {
  TempDir dir;
  dir.MakeDir("pics/real");
  dir.MakeDir("elsewhere");
  ASSERT_EQ(::symlink(dir.Path("elsewhere").c_str(),
                      dir.Path("pics/real/thumbnails").c_str()), 0);
  // An album that is a link is followed as the list follows it, but not
  // into a store folder that is a link there.
  ASSERT_EQ(::symlink(dir.Path("pics/real").c_str(), dir.Path("pics/linked").c_str()), 0);
  dir.Write("pics/filed/thumbnails", "a file");
  dir.Write("pics/plain", "a file");
  const struct {
    std::string_view album;
    std::string reason;
  } cases[] = {
      {"real", "thumbnails is a symbolic link, which is never written through"},
      {"linked", "thumbnails is a symbolic link, which is never written through"},
      {"filed", "thumbnails: Not a directory"},
      {"plain", "plain: Not a directory"},
      {"missing", "missing: No such file or directory"},
      {"../elsewhere", "not a path inside the picture folder"},
  };
  for (const auto& c : cases) {
    std::string reason;
    const FileDescriptor folder = OpenStoreFolder(dir.Path("pics"), c.album, "thumbnails",
                                                  /*make_store=*/true, reason);
    EXPECT_FALSE(folder.valid()) << c.album;
    EXPECT_EQ(reason, c.reason) << c.album;
  }
  EXPECT_EQ(Names(dir.Path("elsewhere")), std::vector<std::string>{});
}

// An album that is the owner's link to a folder elsewhere, at any level,
// keeps its made pictures in that folder, where the list looks for them.
TEST(PictureStoreTest, AnAlbumThatIsALinkKeepsThemInTheFolderItLeadsTo) {
  TempDir dir;
  dir.MakeDir("pics");
  dir.MakeDir("elsewhere/2024");
  ASSERT_EQ(::symlink(dir.Path("elsewhere").c_str(), dir.Path("pics/linked").c_str()), 0);
  std::string reason;
  const FileDescriptor folder = OpenStoreFolder(dir.Path("pics"), "linked/2024",
                                                "thumbnails/2x", /*make_store=*/true, reason);
  ASSERT_TRUE(folder.valid()) << reason;
  ASSERT_TRUE(StoreFile(folder.get(), "a.jpg", "made bytes", reason)) << reason;
  EXPECT_EQ(Contents(dir.Path("elsewhere/2024/thumbnails/2x/a.jpg")), "made bytes");
}

TEST(PictureStoreTest, ALinkInTheFilesPlaceIsReplacedNotWrittenThrough) {
  TempDir dir;
  dir.MakeDir("pics/thumbnails");
  dir.Write("target", "owner's file");
  ASSERT_EQ(::symlink(dir.Path("target").c_str(), dir.Path("pics/thumbnails/a.jpg").c_str()),
            0);
  std::string reason;
  const FileDescriptor folder =
      OpenStoreFolder(dir.Path("pics"), "", "thumbnails", /*make_store=*/false, reason);
  ASSERT_TRUE(folder.valid()) << reason;
  ASSERT_TRUE(StoreFile(folder.get(), "a.jpg", "made", reason)) << reason;
  EXPECT_EQ(Contents(dir.Path("target")), "owner's file");
  EXPECT_FALSE(IsFolder(dir.Path("pics/thumbnails/a.jpg")));
  EXPECT_EQ(Contents(dir.Path("pics/thumbnails/a.jpg")), "made");
}

TEST(PictureStoreTest, AFolderThatCannotBeWrittenKeepsNothing) {
  TempDir dir;
  dir.MakeDir("pics/thumbnails");
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.Path("pics").c_str(), 0755), 0);
  ASSERT_EQ(::chmod(dir.Path("pics/thumbnails").c_str(), 0555), 0);
  const std::string outcome = testing::AsUnprivileged([&] {
    std::string reason;
    const FileDescriptor folder =
        OpenStoreFolder(dir.Path("pics"), "", "thumbnails", /*make_store=*/true, reason);
    if (!folder.valid()) return "not opened: " + reason;
    return StoreFile(folder.get(), "a.jpg", "made", reason) ? std::string("kept") : reason;
  });
  EXPECT_EQ(outcome, "Permission denied");
  EXPECT_EQ(Names(dir.Path("pics/thumbnails")), std::vector<std::string>{});
}

}  // namespace
}  // namespace gallery
