// BuildImageTable over real picture folders, checked byte for byte.
#include "gallery/image_table.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gallery/Zorvane_main.h"
#include "gallery/links.h"
#include "runtime/errors.h"
#include "runtime/web_request.h"
#include "tests/support/cgi_fixture.h"
#include "tests/support/expect_failure.h"
#include "tests/support/expected_pages.h"
#include "tests/support/site.h"

namespace gallery {
namespace {

using Names = std::vector<std::string>;

using testing::Site;

const Site kSite{.host = "gallery.example.org:8080", .pictures_url = "/pics",
                 .small_x = 40, .small_y = 30};

// `images_page` pictures to a page, `pics_row` to a row, in `site`'s
// thumbnail size.
ImageTableLayout Layout(int32_t images_page, int32_t pics_row,
                        const Site& site = kSite) {
  return {images_page, pics_row, site.small_x, site.small_y};
}

// The links of `site`, as the list page makes them from its request and
// PicURLPath.
SiteLinks Links(const Site& site) {
  return SiteLinks(site.host, site.script, site.pictures_url);
}

// A folder with a picture folder "pics", which the table is built for and
// looks for thumbnails in.
class Gallery {
 public:
  explicit Gallery(const Names& pictures = {}) {
    for (const std::string& name : pictures) dir_.Write("pics/" + name, "");
    dir_.MakeDir("pics");
  }

  const testing::TempDir& dir() const { return dir_; }

  // The table for `page` of `folder` (empty means "pics", as the list page
  // passes the picture folder for both), thumbnails looked up under "pics".
  std::string Build(int32_t page, const ImageTableLayout& layout = Layout(2, 2),
                    const std::string& folder = "",
                    const Site& site = kSite) const {
    const std::string pictures = dir_.Path("pics");
    DirectReader reader;
    return BuildImageTable(reader, folder.empty() ? pictures : folder, pictures, page,
                           layout, Links(site));
  }

