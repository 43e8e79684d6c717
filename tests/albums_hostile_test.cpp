// Albums against what a visitor or an odd picture folder can throw at them,
// through the built program, byte for byte: an album name that needs every
// escape (in the page bar's unquoted address too), linked albums that leave
// the picture folder or loop back into it, an album nobody may read, album
// paths of thousands of segments, albums nested 300 deep, and the
// same folder without Albums=1.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "gallery/banner.h"
#include "tests/support/cgi_fixture.h"
#include "tests/support/expected_pages.h"

namespace gallery::testing {
namespace {

constexpr char kNoThumbnails[] = "<p>No images found</p>";

// Every byte the address escapes treat apart: a space (which ends an
// unquoted attribute), the HTML specials, the quote that ends a
// single-quoted one, "=" and "`", the URL's own "%", "#", "?", a
// backslash, a control byte and UTF-8.
const std::string kOdd = "a b\"<>&'=`%#?\\\x01\xC3\xA9";

std::string Repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// pics/
//   a.jpg
//   <kOdd>/  p1.jpg (thumbnail), p2.jpg
//   out      -> ../outside (o.jpg), a linked album outside the folder
//   loop     -> .  (the picture folder again)
//   dangling -> missing
//   alink    -> a.jpg  (a link to a file, named like no picture)
class HostileAlbumsTest : public CgiTest {
 protected:
  void SetUp() override {
    dir().Write("pics/a.jpg", "picture");
    dir().Write("pics/" + kOdd + "/p1.jpg", "picture");
    dir().Write("pics/" + kOdd + "/p2.jpg", "picture");
    dir().Write("pics/" + kOdd + "/thumbnails/p1.jpg", "thumbnail");
    dir().Write("outside/o.jpg", "picture");
    namespace fs = std::filesystem;
    fs::create_directory_symlink(dir().Path("outside"), dir().Path("pics/out"));
    fs::create_directory_symlink(".", dir().Path("pics/loop"));
    fs::create_directory_symlink("missing", dir().Path("pics/dangling"));
    fs::create_symlink("a.jpg", dir().Path("pics/alink"));
    dir().Write("listtemplate.html", "<#albumpath>|<#albums>|<#thumbnails>");
  }
  void Settings(std::string_view first_lines) { WriteSettings(dir(), 10, 2, Site(), first_lines); }

  // The list template's answer: the trail of `album` (empty for the top),
  // its albums' figures and the figures of `pictures` on page 1.
  static std::string ListPage(const std::string& album, const std::string& albums,
                              const std::vector<Listed>& pictures) {
    const Site site = InAlbum(album);
    std::string figures;
    for (const Listed& picture : pictures) figures += Figure(site, picture, 1);
    if (pictures.empty()) figures = kNoThumbnails;
    return OkPage(AlbumTrailNav(Site(), album, true) + "|" + albums + "|" + figures);
  }
  static std::string NothingListed() { return OkPage(std::string("||") + kNoThumbnails); }

