// `gallery.cgi --make-thumbnails` as a site owner runs it from a shell:
// what it makes and leaves through every album, the exact lines it prints
// (not on a terminal: no progress line) and its exit status.
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "runtime/file_io.h"
#include "tests/support/cgi_fixture.h"
#include "tests/support/file_times.h"
#include "tests/support/pictures.h"

namespace gallery::testing {
namespace {

using Header = std::pair<std::string, PictureSize>;

class MakeThumbnailsTest : public CgiTest {
 protected:
  // Pictures of 80 x 60 and 160 x 120 (the Site's SmallX and SmallY), in
  // the picture folder and its albums.
  void SetUp() override {
    WriteSettings(dir(), 4, 2, Site(), "Albums=1\nPicTypes=jpg,png\n");
  }

  // The picture program beside the fixture's gallery.cgi, as installed.
  void InstallPictureProgram() const {
    ASSERT_EQ(::symlink(PictureProgram().c_str(), dir().Path("gallery-pictures").c_str()), 0);
  }

  // `gallery.cgi --make-thumbnails` from a shell: no CGI variables.
  BoundedResult MakeThumbnails() const {
    return cgi_.Run(Env{}, {}, SIZE_MAX, {"--make-thumbnails"});
  }

  std::string Contents(std::string_view relative) const {
    std::string out;
    return ReadWholeFile(dir().Path(relative), &out) ? out : "(unreadable)";
  }

  std::optional<Header> HeaderOf(std::string_view relative) const {
    return PictureHeader(Contents(relative));
  }

  // Every entry below `relative`, links not followed, each a path from it
  // with "/" after a folder's; the files of the index of dates taken
  // (".taken...", gallery/taken_index.h) left out, being that index's own.
  std::set<std::string> Tree(std::string_view relative) const {
    namespace fs = std::filesystem;
    const fs::path top = dir().Path(relative);
    std::set<std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(top)) {
      if (entry.path().filename().string().starts_with(".taken")) continue;
      const std::string path = entry.path().lexically_relative(top).string();
      entries.insert(entry.is_directory() && !entry.is_symlink() ? path + "/" : path);
    }
    return entries;
  }