 private:
  testing::TempDir dir_;
};

// The cell of `name` on page `page` of kSite.
std::string Cell(const std::string& name, int page, bool thumbnail = false) {
  return testing::ListCell(kSite, {name, thumbnail}, page);
}

// kSite's page bar entry that links to page i.
std::string Link(int i) { return testing::PageBarLink(kSite, i); }

TEST(ImageTable, ThreePicturesTwoPerPageTwoPerRow) {
  Gallery gallery({"a.jpg", "b.jpg", "c.jpg"});
  gallery.dir().Write("pics/thumbnails/b.jpg", "");

  EXPECT_EQ(gallery.Build(1),
            "<p>Page: [1][<a href=http://gallery.example.org:8080/cgi-bin/"
            "gallery.cgi/page?p=2>2</a>]</p>"
            "<tr>"
            "<td align=\"center\"><a href=\"/cgi-bin/gallery.cgi/a.jpg?p=1\">"
            "<img src=\"http://gallery.example.org:8080/pics/a.jpg\" width=40 "
            "height=30><br>a.jpg</a></td>\r"
            "<td align=\"center\"><a href=\"/cgi-bin/gallery.cgi/b.jpg?p=1\">"
            "<img src=\"http://gallery.example.org:8080/pics/thumbnails/b.jpg\" "
            "width=40 height=30><br>b.jpg</a></td>\r"
            "</tr>");
  EXPECT_EQ(gallery.Build(2),
            "<p>Page: [<a href=http://gallery.example.org:8080/cgi-bin/"
            "gallery.cgi/page?p=1>1</a>][2]</p>"
            "<tr>"
            "<td align=\"center\"><a href=\"/cgi-bin/gallery.cgi/c.jpg?p=2\">"
            "<img src=\"http://gallery.example.org:8080/pics/c.jpg\" width=40 "
            "height=30><br>c.jpg</a></td>\r");
}

Names Pictures(int count) {
  Names names;
  for (int i = 0; i < count; ++i) names.push_back(std::string(1, char('a' + i)) + ".jpg");
  return names;
}

TEST(ImageTable, PicksThePageAndClampsOnlyAbove) {
  const struct {
    const char* title;
    int pictures;  // a.jpg, b.jpg, ...
    int32_t images_page;  // with PicsRow 2
    int32_t page;
    std::string expected;
  } cases[] = {
      {"two fill one page", 2, 2, 1,
       "<p>Page: [1]</p><tr>" + Cell("a.jpg", 1) + Cell("b.jpg", 1) + "</tr>"},
      {"last full page", 4, 2, 2,
       "<p>Page: " + Link(1) + "[2]</p><tr>" + Cell("c.jpg", 2) +
           Cell("d.jpg", 2) + "</tr>"},
      {"middle page", 5, 2, 2,
       "<p>Page: " + Link(1) + "[2]" + Link(3) + "</p><tr>" + Cell("c.jpg", 2) +
           Cell("d.jpg", 2) + "</tr>"},
      {"last page holds the rest", 5, 2, 3,
       "<p>Page: " + Link(1) + Link(2) + "[3]</p><tr>" + Cell("e.jpg", 3)},
      {"above the count shows the last page and links back to it", 4, 2, 99,
       "<p>Page: " + Link(1) + "[2]</p><tr>" + Cell("c.jpg", 2) +
           Cell("d.jpg", 2) + "</tr>"},
      {"above the count at the int32 limit", 3, 2, INT32_MAX,
       "<p>Page: " + Link(1) + "[2]</p><tr>" + Cell("c.jpg", 2)},
      {"one per page", 3, 1, 2,
       "<p>Page: " + Link(1) + "[2]" + Link(3) + "</p><tr>" + Cell("b.jpg", 2)},
      // Truncating arithmetic: 3 / -5 is 0, remainder 3, so 1 page; the
      // range is empty whatever the page.
      {"negative ImagesPage, one page", 3, -5, 1, "<p>Page: [1]</p>"},
      {"negative ImagesPage, clamped", 3, -5, 5, "<p>Page: [1]</p>"},
      {"negative ImagesPage, page 0 is not clamped", 3, -5, 0,
       "<p>Page: " + Link(1) + "</p>"},
      {"negative ImagesPage, negative page", 3, -5, -7,
       "<p>Page: " + Link(1) + "</p>"},
      // 7 / -5 is -1, remainder 2, so 0 pages.
      {"negative ImagesPage, no pages", 7, -5, 1, "<p>Page: </p>"},
      {"negative ImagesPage, no pages, page below 1", 7, -5, -3, "<p>Page: </p>"},
      {"three fill one page in two rows", 3, 3, 1,
       "<p>Page: [1]</p><tr>" + Cell("a.jpg", 1) + Cell("b.jpg", 1) + "</tr><tr>" +
           Cell("c.jpg", 1)},
  };
  for (const auto& c : cases) {
    Gallery gallery(Pictures(c.pictures));
    EXPECT_EQ(gallery.Build(c.page, Layout(c.images_page, 2)), c.expected)
        << c.title;
  }
}

TEST(ImageTable, FillsRowsOfPicsRowCells) {
  const struct {
    int32_t pics_row;
    std::string rows;
  } cases[] = {
      {1, "<tr>" + Cell("a.jpg", 1) + "</tr><tr>" + Cell("b.jpg", 1) +
              "</tr><tr>" + Cell("c.jpg", 1) + "</tr>"},
      {2, "<tr>" + Cell("a.jpg", 1) + Cell("b.jpg", 1) + "</tr><tr>" +
              Cell("c.jpg", 1)},
      {3, "<tr>" + Cell("a.jpg", 1) + Cell("b.jpg", 1) + Cell("c.jpg", 1) +
              "</tr>"},
      // More than the page holds, 0 and below: one row, never closed.
      {5, "<tr>" + Cell("a.jpg", 1) + Cell("b.jpg", 1) + Cell("c.jpg", 1)},
      {0, "<tr>" + Cell("a.jpg", 1) + Cell("b.jpg", 1) + Cell("c.jpg", 1)},
      {-2, "<tr>" + Cell("a.jpg", 1) + Cell("b.jpg", 1) + Cell("c.jpg", 1)},
  };
  for (const auto& c : cases) {
    Gallery gallery(Pictures(3));
    EXPECT_EQ(gallery.Build(1, Layout(10, c.pics_row)), "<p>Page: [1]</p>" + c.rows)
        << "PicsRow " << c.pics_row;
  }
}

TEST(ImageTable, FailsForImagesPageZeroAndPagesBelowOne) {
  const struct {
    int32_t images_page;
    int32_t page;
    const char* kind;
    std::string message;
  } cases[] = {
      {2, 0, kEStringListError, "List index out of bounds (-2)"},
      {2, -1, kEStringListError, "List index out of bounds (-4)"},
      {1, 0, kEStringListError, "List index out of bounds (-1)"},
      // (INT32_MIN - 1) * 2 does not fit in 32 bits; the position is exact.
      {2, INT32_MIN, kEStringListError, "List index out of bounds (-4294967298)"},
      {0, 1, kEDivByZero, "Division by zero"},
      {0, -5, kEDivByZero, "Division by zero"},
  };
  for (const auto& c : cases) {
    Gallery gallery(Pictures(3));
    EXPECT_TRUE(testing::FailsWith(c.kind, c.message, [&] {
      gallery.Build(c.page, Layout(c.images_page, 2));
    })) << "ImagesPage " << c.images_page << " page " << c.page;
  }
}

TEST(ImageTable, NoPicturesGiveTheMessageRowWhateverThePage) {
  const struct {
    const char* title;
    std::function<void(const testing::TempDir&)> setup;
    std::string listed;  // folder listed, relative to the gallery's folder
    int32_t images_page;
    int32_t page;
  } cases[] = {
      {"empty folder", [](const testing::TempDir&) {}, "pics", 2, 1},
      {"missing folder", [](const testing::TempDir&) {}, "missing", 0, -3},
      {"other kinds of file only",
       [](const testing::TempDir& dir) {
         dir.Write("pics/x.png", "");
         dir.Write("pics/y.jpeg", "");
         dir.Write("pics/jpg", "");
         dir.MakeDir("pics/thumbnails");
       },
       "pics", 0, 1},
      {"broken link and FIFO only",
       [](const testing::TempDir& dir) {
         ASSERT_EQ(::symlink("gone.jpg", dir.Path("pics/b.jpg").c_str()), 0);
         ASSERT_EQ(::mkfifo(dir.Path("pics/f.gif").c_str(), 0600), 0);
       },
       "pics", 2, 0},
  };
  for (const auto& c : cases) {
    Gallery gallery;
    c.setup(gallery.dir());
    EXPECT_EQ(gallery.Build(c.page, Layout(c.images_page, 2),
                            gallery.dir().Path(c.listed)),
              testing::kNoImagesRow)
        << c.title;
  }
}

TEST(ImageTable, ShowsPicturesInNameOrderWhateverTheirKindAndCase) {
  Gallery gallery({"b.jpg", "A.gif", "c.JPG", "a.gif"});
  gallery.dir().MakeDir("pics/holiday.jpg");
  ASSERT_EQ(::symlink("b.jpg", gallery.dir().Path("pics/link.gif").c_str()), 0);
  EXPECT_EQ(gallery.Build(1, Layout(10, 0)),
            "<p>Page: [1]</p><tr>" + Cell("A.gif", 1) + Cell("a.gif", 1) +
                Cell("b.jpg", 1) + Cell("c.JPG", 1) + Cell("holiday.jpg", 1) +
                Cell("link.gif", 1));
}

TEST(ImageTable, UsesAThumbnailOnlyWhenItIsAFile) {
  Gallery gallery({"a.jpg", "b.jpg", "c.jpg", "d.jpg", "e.jpg"});
  const testing::TempDir& dir = gallery.dir();
  dir.Write("pics/thumbnails/a.jpg", "");
  dir.MakeDir("pics/thumbnails/c.jpg");  // a folder is no thumbnail
  dir.Write("elsewhere.jpg", "");
  ASSERT_EQ(::symlink(dir.Path("elsewhere.jpg").c_str(),
                      dir.Path("pics/thumbnails/d.jpg").c_str()), 0);
  ASSERT_EQ(::symlink("gone.jpg", dir.Path("pics/thumbnails/e.jpg").c_str()), 0);
  EXPECT_EQ(gallery.Build(1, Layout(10, 0)),
            "<p>Page: [1]</p><tr>" + Cell("a.jpg", 1, true) + Cell("b.jpg", 1) +
                Cell("c.jpg", 1) + Cell("d.jpg", 1, true) + Cell("e.jpg", 1));
}

// A reader that holds the thumbnails folder's names as a file system that
// finds names in another letter case or Unicode form lists them: a name as
// it was made, which a lookup also finds by another spelling.
class ListingReader : public DirectReader {
 public:
  explicit ListingReader(Names listed) : listed_(std::move(listed)) { record_.Enable(); }
  std::shared_ptr<const std::vector<std::string>> ThumbnailNames(
      const std::string& /*folder*/) override {
    return std::make_shared<const std::vector<std::string>>(listed_);
  }