  // The albums of the picture folder, reached through `path` ("" for the
  // top, else the path and "/").
  static std::string TopAlbums(const std::string& path) {
    const Site site;
    return AlbumFigure(site, path + kOdd, "p1.jpg", true) +
           AlbumFigure(site, path + "loop", "a.jpg") + AlbumFigure(site, path + "out", "o.jpg");
  }
};

TEST_F(HostileAlbumsTest, AnAlbumNameIsEscapedInEveryAddressAndText) {
  dir().Write("listtemplate.html",
              "<#albumpath>|<#filelist>|<#pagebar>|<#thumbnails>|<#prevpage>|<#nextpage>");
  dir().Write("picturetemplate.html", "<#name>|<#picture>|<#mainlist>|<#prev>|<#next>|<#albumpath>");
  WriteSettings(dir(), 1, 2, Site(), "Albums=1\n");
  const Site album = InAlbum(kOdd);
  const std::vector<Listed> pictures = {{"p1.jpg", true}, {"p2.jpg"}};
  // Two pages, so that the classic page bar writes the album into its
  // unquoted address.
  struct Case {
    std::string path, query;
    int page;
  };
  for (const Case& c : std::vector<Case>{{"/list/" + kOdd, "", 1}, {"/page/" + kOdd, "p=2", 2}}) {
    const std::string expected =
        AlbumTrailNav(Site(), kOdd, true) + "|" + Banner() + ListTable(album, pictures, 1, 2, c.page) +
        "|" + PageBarNav(album, c.page, 2) + "|" +
        Figure(album, pictures[static_cast<size_t>(c.page - 1)], c.page) + "|" +
        (c.page > 1 ? ListPageAddress(album, c.page - 1) : "") + "|" +
        (c.page < 2 ? ListPageAddress(album, c.page + 1) : "");
    EXPECT_EQ(Run(Request(c.path, c.query)), OkPage(expected)) << c.query;
  }
  const std::string picture = "/" + kOdd + "/p2.jpg";
  EXPECT_EQ(Run(Request(picture, "p=2")),
            OkPage("p2.jpg|" + Banner() + PictureElement(Site(), picture) + "|" +
                   WayBack(album, 2) + "|" + PicturePageAddress(album, "p1.jpg", 1) + "||" +
                   AlbumTrailNav(Site(), kOdd, false)));
}

TEST_F(HostileAlbumsTest, LinkedAlbumsAreFollowedAndALoopGoesOnlyAsDeepAsAsked) {
  Settings("Albums=1\n");
  const std::vector<Listed> top = {{"a.jpg"}};
  struct Case {
    std::string path;
    std::string expected;
  };
  const std::vector<Case> cases = {
      // Neither a broken link nor a link to a file is an album.
      {"/list", ListPage("", TopAlbums(""), top)},
      {"/list/out", ListPage("out", "", {{"o.jpg"}})},
      {"/list/loop", ListPage("loop", TopAlbums("loop/"), top)},
      {"/list/loop/loop/loop", ListPage("loop/loop/loop", TopAlbums("loop/loop/loop/"), top)},
      {"/list/dangling", NothingListed()},
      {"/list/alink", NothingListed()},
      {"/list/out/o.jpg", NothingListed()},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(Request(c.path)), c.expected) << c.path;
}

TEST_F(HostileAlbumsTest, AnAlbumNobodyMayReadShowsNoPictures) {
  cgi_.RunWithoutRootPrivileges();
  Settings("Albums=1\n");
  dir().Write("pics/locked/x.jpg", "picture");
  ASSERT_EQ(::chmod(dir().Path("pics/locked").c_str(), 0), 0);
  const Site site;
  const std::string albums = AlbumFigure(site, kOdd, "p1.jpg", true) +
                             AlbumFigure(site, "locked", "") + AlbumFigure(site, "loop", "a.jpg") +
                             AlbumFigure(site, "out", "o.jpg");
  EXPECT_EQ(Run(Request("/list")), ListPage("", albums, {{"a.jpg"}}));
  EXPECT_EQ(Run(Request("/list/locked")), ListPage("locked", "", {}));
  ASSERT_EQ(::chmod(dir().Path("pics/locked").c_str(), 0755), 0);
}

TEST_F(HostileAlbumsTest, AlbumPathsOfThousandsOfSegmentsAndOddBytes) {
  Settings("Albums=1\n");
  struct Case {
    std::string path;
    std::string expected;
  };
  const std::string out = ListPage("out", "", {{"o.jpg"}});
  const std::string top = ListPage("", TopAlbums(""), {{"a.jpg"}});
  const std::vector<Case> cases = {
      {"/list/" + Repeated("./", 5000) + "out", out},
      {"/page/" + Repeated("out/../", 3000) + "out//", out},
      {"/list/" + Repeated("loop/../", 3000), top},
      // Longer than any path the system takes.
      {"/list/" + Repeated("loop/", 2000), NothingListed()},
      {"/list/" + Repeated("x/", 3000), NothingListed()},
      {"/list/" + Repeated("../", 3000), NothingListed()},
      {"/list/out/" + Repeated("../", 2) + "pics", NothingListed()},
      {"/list/\x01", NothingListed()},
      {"/list/\xFF", NothingListed()},
      {"/list/ ", NothingListed()},
      {"/list/out\\..", NothingListed()},
      {"/list/" + kOdd + "/thumbnails", NothingListed()},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(Request(c.path)), c.expected) << c.path.substr(0, 40);
  }
}

// Albums nested 300 deep: a trail of more than 16 albums shows the
// first 4 and the last 12, so that its bytes grow with the depth and not
// with its square (each link holds its album's whole path), on list pages
// and on picture pages alike. 16 albums still show whole.
TEST_F(HostileAlbumsTest, ADeepTrailShowsItsFirstAndLastAlbumsOnly) {
  Settings("Albums=1\n");
  dir().Write("picturetemplate.html", "<#albumpath>");
  const auto album_at = [](size_t depth) {
    std::string path = "d";
    for (size_t i = 1; i < depth; ++i) path += "/d";
    return path;
  };
  dir().MakeDir("pics/" + album_at(300));
  for (const size_t depth : {size_t{16}, size_t{17}, size_t{300}}) {
    dir().Write("pics/" + album_at(depth) + "/x.jpg", "");
  }
  struct Case {
    size_t depth;
    std::string cover;  // of the album below it
  };
  for (const Case& c : std::vector<Case>{{15, "x.jpg"}, {16, "x.jpg"}, {17, ""}, {300, ""}}) {
    const std::string album = album_at(c.depth);
    const std::string below =
        c.depth < 300 ? AlbumFigure(Site(), album + "/d", c.cover) : std::string();
    const std::vector<Listed> pictures =
        c.depth == 15 ? std::vector<Listed>{} : std::vector<Listed>{{"x.jpg"}};
    EXPECT_EQ(Run(Request("/list/" + album)), ListPage(album, below, pictures)) << c.depth;
    if (!pictures.empty()) {
      EXPECT_EQ(Run(Request("/" + album + "/x.jpg")),
                OkPage(AlbumTrailNav(Site(), album, false)))
          << c.depth;
    }
  }
  // Sixteen links, the longest of which holds the whole path.
  const std::string deepest = Run(Request("/" + album_at(300) + "/x.jpg"));
  EXPECT_LT(deepest.size(), 17 * (AlbumAddress(Site(), album_at(300)).size() + 20));
}

TEST_F(HostileAlbumsTest, WithoutAlbumsTheSameFolderGivesTheClassicPages) {
  Settings("");
  dir().Write("picturetemplate.html", "<#name>|<#picture>|<#mainlist>|<#albumpath>");
  const Site site;
  EXPECT_EQ(Run(Request("/list")), OkPage("||" + Figure(site, {"a.jpg"}, 1)));
  for (const std::string path : {"/list/", "/page/", "/list/out", "/PAGE/out/"}) {
    EXPECT_EQ(Run(Request(path)),
              OkPage("|" + Banner() + kInvalidPicture + "|" + WayBack(site, 0) + "|"))
        << path;
  }
  // A picture in a sub-folder is shown by its path, and leads to the top.
  for (const std::string& path : std::vector<std::string>{"/out/o.jpg", "/loop/a.jpg", "/" + kOdd + "/p2.jpg"}) {
    EXPECT_EQ(Run(Request(path)), OkPage(Html(path.substr(1)) + "|" + Banner() +
                                         PictureElement(site, path) + "|" + WayBack(site, 0) +
                                         "|"))
        << path;
  }
}

}  // namespace
}  // namespace gallery::testing
