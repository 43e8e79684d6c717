// The list settings through the built program, byte for byte: albums
// (Albums=1, their cards paged by AlbumsPage=), the picture suffixes
// (PicTypes=) and the list order (Order=), and that a settings file without
// them gives the classic pages; and which folders a page of cards reads.
#include <gtest/gtest.h>


#include <filesystem>
#include <string>
#include <vector>

#include "app/cgi_request.h"
#include "gallery/Zorvane_main.h"
#include "gallery/albums.h"
#include "gallery/banner.h"
#include "gallery/list_rules.h"
#include "tests/support/cgi_fixture.h"
#include "tests/support/expected_pages.h"
#include "tests/support/file_times.h"
#include "tests/support/fake_request_source.h"
#include "tests/support/file_times.h"

namespace gallery::testing {
namespace {

constexpr char kNoThumbnails[] = "<p>No images found</p>";

constexpr char kListTemplate[] =
    "<#albumpath>|<#albums>|<#count>|<#filelist>|<#pagebar>|<#thumbnails>|<#prevpage>|"
    "<#nextpage>";
constexpr char kPictureTemplate[] =
    "<#name>|<#picture>|<#mainlist>|<#prev>|<#next>|<#index>|<#count>|<#albumpath>";

// The list template's answer for `site` (its album) showing `page` of
// `pictures` (in list order, ImagesPage 1 and PicsRow 2, so that each
// picture is a page), with `albums` and `trail` as the album tags give them.
std::string ListAnswer(const Site& site, const std::vector<Listed>& pictures, int page,
                       const std::string& albums, const std::string& trail) {
  const int count = static_cast<int>(pictures.size());
  std::string out = trail + "|" + albums + "|" + std::to_string(count) + "|" + Banner() +
                    ListTable(site, pictures, 1, 2, page) + "|";
  if (count == 0) return OkPage(out + "|" + kNoThumbnails + "||");
  out += PageBarNav(site, page, count) + "|" + Figure(site, pictures[static_cast<size_t>(page - 1)], page) + "|";
  if (page > 1) out += ListPageAddress(site, page - 1);
  out += "|";
  if (page < count) out += ListPageAddress(site, page + 1);
  return OkPage(out);
}

// The answer of a list page that shows nothing: an album that cannot be.
std::string NothingListed(const Site& site) {
  return ListAnswer(site, {}, 1, "", "");
}

// pics/
//   a.jpg (thumbnail), b.gif
//   2024/  c.jpg (thumbnail), "d&e f.jpg", thumbnails/, .hidden/
//     alps/  g.jpg (thumbnail), h.jpg
//   "a&b #c"/  k.jpg
//   empty/
//   fold.jpg/  x.jpg       (a folder named like a picture)
class AlbumsTest : public CgiTest {
 protected:
  void SetUp() override {
    dir().Write("listtemplate.html", kListTemplate);
    dir().Write("picturetemplate.html", kPictureTemplate);
    for (const char* picture : {"a.jpg", "b.gif", "2024/c.jpg", "2024/d&e f.jpg",
                                "2024/alps/g.jpg", "2024/alps/h.jpg", "a&b #c/k.jpg",
                                "fold.jpg/x.jpg", "2024/.hidden/y.jpg",
                                "2024/thumbnails/sub/z.jpg"}) {
      dir().Write(std::string("pics/") + picture, "picture");
    }
    for (const char* thumbnail :
         {"thumbnails/a.jpg", "2024/thumbnails/c.jpg", "2024/alps/thumbnails/g.jpg"}) {
      dir().Write(std::string("pics/") + thumbnail, "thumbnail");
    }
    dir().MakeDir("pics/empty");
  }
  void Settings(std::string_view first_lines) { WriteSettings(dir(), 1, 2, Site(), first_lines); }