 private:
  Names listed_;
};

// A name the list holds is a thumbnail without a lookup; any other is what
// a lookup finds, as where no list is held, and a lookup that finds
// something is recorded, where no validator counts it.
TEST(ThumbnailFinder, AReaderListOnlyAddsToWhatALookupFinds) {
  struct Case {
    const char* title;
    std::string name;
    bool listed;        // in the reader's list of names
    bool on_disk;       // a regular file of that name in "thumbnails"
    bool has;           // shown with its thumbnail
    bool recorded;      // the lookup's path recorded, watched
  };
  const std::vector<Case> cases = {
      {"listed as made, found by another spelling", "IMG_1.JPG", false, true, true, true},
      {"listed and there", "b.jpg", true, true, true, false},
      {"listed, its lookup not asked", "c.jpg", true, false, true, false},
      {"neither listed nor there", "d.jpg", false, false, false, false},
      {"a folder found by lookup", "e.jpg", false, false, false, true},
  };
  testing::TempDir dir;
  Names listed = {"img_1.jpg"};
  for (const Case& c : cases) {
    if (c.listed) listed.push_back(c.name);
    if (c.on_disk) dir.Write("pics/thumbnails/" + c.name, "");
  }
  dir.MakeDir("pics/thumbnails/e.jpg");
  std::sort(listed.begin(), listed.end());
  ListingReader reader(listed);
  ThumbnailFinder finder(reader, dir.Path("pics"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    EXPECT_EQ(finder.Has(c.name), c.has);
    const std::string path = dir.Path("pics/thumbnails/" + c.name);
    const auto& items = reader.record().items();
    const bool recorded = std::any_of(items.begin(), items.end(), [&](const auto& item) {
      return item.path == path && item.watched && item.state.exists;
    });
    EXPECT_EQ(recorded, c.recorded);
  }
  EXPECT_EQ(reader.record().NewestNs(), 0);
}

TEST(ImageTable, LooksForThumbnailsUnderThePictureFolderNotTheListedFolder) {
  Gallery gallery({"a.jpg"});
  const testing::TempDir& dir = gallery.dir();
  dir.Write("pics/thumbnails/a.jpg", "");
  dir.Write("other/a.jpg", "");
  dir.Write("other/b.jpg", "");
  dir.Write("other/thumbnails/b.jpg", "");
  EXPECT_EQ(gallery.Build(1, Layout(10, 0), dir.Path("other")),
            "<p>Page: [1]</p><tr>" + Cell("a.jpg", 1, true) + Cell("b.jpg", 1));
}

TEST(ImageTable, EscapesFileNamesInLinksAndText) {
  // In list order, each with its bytes in a link and as text spelled out,
  // which the expected cells must follow too.
  const struct {
    std::string name;
    std::string in_url;
    std::string text;
    bool thumbnail;
  } cells[] = {
      {"\"><script>x.jpg", "&quot;&gt;&lt;script&gt;x.jpg",
       "&quot;&gt;&lt;script&gt;x.jpg", false},
      {"100%.jpg", "100%25.jpg", "100%.jpg", false},
      {"a#1.jpg", "a%231.jpg", "a#1.jpg", true},
      {"a&b.jpg", "a&amp;b.jpg", "a&amp;b.jpg", false},
      {"back\\slash.jpg", "back%5Cslash.jpg", "back\\slash.jpg", true},
      {"caf\xC3\xA9.jpg", "caf%C3%A9.jpg", "caf\xC3\xA9.jpg", false},
      {"caf\xE9.jpg", "caf%E9.jpg", "caf\xE9.jpg", true},
      {"it's.jpg", "it%27s.jpg", "it's.jpg", false},
      {"new\nline.jpg", "new%0Aline.jpg", "new\nline.jpg", false},
      {"q?.jpg", "q%3F.jpg", "q?.jpg", false},
      {"two words.jpg", "two words.jpg", "two words.jpg", false},
  };
  Gallery gallery;
  std::string expected = "<p>Page: [1]</p><tr>";
  for (const auto& c : cells) {
    gallery.dir().Write("pics/" + c.name, "");
    // The thumbnail test must use the name as it is on disk.
    if (c.thumbnail) gallery.dir().Write("pics/thumbnails/" + c.name, "");
    EXPECT_EQ(testing::Url(c.name), c.in_url);
    EXPECT_EQ(testing::Html(c.name), c.text);
    expected += Cell(c.name, 1, c.thumbnail);
  }
  EXPECT_EQ(gallery.Build(1, Layout(20, 0)), expected);
}

TEST(ImageTable, EscapesHostScriptNameAndPicUrlPath) {
  Gallery gallery({"a.jpg", "b.jpg"});
  // PicURLPath is the site owner's and may be encoded already: it is only
  // made safe for HTML, its "%" kept.
  const Site site{.host = "h<o>st&x y#1?", .script = "/cgi bin/g\"al%.cgi",
                  .pictures_url = "/my%20pics&more", .small_x = 40, .small_y = 30};
  EXPECT_EQ(gallery.Build(1, Layout(1, 2, site), "", site),
            "<p>Page: [1][<a href=http://h&lt;o&gt;st&amp;x%20y%231%3F/"
            "cgi%20bin/g&quot;al%25.cgi/page?p=2>2</a>]</p>"
            "<tr><td align=\"center\"><a href=\"/cgi bin/g&quot;al%25.cgi/"
            "a.jpg?p=1\"><img src=\"http://h&lt;o&gt;st&amp;x y%231%3F/"
            "my%20pics&amp;more/a.jpg\" width=40 height=30><br>a.jpg</a></td>\r");
}

// A request to `site`; the member asks only for the host and script name.
class TestRequest : public TWebRequest {
 public:
  explicit TestRequest(const Site& site)
      : variables_(testing::Request("/list", "", site)) {}

  std::string Variable(std::string_view name) const override {
    auto it = variables_.find(std::string(name));
    return it == variables_.end() ? std::string() : it->second;
  }
  std::string ServerVariable(std::string_view name) const override {
    return Variable(name);
  }
  MethodType Method() const override { return MethodType::mtGet; }
  std::string QueryField(std::string_view) override { return {}; }

 private:
  testing::Env variables_;
};

TEST(ImageTable, TheModuleForwardsItsSettingsAndRequest) {
  // Every value differs from kSite's and from the free function's tests, so
  // a member that passed anything but its own settings and request would
  // show. The listed folder is not PicFilePath: thumbnails are looked up
  // under PicFilePath only.
  const Site site{.scheme = "https://", .host = "photos.example.net", .script = "/bin/show.cgi",
                  .pictures_url = "/album", .small_x = 52, .small_y = 39};
  testing::TempDir dir;
  dir.Write("pics/thumbnails/a.jpg", "");
  dir.Write("other/a.jpg", "");
  dir.Write("other/b.jpg", "");
  dir.Write("other/c.jpg", "");
  dir.Write("other/thumbnails/b.jpg", "");
  testing::WriteSettings(dir, 2, 1, site);
  TwmVelmo module(dir.Path("gallery.cgi"));
  ASSERT_EQ(module.PicFilePath, dir.Path("pics"));
  TestRequest request(site);
  module.AttachRequest(&request);

  EXPECT_EQ(module.BuildImageTable(dir.Path("other"), 1),
            testing::ListTable(site, {{"a.jpg", true}, {"b.jpg"}, {"c.jpg"}}, 2, 1, 1));
}

}  // namespace
}  // namespace gallery