  int64_t ModifiedNs(std::string_view relative) const {
    struct stat info;
    EXPECT_EQ(::lstat(dir().Path(relative).c_str(), &info), 0) << relative;
    return TimeNs(info.st_mtim);
  }
};

TEST_F(MakeThumbnailsTest, MakesWhatIsMissingOrStaleInEveryAlbumAndLeavesTheRest) {
  const std::string unavailable = PictureTestsUnavailable();
  if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  InstallPictureProgram();
  dir().MakeDir("pics/alps");
  dir().MakeDir("pics/locked");
  ASSERT_TRUE(MakePicture(dir().Path("pics/a.jpg"), 400, 300));
  ASSERT_TRUE(MakePicture(dir().Path("tall.jpg"), 300, 400));
  // Stored 300 x 400, shown turned a quarter (orientation 6): 400 x 300.
  dir().Write("pics/turned.jpg", WithExifOrientation(Contents("tall.jpg"), 6));
  ASSERT_TRUE(MakePicture(dir().Path("pics/fresh.jpg"), 400, 300));
  ASSERT_TRUE(MakePicture(dir().Path("pics/stale.jpg"), 400, 300));
  dir().Write("pics/broken.jpg", "not a picture at all\n");
  ASSERT_TRUE(MakePicture(dir().Path("pics/alps/b.png"), 90, 300));
  ASSERT_TRUE(MakePicture(dir().Path("pics/locked/c.jpg"), 400, 300));
  // Kept by hand and newer than its picture: left. Older: made again.
  dir().Write("pics/thumbnails/fresh.jpg", "made by hand");
  dir().Write("pics/thumbnails/stale.jpg", "old");
  SetFileTime(dir().Path("pics/fresh.jpg"), 1'000'000'000);
  SetFileTime(dir().Path("pics/thumbnails/fresh.jpg"), 1'500'000'000);
  SetFileTime(dir().Path("pics/stale.jpg"), 1'000'000'000);
  SetFileTime(dir().Path("pics/thumbnails/stale.jpg"), 500'000'000);
  const int64_t fresh_time = ModifiedNs("pics/thumbnails/fresh.jpg");
  // Empty, though newer: what a crash between the write and the rename
  // leaves. Made again.
  dir().Write("pics/thumbnails/2x/fresh.jpg", "");
  SetFileTime(dir().Path("pics/thumbnails/2x/fresh.jpg"), 1'500'000'000);
  // A link where a made picture goes is replaced, never written through;
  // a store folder that is a link is never written into.
  dir().Write("outside.png", "not to be written");
  dir().MakeDir("pics/alps/thumbnails/2x");
  ASSERT_EQ(::symlink(dir().Path("outside.png").c_str(),
                      dir().Path("pics/alps/thumbnails/2x/b.png").c_str()), 0);
  dir().MakeDir("elsewhere");
  ASSERT_EQ(::symlink(dir().Path("elsewhere").c_str(),
                      dir().Path("pics/locked/thumbnails").c_str()), 0);

  const BoundedResult result = MakeThumbnails();
  std::vector<std::string> lines = LinesOf(result.output);
  ASSERT_FALSE(lines.empty());
  const std::string last = lines.back();
  lines.pop_back();
  // Each line comes as its picture is done, in whichever order the
  // program's threads finish them.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "broken.jpg: cannot be read: VipsForeignLoad: buffer is not in a "
                       "known format",
                       "locked/thumbnails/2x: cannot be written: thumbnails is a symbolic "
                       "link, which is never written through",
                       "locked/thumbnails: cannot be written: thumbnails is a symbolic "
                       "link, which is never written through",
                   }));
  EXPECT_EQ(last, "gallery.cgi --make-thumbnails: 9 made, 1 already current, 4 not made");
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.errors, "");

  const struct {
    std::string_view kept;
    Header made;
  } made[] = {
      {"pics/thumbnails/a.jpg", {"jpeg", {80, 60}}},
      {"pics/thumbnails/2x/a.jpg", {"jpeg", {160, 120}}},
      // Upright by its EXIF orientation.
      {"pics/thumbnails/turned.jpg", {"jpeg", {80, 60}}},
      {"pics/thumbnails/2x/turned.jpg", {"jpeg", {160, 120}}},
      {"pics/thumbnails/stale.jpg", {"jpeg", {80, 60}}},
      {"pics/thumbnails/2x/stale.jpg", {"jpeg", {160, 120}}},
      {"pics/thumbnails/2x/fresh.jpg", {"jpeg", {160, 120}}},
      {"pics/alps/thumbnails/b.png", {"png", {18, 60}}},
      {"pics/alps/thumbnails/2x/b.png", {"png", {36, 120}}},
  };
  for (const auto& m : made) {
    EXPECT_EQ(HeaderOf(m.kept), std::optional<Header>(m.made)) << m.kept;
    EXPECT_TRUE(IsRegularFile(dir().Path(m.kept))) << m.kept;
  }
  // Each thumbnail made recorded its picture's date taken (none of these
  // has one), as the single mode does; a thumbnail left records nothing.
  const std::string taken = Contents("pics/thumbnails/.taken");
  for (const char* name : {"a.jpg", "turned.jpg", "stale.jpg"}) {
    EXPECT_NE(taken.find(std::string(" none ") + name + "\n"), std::string::npos) << name;
  }
  EXPECT_EQ(taken.find("fresh.jpg"), std::string::npos);
  EXPECT_NE(Contents("pics/alps/thumbnails/.taken").find(" none b.png\n"), std::string::npos);
  EXPECT_EQ(Contents("pics/thumbnails/fresh.jpg"), "made by hand");
  EXPECT_EQ(ModifiedNs("pics/thumbnails/fresh.jpg"), fresh_time);
  EXPECT_EQ(Contents("outside.png"), "not to be written");
  struct stat link;
  ASSERT_EQ(::lstat(dir().Path("pics/alps/thumbnails/2x/b.png").c_str(), &link), 0);
  EXPECT_TRUE(S_ISREG(link.st_mode));
  EXPECT_FALSE(IsFolder(dir().Path("elsewhere/2x")));
  EXPECT_FALSE(IsRegularFile(dir().Path("elsewhere/c.jpg")));
}

// The folders made for are those the list pages reach: with Albums=1 every
// album but a hidden or thumbnails folder, each real folder once however
// many links lead to it (one leading back up is no loop), an album that is
// a link leading outside the picture folder in the folder it leads to, as
// a visitor's request would; without it the picture folder alone. A made
// picture as old as its picture counts as current.
TEST_F(MakeThumbnailsTest, MakesForTheAlbumsTheListReachesEachOnce) {
  const std::string unavailable = PictureTestsUnavailable();
  if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  InstallPictureProgram();
  for (const char* folder : {"pics/al/b", "pics/al/.cache", "pics/thumbnails/old", "pics/.hidden",
                             "pics/Thumbnails", "elsewhere"}) {
    dir().MakeDir(folder);
  }
  ASSERT_TRUE(MakePicture(dir().Path("pics/p.jpg"), 400, 300));
  ASSERT_TRUE(MakePicture(dir().Path("r.png"), 400, 300));
  for (const char* copy : {"pics/al/q.jpg", "pics/al/.cache/u.jpg", "pics/thumbnails/old/s.jpg",
                           "pics/.hidden/t.jpg", "pics/Thumbnails/v.jpg", "elsewhere/e.jpg"}) {
    dir().Write(copy, Contents("pics/p.jpg"));
  }
  dir().Write("pics/al/b/r.png", Contents("r.png"));
  ASSERT_EQ(::symlink("../..", dir().Path("pics/al/b/up").c_str()), 0);
  ASSERT_EQ(::symlink("al", dir().Path("pics/link").c_str()), 0);
  ASSERT_EQ(::symlink(dir().Path("elsewhere").c_str(), dir().Path("pics/away").c_str()), 0);
  const std::set<std::string> before = Tree("pics");
  const std::set<std::string> top = {"thumbnails/p.jpg", "thumbnails/2x/",
                                     "thumbnails/2x/p.jpg"};

  WriteSettings(dir(), 4, 2, Site(), "Albums=0\nPicTypes=jpg,png\n");
  BoundedResult result = MakeThumbnails();
  EXPECT_EQ(result.output, "gallery.cgi --make-thumbnails: 2 made, 0 already current, 0 not made\n");
  EXPECT_EQ(result.exit_status, 0);
  std::set<std::string> expected = before;
  expected.insert(top.begin(), top.end());
  EXPECT_EQ(Tree("pics"), expected);

  SetFileTime(dir().Path("pics/p.jpg"), 1'600'000'000);
  SetFileTime(dir().Path("pics/thumbnails/p.jpg"), 1'600'000'000);
  WriteSettings(dir(), 4, 2, Site(), "Albums=1\nPicTypes=jpg,png\n");
  result = MakeThumbnails();
  // The 2x thumbnail of p.jpg, newer than its picture, is current too.
  EXPECT_EQ(result.output, "gallery.cgi --make-thumbnails: 8 made, 2 already current, 0 not made\n");
  EXPECT_EQ(result.exit_status, 0);
  const std::pair<std::string, std::string> albums[] = {
      {"al/", "q.jpg"}, {"al/b/", "r.png"}, {"Thumbnails/", "v.jpg"}};
  for (const auto& [album, name] : albums) {
    for (const std::string& made : std::vector<std::string>{
             "thumbnails/", "thumbnails/" + name, "thumbnails/2x/", "thumbnails/2x/" + name}) {
      expected.insert(album + made);
    }
  }
  EXPECT_EQ(Tree("pics"), expected);
  EXPECT_EQ(HeaderOf("pics/al/b/thumbnails/r.png"), std::optional<Header>({"png", {80, 60}}));
  EXPECT_EQ(Tree("elsewhere"),
            (std::set<std::string>{"e.jpg", "thumbnails/", "thumbnails/e.jpg", "thumbnails/2x/",
                                   "thumbnails/2x/e.jpg"}));
}

// A name is whoever uploaded it's choice: its control bytes are shown
// escaped, so that a name can neither forge a line of the report nor send
// a terminal (root's, perhaps) an escape sequence.
TEST_F(MakeThumbnailsTest, ANameIsReportedOnOneLineWithoutControlBytes) {
  const std::string unavailable = PictureTestsUnavailable();
  if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  InstallPictureProgram();
  dir().Write("pics/x\n\x1b[2Jy.jpg", "not a picture at all\n");
  const BoundedResult result = MakeThumbnails();
  EXPECT_EQ(result.output,
            "x\\x0A\\x1B[2Jy.jpg: cannot be read: VipsForeignLoad: buffer is not in a known "
            "format\n"
            "gallery.cgi --make-thumbnails: 0 made, 0 already current, 2 not made\n");
  EXPECT_EQ(result.exit_status, 1);
}

TEST_F(MakeThumbnailsTest, RunTwiceMakesNothingTheSecondTime) {
  const std::string unavailable = PictureTestsUnavailable();
  if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  InstallPictureProgram();
  dir().MakeDir("pics/alps/2024");
  ASSERT_TRUE(MakePicture(dir().Path("pics/a.jpg"), 400, 300));
  ASSERT_TRUE(MakePicture(dir().Path("pics/alps/2024/b.jpg"), 300, 400));
  const BoundedResult first = MakeThumbnails();
  EXPECT_EQ(first.output, "gallery.cgi --make-thumbnails: 4 made, 0 already current, 0 not made\n");
  EXPECT_EQ(first.exit_status, 0);
  const int64_t made_at = ModifiedNs("pics/alps/2024/thumbnails/2x/b.jpg");
  EXPECT_EQ(HeaderOf("pics/alps/2024/thumbnails/2x/b.jpg"),
            std::optional<Header>({"jpeg", {90, 120}}));
  const BoundedResult second = MakeThumbnails();
  EXPECT_EQ(second.output,
            "gallery.cgi --make-thumbnails: 0 made, 4 already current, 0 not made\n");
  EXPECT_EQ(second.exit_status, 0);
  EXPECT_EQ(ModifiedNs("pics/alps/2024/thumbnails/2x/b.jpg"), made_at);
}

// Albums that are links are made for as the list shows them: the owner's
// link to a folder elsewhere (which the list publishes) keeps them in that
// folder, and a link to an album inside, walked before the album itself,
// keeps them in the album's own folder, each real folder once.
TEST_F(MakeThumbnailsTest, AlbumsThatAreLinksKeepThemWhereTheListLooks) {
  const std::string unavailable = PictureTestsUnavailable();
  if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  InstallPictureProgram();
  dir().MakeDir("pics/alps");
  dir().MakeDir("elsewhere");
  ASSERT_TRUE(MakePicture(dir().Path("pics/alps/c.jpg"), 400, 300));
  ASSERT_TRUE(MakePicture(dir().Path("elsewhere/b.jpg"), 400, 300));
  ASSERT_EQ(::symlink(dir().Path("elsewhere").c_str(), dir().Path("pics/linked").c_str()), 0);
  ASSERT_EQ(::symlink("alps", dir().Path("pics/0-best").c_str()), 0);
  const BoundedResult first = MakeThumbnails();
  EXPECT_EQ(first.output, "gallery.cgi --make-thumbnails: 4 made, 0 already current, 0 not made\n");
  EXPECT_EQ(first.exit_status, 0);
  for (const char* kept : {"elsewhere/thumbnails/b.jpg", "pics/alps/thumbnails/c.jpg"}) {
    EXPECT_EQ(HeaderOf(kept), std::optional<Header>({"jpeg", {80, 60}})) << kept;
  }
  for (const char* kept : {"elsewhere/thumbnails/2x/b.jpg", "pics/alps/thumbnails/2x/c.jpg"}) {
    EXPECT_EQ(HeaderOf(kept), std::optional<Header>({"jpeg", {160, 120}})) << kept;
  }
  EXPECT_EQ(MakeThumbnails().output,
            "gallery.cgi --make-thumbnails: 0 made, 4 already current, 0 not made\n");
}

// Times .taken was renamed into `watch`'s folder, as `watch` (an
// inotify descriptor watching IN_MOVED_TO) saw them.
size_t IndexWrites(int watch) {
  size_t writes = 0;
  alignas(inotify_event) char buffer[64 * 1024];
  for (ssize_t n; (n = ::read(watch, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      if (event->len > 0 && std::string_view(event->name) == ".taken") ++writes;
      at += sizeof(inotify_event) + event->len;
    }
  }
  return writes;
}

// A folder's dates taken are gathered and its index written once by each
// of the program's workers (one a processor), not once a photo, which
// for n photos wrote the index n times, O(n²) bytes in all. Written under
// its lock, the index keeps what another writer put in it (the thumbnail
// action's other.jpg); a folder whose index cannot be written is one line
// and status 1, its thumbnails made all the same.
TEST_F(MakeThumbnailsTest, WritesEachFoldersDatesTakenOnceAWorker) {
  const std::string unavailable = PictureTestsUnavailable();
  if (!unavailable.empty()) GTEST_SKIP() << unavailable;
  InstallPictureProgram();
  const long processors = std::max(::sysconf(_SC_NPROCESSORS_ONLN), 1L);
  const size_t photos = static_cast<size_t>(processors) + 3;
  dir().MakeDir("pics/alps");
  for (size_t i = 0; i < photos; ++i) {
    ASSERT_TRUE(MakePicture(dir().Path("pics/p" + std::to_string(i) + ".jpg"), 40, 30));
  }
  dir().Write("pics/thumbnails/.taken", "taken 1\n7 100 5 other.jpg\n");
  ASSERT_TRUE(MakePicture(dir().Path("pics/alps/b.jpg"), 40, 30));
  dir().MakeDir("pics/alps/thumbnails");
  ASSERT_EQ(::symlink(dir().Path("elsewhere").c_str(),
                      dir().Path("pics/alps/thumbnails/.taken.lock").c_str()), 0);
  const FileDescriptor watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  ASSERT_TRUE(watch.valid());
  ASSERT_GE(::inotify_add_watch(watch.get(), dir().Path("pics/thumbnails").c_str(), IN_MOVED_TO),
            0);

  const BoundedResult result = MakeThumbnails();
  EXPECT_EQ(result.output,
            "alps/thumbnails: dates taken not recorded: .taken.lock: Too many levels of "
            "symbolic links\ngallery.cgi --make-thumbnails: " + std::to_string(2 * photos + 2) +
                " made, 0 already current, 0 not made\n");
  EXPECT_EQ(result.exit_status, 1);
  const size_t writes = IndexWrites(watch.get());
  EXPECT_GE(writes, 1u);
  EXPECT_LE(writes, static_cast<size_t>(processors));
  const std::string taken = Contents("pics/thumbnails/.taken");
  EXPECT_NE(taken.find("7 100 5 other.jpg\n"), std::string::npos);
  for (size_t i = 0; i < photos; ++i) {
    const std::string name = "p" + std::to_string(i) + ".jpg";
    EXPECT_NE(taken.find(" none " + name + "\n"), std::string::npos) << name;
  }
  EXPECT_TRUE(IsRegularFile(dir().Path("pics/alps/thumbnails/b.jpg")));
  EXPECT_FALSE(IsRegularFile(dir().Path("pics/alps/thumbnails/.taken")));
}

TEST_F(MakeThumbnailsTest, WhatKeepsAnyFromBeingMadeIsOneLineAndStatus2) {
  dir().Write("pics/a.jpg", "a");
  const std::string ending = ": nothing made\n";
  // Without libvips the build has no picture program to install.
  BoundedResult result = MakeThumbnails();
  EXPECT_EQ(result.output, "gallery.cgi --make-thumbnails: the picture program " +
                               dir().Path("gallery-pictures") +
                               " is missing (No such file or directory; it is built only "
                               "with libvips-dev)" + ending);
  EXPECT_EQ(result.exit_status, 2);
  if (!PictureProgram().empty()) {
    InstallPictureProgram();
    ASSERT_EQ(::unlink(dir().Path("gallery.ini").c_str()), 0);
    result = MakeThumbnails();
    EXPECT_EQ(result.output, "gallery.cgi --make-thumbnails: the settings file " +
                                 dir().Path("gallery.ini") +
                                 " cannot be read: No such file or directory" + ending);
    EXPECT_EQ(result.exit_status, 2);
    dir().Write("gallery.ini", "PicFilePath=" + dir().Path("none") + "\n");
    result = MakeThumbnails();
    EXPECT_EQ(result.output, "gallery.cgi --make-thumbnails: the picture folder " +
                                 dir().Path("none") + " is not a folder" + ending);
    EXPECT_EQ(result.exit_status, 2);
  }
  EXPECT_FALSE(IsFolder(dir().Path("pics/thumbnails")));
}

// Apache passes a query string without "=" as arguments: a request of
// "?--make-thumbnails" gets its page and makes nothing.
TEST_F(MakeThumbnailsTest, ARequestWithTheArgumentGetsItsPage) {
  dir().Write("picturetemplate.html", "page");
  dir().Write("pics/a.jpg", "a");
  Env request = Request("", "--make-thumbnails");
  request["GATEWAY_INTERFACE"] = "CGI/1.1";
  const BoundedResult result = cgi_.Run(request, {}, SIZE_MAX, {"--make-thumbnails"});
  EXPECT_EQ(result.output, cgi_.Run(request).output);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_FALSE(IsFolder(dir().Path("pics/thumbnails")));
}

}  // namespace
}  // namespace gallery::testing