  const std::vector<Listed> top_ = {{"a.jpg", true}, {"b.gif"}};
  const std::vector<Listed> in_2024_ = {{"c.jpg", true}, {"d&e f.jpg"}};
  const std::vector<Listed> in_alps_ = {{"g.jpg", true}, {"h.jpg"}};
};

TEST_F(AlbumsTest, ListPagesShowEachAlbumWithItsOwnPicturesAndAddresses) {
  Settings("Albums=1\n");
  const Site site;
  const std::string top_albums = AlbumFigure(site, "2024", "c.jpg", true) +
                                 AlbumFigure(site, "a&b #c", "k.jpg") +
                                 AlbumFigure(site, "empty", "") +
                                 AlbumFigure(site, "fold.jpg", "x.jpg");
  const std::string alps_cover = AlbumFigure(site, "2024/alps", "g.jpg", true);
  struct Case {
    std::string path, query;
    Site site;
    std::vector<Listed> pictures;
    int page;
    std::string albums;
  };
  const std::vector<Case> cases = {
      {"/list", "", site, top_, 1, top_albums},
      {"/page", "p=2", site, top_, 2, top_albums},
      {"/list/", "", site, top_, 1, top_albums},
      {"/list/2024", "", InAlbum("2024"), in_2024_, 1, alps_cover},
      {"/page/2024", "p=2", InAlbum("2024"), in_2024_, 2, alps_cover},
      {"/page/2024", "p=9", InAlbum("2024"), in_2024_, 2, alps_cover},
      {"/list/2024/alps", "", InAlbum("2024/alps"), in_alps_, 1, ""},
      {"/PAGE/2024/alps", "p=2", InAlbum("2024/alps"), in_alps_, 2, ""},
      // Written otherwise, the same album: its links are written plainly.
      {"/List/./2024//alps/", "", InAlbum("2024/alps"), in_alps_, 1, ""},
      {"/list/2024/alps/../../2024/alps", "", InAlbum("2024/alps"), in_alps_, 1, ""},
      // A name that needs escaping in text, in quoted and in bare URLs.
      {"/list/a&b #c", "", InAlbum("a&b #c"), {{"k.jpg"}}, 1, ""},
      {"/list/fold.jpg", "", InAlbum("fold.jpg"), {{"x.jpg"}}, 1, ""},
      {"/list/empty", "", InAlbum("empty"), {}, 1, ""},
  };
  for (const Case& c : cases) {
    const std::string trail = AlbumTrailNav(site, c.site.album, true);
    const std::string expected =
        c.pictures.empty() ? OkPage(trail + "||0|" + Banner() + kNoImagesRow + "||" +
                                    kNoThumbnails + "||")
                           : ListAnswer(c.site, c.pictures, c.page, c.albums, trail);
    EXPECT_EQ(Run(Request(c.path, c.query)), expected) << c.path << "?" << c.query;
  }
}

// Thumbnails=make: a picture whose thumbnail is missing or older than the
// picture is shown through the thumbnail action, in every kind of cell;
// any other value keeps today's pages.
TEST_F(AlbumsTest, WithThumbnailsMakeAMissingOrOlderThumbnailIsShownThroughTheAction) {
  // g.jpg was changed after its thumbnail was made; c.jpg's thumbnail is
  // as old as its picture, which keeps it.
  SetFileTime(dir().Path("pics/2024/alps/g.jpg"), 1'700'000'100);
  SetFileTime(dir().Path("pics/2024/alps/thumbnails/g.jpg"), 1'700'000'000);
  SetFileTime(dir().Path("pics/2024/c.jpg"), 1'700'000'000);
  SetFileTime(dir().Path("pics/2024/thumbnails/c.jpg"), 1'700'000'000);
  const Site site;
  struct Case {
    std::string settings, path;
    Site site;
    std::vector<Listed> pictures;
    std::string albums;
  };
  // With the line, the later tags' cells offer the 2x thumbnail too, here
  // always through its action (no "thumbnails/2x" folder).
  constexpr TwoX kAction = TwoX::kAction;
  const std::vector<Case> cases = {
      {"Thumbnails=make\n", "/list", site,
       {{"a.jpg", true, false, kAction}, {"b.gif", false, true, kAction}},
       AlbumFigure(site, "2024", "c.jpg", true, false, kAction) +
           AlbumFigure(site, "a&b #c", "k.jpg", false, true, kAction) +
           AlbumFigure(site, "empty", "") +
           AlbumFigure(site, "fold.jpg", "x.jpg", false, true, kAction)},
      {"thumbnails=MAKE\n", "/list/2024/alps", InAlbum("2024/alps"),
       {{"g.jpg", true, true, kAction}, {"h.jpg", false, true, kAction}}, ""},
      // Names and albums that need escaping, in the action's address too.
      {"Thumbnails=make\n", "/list/2024", InAlbum("2024"),
       {{"c.jpg", true, false, kAction}, {"d&e f.jpg", false, true, kAction}},
       AlbumFigure(site, "2024/alps", "g.jpg", true, true, kAction)},
      {"Thumbnails=make\n", "/list/a&b #c", InAlbum("a&b #c"),
       {{"k.jpg", false, true, kAction}}, ""},
      // Not "make": thumbnails are only read, as without the line.
      {"Thumbnails=made\n", "/list/2024/alps", InAlbum("2024/alps"), in_alps_, ""},
      {"Thumbnails= make\n", "/list", site, top_,
       AlbumFigure(site, "2024", "c.jpg", true) + AlbumFigure(site, "a&b #c", "k.jpg") +
           AlbumFigure(site, "empty", "") + AlbumFigure(site, "fold.jpg", "x.jpg")},
  };
  for (const Case& c : cases) {
    Settings("Albums=1\n" + c.settings);
    EXPECT_EQ(Run(Request(c.path)),
              ListAnswer(c.site, c.pictures, 1, c.albums, AlbumTrailNav(site, c.site.album, true)))
        << c.settings << c.path;
  }
}

// Thumbnails=make: the later tags' cells offer the 2x thumbnail for dense
// screens, its file when one is there, regular and no older than the
// picture, else its action; the classic table never changes.
TEST_F(AlbumsTest, WithThumbnailsMakeCellsOfferThe2xThumbnailInASrcset) {
  SetFileTime(dir().Path("pics/a.jpg"), 1'700'000'000);
  SetFileTime(dir().Path("pics/thumbnails/a.jpg"), 1'700'000'000);
  SetFileTime(dir().Path("pics/2024/c.jpg"), 1'700'000'000);
  SetFileTime(dir().Path("pics/2024/thumbnails/c.jpg"), 1'700'000'000);
  // As old as its picture: kept.
  dir().Write("pics/thumbnails/2x/a.jpg", "2x");
  SetFileTime(dir().Path("pics/thumbnails/2x/a.jpg"), 1'700'000'000);
  // Older than its picture: made again.
  dir().Write("pics/2024/thumbnails/2x/d&e f.jpg", "2x");
  SetFileTime(dir().Path("pics/2024/thumbnails/2x/d&e f.jpg"), 1'600'000'000);
  // No regular file: made.
  dir().MakeDir("pics/thumbnails/2x/b.gif");
  // A cover's 2x thumbnail, in its own album, through a link to a file.
  dir().Write("pics/2024/thumbnails/2x/real", "2x");
  SetFileTime(dir().Path("pics/2024/thumbnails/2x/real"), 1'700'000'000);
  std::filesystem::create_symlink("real", dir().Path("pics/2024/thumbnails/2x/c.jpg"));
  Settings("Albums=1\nThumbnails=make\n");
  const Site site;
  const std::string top_albums = AlbumFigure(site, "2024", "c.jpg", true, false, TwoX::kFile) +
                                 AlbumFigure(site, "a&b #c", "k.jpg", false, true,
                                             TwoX::kAction) +
                                 AlbumFigure(site, "empty", "") +
                                 AlbumFigure(site, "fold.jpg", "x.jpg", false, true,
                                             TwoX::kAction);
  EXPECT_EQ(Run(Request("/list")),
            ListAnswer(site, {{"a.jpg", true, false, TwoX::kFile},
                              {"b.gif", false, true, TwoX::kAction}},
                       1, top_albums, ""));
  EXPECT_EQ(Run(Request("/page", "p=2")),
            ListAnswer(site, {{"a.jpg", true, false, TwoX::kFile},
                              {"b.gif", false, true, TwoX::kAction}},
                       2, top_albums, ""));
  EXPECT_EQ(Run(Request("/page/2024", "p=2")),
            ListAnswer(InAlbum("2024"),
                       {{"c.jpg", true, false, TwoX::kFile},
                        {"d&e f.jpg", false, true, TwoX::kAction}},
                       2, AlbumFigure(site, "2024/alps", "g.jpg", true, false, TwoX::kAction),
                       AlbumTrailNav(site, "2024", true)));
}

// A srcset candidate's address holds no blank, which would end it: a
// PicURLPath with one (the owner's text, written as it is in src) has it
// as %20 there.
TEST_F(AlbumsTest, ASrcsetCandidateCarriesNoBlank) {
  Site site;
  site.pictures_url = "/my pictures";
  WriteSettings(dir(), 1, 2, site, "Thumbnails=make\n");
  SetFileTime(dir().Path("pics/a.jpg"), 1'700'000'000);
  SetFileTime(dir().Path("pics/thumbnails/a.jpg"), 1'700'000'000);
  dir().Write("pics/thumbnails/2x/a.jpg", "2x");
  SetFileTime(dir().Path("pics/thumbnails/2x/a.jpg"), 1'700'000'000);
  const std::string answer = Run(Request("/list", "", site));
  const std::string figure = Figure(site, {"a.jpg", true, false, TwoX::kFile}, 1);
  EXPECT_NE(answer.find(figure), std::string::npos) << answer;
  EXPECT_NE(figure.find(" srcset=\"http://example.org:8080/my%20pictures/thumbnails/a.jpg 1x, "
                        "http://example.org:8080/my%20pictures/thumbnails/2x/a.jpg 2x\""),
            std::string::npos)
      << figure;
}

// <#preview> and <#previewurl>: with Thumbnails=make and a PreviewSize,
// the preview of a listed picture, its file when one is there no older
// than the picture, else its action; otherwise exactly <#image>'s and
// <#pictureurl>'s bytes.
TEST_F(AlbumsTest, ThePreviewTagsShowThePreviewOnlyWithPreviewsOn) {
  dir().Write("picturetemplate.html", "<#preview>|<#previewurl>|<#image>|<#pictureurl>");
  for (const char* picture : {"2024/c.jpg", "2024/d&e f.jpg"}) {
    SetFileTime(dir().Path(std::string("pics/") + picture), 1'700'000'000);
  }
  dir().Write("pics/2024/previews/c.jpg", "preview");
  SetFileTime(dir().Path("pics/2024/previews/c.jpg"), 1'700'000'000);
  dir().Write("pics/2024/previews/d&e f.jpg", "preview");
  SetFileTime(dir().Path("pics/2024/previews/d&e f.jpg"), 1'600'000'000);
  const Site site;
  // The preview's address for `path_info` in `album`: kept or the action.
  const auto preview = [&](const std::string& album, const std::string& name, bool kept) {
    return MadeAddress(InAlbum(album), name, "previews", "preview", kept);
  };
  const auto page = [&](const std::string& path_info, const std::string& address) {
    return OkPage(ImageElement(site, path_info, address) + "|" +
                  (address.empty() ? PictureAddress(site, path_info) : address) + "|" +
                  ImageElement(site, path_info) + "|" + PictureAddress(site, path_info));
  };
  const std::string on = "Albums=1\nThumbnails=make\nPreviewSize=1600\n";
  struct Case {
    std::string settings, path_info, expected;
  };
  const std::vector<Case> cases = {
      // Previews off: the picture itself, however the lines fall short.
      {"Albums=1\n", "/2024/c.jpg", page("/2024/c.jpg", "")},
      {"Albums=1\nThumbnails=make\n", "/2024/c.jpg", page("/2024/c.jpg", "")},
      {"Albums=1\nPreviewSize=1600\n", "/2024/c.jpg", page("/2024/c.jpg", "")},
      {"Albums=1\nThumbnails=make\nPreviewSize=0\n", "/a.jpg", page("/a.jpg", "")},
      // Previews on: none made yet, one kept, one older than its picture.
      {on, "/a.jpg", page("/a.jpg", preview("", "a.jpg", false))},
      {on, "/2024/c.jpg", page("/2024/c.jpg", preview("2024", "c.jpg", true))},
      {on, "/2024/d&e f.jpg", page("/2024/d&e f.jpg", preview("2024", "d&e f.jpg", false))},
      {on, "/a&b #c/k.jpg", page("/a&b #c/k.jpg", preview("a&b #c", "k.jpg", false))},
      // Shown, but not listed: the action would not answer it.
      {on, "/2024/.hidden/y.jpg", page("/2024/.hidden/y.jpg", "")},
      {on, "/2024/./c.jpg", page("/2024/./c.jpg", "")},
      // Not shown: nothing at all.
      {on, "/missing.jpg", OkPage("|||")},
  };
  for (const Case& c : cases) {
    Settings(c.settings);
    EXPECT_EQ(Run(Request(c.path_info)), c.expected) << c.settings << c.path_info;
  }
  // Without Albums an album's picture is shown (named with its folder),
  // but has no place in a list.
  Settings("Thumbnails=make\nPreviewSize=1600\n");
  const std::string image = "<img src=\"" + PictureAddress(site, "/2024/c.jpg") +
                            "\" alt=\"2024/c.jpg\">";
  EXPECT_EQ(Run(Request("/2024/c.jpg")),
            OkPage(image + "|" + PictureAddress(site, "/2024/c.jpg") + "|" + image + "|" +
                   PictureAddress(site, "/2024/c.jpg")));
  EXPECT_EQ(Run(Request("/a.jpg")), page("/a.jpg", preview("", "a.jpg", false)));
}

TEST_F(AlbumsTest, AnAlbumPathThatIsNoAlbumShowsNothing) {
  Settings("Albums=1\n");
  for (const char* path :
       {"/list/..", "/list/../pics", "/list/2024/../../pics/2024", "/list/a.jpg",
        "/list/thumbnails", "/list/2024/thumbnails", "/list/2024/thumbnails/sub",
        "/list/2024/.hidden", "/list/.", "/page/missing", "/list/2024/alps/g.jpg"}) {
    // "/list/." is the top album, written otherwise.
    const std::string expected =
        std::string(path) == "/list/."
            ? Run(Request("/list"))
            : NothingListed(Site());
    EXPECT_EQ(Run(Request(path)), expected) << path;
  }
}

TEST_F(AlbumsTest, APicturePageCountsWithinItsAlbumAndLeadsBackToIt) {
  Settings("Albums=1\n");
  const Site site;
  struct Case {
    std::string path, query, name;
    Site album;
    std::string prev, next, index, count;
    int back;
  };
  const Site alps = InAlbum("2024/alps");
  const Site in_2024 = InAlbum("2024");
  const std::vector<Case> cases = {
      {"/a.jpg", "p=1", "a.jpg", site, "", PicturePageAddress(site, "b.gif", 2), "1", "2", 1},
      {"/2024/alps/h.jpg", "p=2", "h.jpg", alps, PicturePageAddress(alps, "g.jpg", 1), "",
       "2", "2", 2},
      {"/2024/d&e f.jpg", "", "d&e f.jpg", in_2024, PicturePageAddress(in_2024, "c.jpg", 1),
       "", "2", "2", 0},
      {"/fold.jpg/x.jpg", "", "x.jpg", InAlbum("fold.jpg"), "", "", "1", "1", 0},
  };
  for (const Case& c : cases) {
    const std::string expected =
        OkPage(Html(c.name) + "|" + Banner() + PictureElement(site, c.path) + "|" +
               WayBack(c.album, c.back) + "|" + c.prev + "|" + c.next + "|" + c.index + "|" +
               c.count + "|" + AlbumTrailNav(site, c.album.album, false));
    EXPECT_EQ(Run(Request(c.path, c.query)), expected) << c.path;
  }
  // Pictures the list does not hold: in a hidden folder, under
  // thumbnails, or written with "." segments. They are shown, but have no
  // place in a list; the way back is the top list.
  for (const std::string path : {"/2024/.hidden/y.jpg", "/2024/thumbnails/c.jpg",
                                 "/2024/./c.jpg", "/2024//c.jpg"}) {
    std::string page = path.substr(path.rfind('/') + 1);
    page += '|';
    page += Banner();
    page += PictureElement(site, path);
    page += '|';
    page += WayBack(site, 0);
    page += "|||||";
    EXPECT_EQ(Run(Request(path)), OkPage(page)) << path;
  }
}

TEST_F(AlbumsTest, WithoutAlbumsEveryPageIsTheClassicOne) {
  // Albums off, however the line says it: folders named like pictures are
  // pictures, /list/... is a picture path, and the album tags show nothing.
  const std::vector<Listed> classic = {{"a.jpg", true}, {"b.gif"}, {"fold.jpg"}};
  const Site site;
  for (const char* lines : {"", "Albums=0\n", "Albums=yes\n", "Albums= 2\n",
                            "Albums =1\n", "NoAlbums=1\n"}) {
    Settings(lines);
    EXPECT_EQ(Run(Request("/page", "p=3")), ListAnswer(site, classic, 3, "", "")) << lines;
    std::string invalid = "|";
    invalid += Banner();
    invalid += kInvalidPicture;
    invalid += '|';
    invalid += WayBack(site, 0);
    invalid += "|||||";
    EXPECT_EQ(Run(Request("/list/2024")), OkPage(invalid)) << lines;
    EXPECT_EQ(Run(Request("/2024/c.jpg")),
              OkPage("2024/c.jpg|" + Banner() + PictureElement(site, "/2024/c.jpg") + "|" +
                     WayBack(site, 0) + "|||||"))
        << lines;
  }
  // The number rule reads "01" and "+1" as 1.
  Settings("albums=01\n");
  EXPECT_EQ(Run(Request("/list/2024")),
            ListAnswer(InAlbum("2024"), in_2024_, 1,
                       AlbumFigure(site, "2024/alps", "g.jpg", true),
                       AlbumTrailNav(site, "2024", true)));
}

// Beyond AlbumsPage cards an album's cards are paged by `a`, a bar of their
// pages after them; its pictures keep their own pages (`p`). An album of
// no more cards than that shows them all, as without the line.
TEST_F(AlbumsTest, AlbumCardsBeyondAlbumsPageArePagedByABarOfTheirOwn) {
  dir().MakeDir("pics/2024/zz");
  const Site site;
  const Site in_2024 = InAlbum("2024");
  const std::vector<std::string> top = {
      AlbumFigure(site, "2024", "c.jpg", true), AlbumFigure(site, "a&b #c", "k.jpg"),
      AlbumFigure(site, "empty", ""), AlbumFigure(site, "fold.jpg", "x.jpg")};
  const auto cards = [&](size_t first, size_t end) {
    std::string out;
    for (size_t i = first; i < end; ++i) out += top[i];
    return out;
  };
  struct Case {
    std::string lines, path, query;
    Site site;
    std::vector<Listed> pictures;
    int page;
    std::string albums;
  };
  const std::vector<Case> cases = {
      {"AlbumsPage=3\n", "/list", "", site, top_, 1, cards(0, 3) + AlbumPageBarNav(site, 1, 2)},
      {"AlbumsPage=3\n", "/list", "a=2", site, top_, 1, cards(3, 4) + AlbumPageBarNav(site, 2, 2)},
      {"AlbumsPage=3\n", "/page", "p=2&a=2", site, top_, 2,
       cards(3, 4) + AlbumPageBarNav(site, 2, 2)},
      // As `p` is: past the last page the last, below 1 or no number the first.
      {"AlbumsPage=3\n", "/page", "a=9&p=2", site, top_, 2,
       cards(3, 4) + AlbumPageBarNav(site, 2, 2)},
      {"AlbumsPage=3\n", "/list", "a=0", site, top_, 1, cards(0, 3) + AlbumPageBarNav(site, 1, 2)},
      {"AlbumsPage=3\n", "/list", "a=x", site, top_, 1, cards(0, 3) + AlbumPageBarNav(site, 1, 2)},
      {"AlbumsPage=3\n", "/list", "a=%zz", site, top_, 1,
       cards(0, 3) + AlbumPageBarNav(site, 1, 2)},
      {"AlbumsPage=1\n", "/list", "a=3", site, top_, 1, cards(2, 3) + AlbumPageBarNav(site, 3, 4)},
      // In an album the bar's addresses hold its path.
      {"AlbumsPage=1\n", "/page/2024", "a=2", in_2024, in_2024_, 1,
       AlbumFigure(site, "2024/zz", "") + AlbumPageBarNav(in_2024, 2, 2)},
      {"AlbumsPage=1\n", "/list/2024/alps", "a=2", InAlbum("2024/alps"), in_alps_, 1, ""},
      // No more cards than a page, or no line of 1 or more (200 a page).
      {"AlbumsPage=4\n", "/list", "a=2", site, top_, 1, cards(0, 4)},
      {"", "/list", "a=2", site, top_, 1, cards(0, 4)},
      {"AlbumsPage=0\n", "/list", "", site, top_, 1, cards(0, 4)},
      {"AlbumsPage=-3\n", "/list", "a=2", site, top_, 1, cards(0, 4)},
  };
  for (const Case& c : cases) {
    Settings("Albums=1\n" + c.lines);
    EXPECT_EQ(Run(Request(c.path, c.query)),
              ListAnswer(c.site, c.pictures, c.page, c.albums,
                         AlbumTrailNav(site, c.site.album, true)))
        << c.lines << c.path << "?" << c.query;
  }
}

// A page of cards reads the folders of the albums it shows and of no
// other: its record, which the validators and a FastCGI worker's kept
// answer are made from, holds those alone.
TEST_F(AlbumsTest, APageOfCardsReadsTheFoldersOfItsOwnCardsOnly) {
  Settings("Albums=1\nAlbumsPage=2\nCacheSeconds=60\n");
  FakeRequestSource source(Request("/list", "a=2"));
  TCGIRequest request(source);
  TwmVelmo module(cgi_.executable());
  module.AttachRequest(&request);
  module.PageProducerList.Content();
  const std::string pics = dir().Path("pics");
  std::vector<std::string> read;
  for (const ReadRecord::Item& item : module.Record().items()) {
    if (item.path.starts_with(pics + "/")) read.push_back(item.path.substr(pics.size() + 1));
  }
  // The shown album's thumbnails, then each shown card's folder and its
  // thumbnails (which the cover's comes from).
  EXPECT_EQ(read, (std::vector<std::string>{"thumbnails", "empty", "empty/thumbnails",
                                            "fold.jpg", "fold.jpg/thumbnails"}));
}

// pics/ holds one file per kind of name; PicTypes picks the pictures.
class PicTypesTest : public CgiTest {
 protected:
  void SetUp() override {
    dir().Write("listtemplate.html", "<#count>|<#thumbnails>");
    for (const char* name : {"a.png", "B.PNG", "c.WebP", "d.gif", "e.jpeg", "f.jpg",
                             "g.png/inner.jpg", "h.tar.gz", "png", ".png"}) {
      dir().Write(std::string("pics/") + name, "picture");
    }
  }
};

TEST_F(PicTypesTest, TheListHoldsTheNamedSuffixesInAnyCase) {
  struct Case {
    std::string lines;
    std::vector<std::string> listed;
  };
  const std::vector<Case> cases = {
      {"", {"d.gif", "f.jpg"}},
      {"PicTypes=\n", {"d.gif", "f.jpg"}},
      {"PicTypes= , ,.png,p/ng\n", {"d.gif", "f.jpg"}},
      {"PicTypes= png ,, JPG,\tWEBP ,b@d,\n",
       {".png", "a.png", "B.PNG", "c.WebP", "f.jpg", "g.png"}},
      {"picTYPES=jpeg\n", {"e.jpeg"}},
      {"PicTypes=gz\n", {"h.tar.gz"}},
      {"PicTypes=gif\nPicTypes=png\n", {"d.gif"}},
      // With albums a folder is never a picture.
      {"Albums=1\nPicTypes=png\n", {".png", "a.png", "B.PNG"}},
  };
  const Site site;
  for (const Case& c : cases) {
    WriteSettings(dir(), 10, 10, site, c.lines);
    std::string figures;
    for (const std::string& name : c.listed) figures += Figure(site, {name}, 1);
    EXPECT_EQ(Run(Request("/list")),
              OkPage(std::to_string(c.listed.size()) + "|" + figures))
        << c.lines;
  }
}

TEST(PicTypesRule, ItemsAreTrimmedCheckedAndFolded) {
  struct Case {
    std::string value;
    std::vector<std::string> suffixes;
    std::vector<std::string> ignored;
    bool fell_back;
  };
  const std::vector<Case> cases = {
      {"", {"jpg", "gif"}, {}, true},
      {"jpg,gif", {"jpg", "gif"}, {}, false},
      {" PNG ,\tpng\r, ,JPG", {"png", "jpg"}, {}, false},
      {".png,p ng,x/y,tif", {"tif"}, {".png", "p ng", "x/y"}, false},
      {"a_b,c-d,e+f,\xC3\xA9", {"a_b", "c-d", "e+f"}, {"\xC3\xA9"}, false},
      {",,;", {"jpg", "gif"}, {";"}, true},
  };
  for (const Case& c : cases) {
    const PictureTypesSetting setting = ParsePictureTypes(c.value);
    EXPECT_EQ(setting.types.suffixes(), c.suffixes) << c.value;
    EXPECT_EQ(setting.ignored, c.ignored) << c.value;
    EXPECT_EQ(setting.fell_back, c.fell_back) << c.value;
  }
  const PictureTypes types = ParsePictureTypes("png,jpeg").types;
  EXPECT_TRUE(types.Matches("x.PnG"));
  EXPECT_TRUE(types.Matches(".jpeg"));
  EXPECT_FALSE(types.Matches("png"));
  EXPECT_FALSE(types.Matches("x.jpg"));
  EXPECT_FALSE(types.Matches("xpng"));
}

TEST(OrderRule, ReadsItsWordsInAnyCase) {
  EXPECT_EQ(ParseListOrder("name"), ListOrder::kName);
  EXPECT_EQ(ParseListOrder("NeWeSt"), ListOrder::kNewest);
  EXPECT_EQ(ParseListOrder("oldest"), ListOrder::kOldest);
  EXPECT_EQ(ParseListOrder("TAKEN"), ListOrder::kTaken);
  EXPECT_EQ(ListOrderName(ListOrder::kTaken), "taken");
  for (const char* other : {"", " newest", "newest ", "new", "date", "newest\r", "taken "}) {
    EXPECT_EQ(ParseListOrder(other), std::nullopt) << other;
  }
}

TEST(AlbumPaths, ListPagesAndPicturesAreTakenApartWithoutTrust) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> lists = {
      {"/list", ""}, {"/PAGE", ""}, {"/list/", ""}, {"/list//./", ""},
      {"/list/a/b", "a/b"}, {"/page/a/../b/", "b"}, {"/list/a/..", ""},
      {"/list/..", std::nullopt}, {"/list/a/../..", std::nullopt},
      {"/list/thumbnails", std::nullopt}, {"/list/a/.b", std::nullopt},
      {"/lists", std::nullopt}, {"/view/a", std::nullopt}, {"list/a", std::nullopt},
      {"/list/a/thumbnails/..", "a"}};
  for (const auto& [path, album] : lists) {
    EXPECT_EQ(ListPageAlbum(path), album) << path;
  }
  struct Picture {
    std::string path;
    bool taken;
    std::string album, name;
  };
  const std::vector<Picture> pictures = {
      {"/a.jpg", true, "", "a.jpg"},          {"/.a.jpg", true, "", ".a.jpg"},
      {"/x/y/a.jpg", true, "x/y", "a.jpg"},   {"/x//a.jpg", false, "", ""},
      {"/x/./a.jpg", false, "", ""},          {"/x/../a.jpg", false, "", ""},
      {"/thumbnails/a.jpg", false, "", ""},   {"/x/.y/a.jpg", false, "", ""},
      {"/x/", false, "", ""},                 {"a.jpg", false, "", ""},
      {"/..", false, "", ""},                 {"", false, "", ""}};
  for (const Picture& p : pictures) {
    const auto taken = PictureInAlbum(p.path);
    ASSERT_EQ(taken.has_value(), p.taken) << p.path;
    if (taken) {
      EXPECT_EQ(taken->album, p.album) << p.path;
      EXPECT_EQ(taken->name, p.name) << p.path;
    }
  }
}

// Five pictures with times that put b and d (equal) newest, then c, then
// a and e (equal, but e a nanosecond later).
class OrderTest : public CgiTest {
 protected:
  void SetUp() override {
    dir().Write("listtemplate.html", "<#albums>|<#thumbnails>");
    dir().Write("picturetemplate.html", "<#prev>|<#next>|<#index>");
    const std::vector<std::pair<std::string, time_t>> times = {
        {"a.jpg", 1000}, {"b.jpg", 3000}, {"c.jpg", 2000}, {"d.jpg", 3000}, {"e.jpg", 1000}};
    for (const auto& [name, time] : times) {
      dir().Write("pics/" + name, "picture");
      SetFileTime(dir().Path("pics/" + name), time, name == "e.jpg" ? 1 : 0);
    }
    // Two albums, the later-named one changed last, each with pictures of
    // their own times: the cover is the first in the album's list order.
    dir().Write("pics/x/old.jpg", "picture");
    dir().Write("pics/x/new.jpg", "picture");
    SetFileTime(dir().Path("pics/x/old.jpg"), 1000);
    SetFileTime(dir().Path("pics/x/new.jpg"), 2000);
    dir().Write("pics/y/only.jpg", "picture");
    // The dates taken the picture program recorded ("picture" is 7 bytes):
    // a.jpg's (5000 s) and b.jpg's (2000 s, as c.jpg's file time) stand,
    // c.jpg's was read at another time and d.jpg's at another size, so
    // both are left for their file times; e.jpg says none; a line that
    // does not read is skipped. In x, old.jpg was taken last. Only
    // Order=taken reads them: the other orders list as they always did.
    dir().Write("pics/thumbnails/.taken",
                "taken 1\n"
                "7 1000000000000 5000 a.jpg\n"
                "7 3000000000000 2000 b.jpg\n"
                "7 1999000000000 9000 c.jpg\n"
                "8 3000000000000 9500 d.jpg\n"
                "7 1000000000001 none e.jpg\n"
                "7 3000000000000 a.jpg\n");
    dir().Write("pics/x/thumbnails/.taken", "taken 1\n7 1000000000000 3000 old.jpg\n");
    SetFileTime(dir().Path("pics/x"), 1000);
    SetFileTime(dir().Path("pics/y"), 2000);
  }
};

TEST_F(OrderTest, TimesOrderPagesNeighboursAndCovers) {
  const Site site;
  struct Case {
    std::string lines;
    std::vector<std::string> order;
    std::vector<std::pair<std::string, std::string>> albums;  // album, cover
  };
  const std::vector<Case> cases = {
      {"", {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}, {}},
      {"Order=newest\n", {"b.jpg", "d.jpg", "c.jpg", "e.jpg", "a.jpg"}, {}},
      {"Order=OLDEST\n", {"a.jpg", "e.jpg", "c.jpg", "b.jpg", "d.jpg"}, {}},
      {"Order=name\n", {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}, {}},
      {"Order= newest\n", {"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"}, {}},
      {"Order=newest\nAlbums=1\n", {"b.jpg", "d.jpg", "c.jpg", "e.jpg", "a.jpg"},
       {{"y", "only.jpg"}, {"x", "new.jpg"}}},
      {"Order=oldest\nAlbums=1\n", {"a.jpg", "e.jpg", "c.jpg", "b.jpg", "d.jpg"},
       {{"x", "old.jpg"}, {"y", "only.jpg"}}},
      {"Order=taken\n", {"a.jpg", "d.jpg", "b.jpg", "c.jpg", "e.jpg"}, {}},
      // Albums by their folders' times, newest first; each cover the
      // album's last taken.
      {"Order=Taken\nAlbums=1\n", {"a.jpg", "d.jpg", "b.jpg", "c.jpg", "e.jpg"},
       {{"y", "only.jpg"}, {"x", "old.jpg"}}},
  };
  for (const Case& c : cases) {
    WriteSettings(dir(), 2, 2, site, c.lines);
    std::string albums;
    for (const auto& [album, cover] : c.albums) albums += AlbumFigure(site, album, cover);
    for (int page = 1; page <= 3; ++page) {
      std::string figures;
      for (size_t i = static_cast<size_t>(page - 1) * 2; i < c.order.size() && i < static_cast<size_t>(page) * 2; ++i) {
        figures += Figure(site, {c.order[i]}, page);
      }
      EXPECT_EQ(Run(Request("/page", "p=" + std::to_string(page))),
                OkPage(albums + "|" + figures))
          << c.lines << " page " << page;
    }
    for (size_t i = 0; i < c.order.size(); ++i) {
      const std::string prev =
          i == 0 ? "" : PicturePageAddress(site, c.order[i - 1], static_cast<int>(i - 1) / 2 + 1);
      const std::string next = i + 1 == c.order.size()
                                   ? ""
                                   : PicturePageAddress(site, c.order[i + 1],
                                                        static_cast<int>(i + 1) / 2 + 1);
      EXPECT_EQ(Run(Request("/" + c.order[i])),
                OkPage(prev + "|" + next + "|" + std::to_string(i + 1)))
          << c.lines << " " << c.order[i];
    }
  }
}

TEST_F(OrderTest, TheClassicTableFollowsTheOrderToo) {
  dir().Write("listtemplate.html", "<#filelist>");
  WriteSettings(dir(), 2, 2, Site(), "Order=newest\n");
  EXPECT_EQ(Run(Request("/page", "p=2")),
            OkPage(Banner() + ListTable(Site(), {{"b.jpg"}, {"d.jpg"}, {"c.jpg"}, {"e.jpg"},
                                                 {"a.jpg"}},
                                        2, 2, 2)));
}

}  // namespace
}  // namespace gallery::testing

namespace gallery::testing {
namespace {

// The caption beside a picture: the last three characters of its name
// replaced by "html", or with a PicTypes line the suffix after its last ".".
TEST(CaptionRule, APicTypesLineNamesCaptionsAfterTheWholeSuffix) {
  CgiFixture cgi;
  const TempDir& dir = cgi.dir();
  dir.Write("picturetemplate.html", "<#extratext>");
  for (const char* name : {"b.jpeg", "c.jpg", "noext", "d.x/e"}) {
    dir.Write(std::string("pics/") + name, "picture");
  }
  for (const char* caption : {"b.html", "b.jhtml", "c.html", "nohtml", "d.x/html", "d.html"}) {
    dir.Write(std::string("pics/") + caption, std::string("caption ") + caption);
  }
  struct Case {
    std::string path, classic, with_types;
  };
  const std::vector<Case> cases = {
      {"/b.jpeg", "caption b.jhtml", "caption b.html"},
      {"/c.jpg", "caption c.html", "caption c.html"},
      {"/noext", "caption nohtml", "caption nohtml"},
      // A "." only in a folder's name: the three-character rule either way.
      {"/d.x/e", "caption d.html", "caption d.html"},
  };
  for (const char* lines : {"", "PicTypes=jpeg,jpg\n"}) {
    WriteSettings(dir, 1, 1, Site(), lines);
    for (const Case& c : cases) {
      // A caption's lines are joined with CR LF after each.
      const std::string caption = *lines ? c.with_types : c.classic;
      EXPECT_EQ(cgi.Answer(Request(c.path)), OkPage(caption.empty() ? caption : caption + "\r\n"))
          << lines << c.path;
    }
  }
}

}  // namespace
}  // namespace gallery::testing
