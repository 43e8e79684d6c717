// The navigation tags of both templates, byte for byte through the built
// program: where a picture stands and its neighbours, the shown list page
// and its neighbours, the <nav> page bar and the <figure> thumbnails.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "gallery/banner.h"
#include "gallery/navigation.h"
#include "runtime/errors.h"
#include "tests/support/cgi_fixture.h"
#include "tests/support/expect_failure.h"
#include "tests/support/expected_pages.h"

namespace gallery::testing {
namespace {

// In list order: names that need escaping in text, attributes and URLs.
const std::vector<Listed> kListed = {
    {"a.jpg", true}, {"b&c.jpg"}, {"d e.gif", true}, {"q'x.jpg"}, {"Z.JPG"}};

// The bars keep the fields apart, so a tag that gives nothing shows as two bars side by side.
// ListAnswer joins its arguments in this same order, so a tag added or moved here must be added or
// moved there too.
constexpr char kListTemplate[] =
    "<#count>|<#page>|<#pagecount>|<#prevpage>|<#nextpage>|<#banner>|<#pagebar>|"
    "<#thumbnails>";
// The `answer` lambda in the picture test repeats this order, name first and image last. Change
// both together.
constexpr char kPictureTemplate[] =
    "<#name>|<#pictureurl>|<#prev>|<#next>|<#index>|<#count>|<#banner>|<#image>";

// Five pictures at two per page give three pages: positions 0 and 1, 2 and 3, then 4 alone. The
// page numbers and neighbours expected in the tests below rest on that split, so a change to
// kListed or to the page size shifts them.
class NavigationTest : public CgiTest {
 protected:
  void SetUp() override {
    WriteSettings(dir(), 2, 2);
    dir().Write("listtemplate.html", kListTemplate);
    dir().Write("picturetemplate.html", kPictureTemplate);
    for (const Listed& picture : kListed) {
      // The content is no image data, so a picture counts here by its name and place in the
      // folder.
      dir().Write("pics/" + picture.name, "picture");
      // Figure gets the same Listed entry when the expected thumbnails are built, so the flag and
      // the file on disk have to agree.
      if (picture.thumbnail) dir().Write("pics/thumbnails/" + picture.name, "thumbnail");
    }
    // A picture in a folder of the folder: shown, but not in the list.
    dir().Write("pics/sub/inner.jpg", "picture");
  }

  // The list template's answer: count, page, page count, previous and next
  // page addresses, banner, page bar, thumbnails.
  static std::string ListAnswer(const std::string& count, const std::string& page,
                                const std::string& pages, const std::string& prev,
                                const std::string& next, const std::string& bar,
                                const std::string& thumbnails) {
    return OkPage(count + "|" + page + "|" + pages + "|" + prev + "|" + next + "|" +
                  Banner() + "|" + bar + "|" + thumbnails);
  }
  // Positions count from 0 and `end` is exclusive, so page 2 at two per page is Figures(2, 4, 2).
  // The loop also stops at the size of the list, which keeps a last page that is not full from
  // reading past it.
  static std::string Figures(size_t first, size_t end, int page) {
    std::string out;
    for (size_t i = first; i < end && i < kListed.size(); ++i) {
      out += Figure(Site(), kListed[i], page);
    }
    return out;
  }
};

TEST_F(NavigationTest, TheListTagsFollowTheShownPage) {
  const Site site;
  // These are the expected neighbours: page 2 has p1 before it and p3 after it, while page 1 has
  // an empty field before it and page 3 an empty one after it.
  const std::string p1 = ListPageAddress(site, 1);
  const std::string p2 = ListPageAddress(site, 2);
  const std::string p3 = ListPageAddress(site, 3);
  const struct {
    const char* path_info;
    const char* query;
    std::string expected;
  } cases[] = {
      {"/list", "", ListAnswer("5", "1", "3", "", p2, PageBarNav(site, 1, 3), Figures(0, 2, 1))},
      {"/page", "p=2", ListAnswer("5", "2", "3", p1, p3, PageBarNav(site, 2, 3), Figures(2, 4, 2))},
      {"/page", "p=3", ListAnswer("5", "3", "3", p2, "", PageBarNav(site, 3, 3), Figures(4, 5, 3))},
      // Beyond the end: the last page, as the table shows it.
      {"/page", "p=99", ListAnswer("5", "3", "3", p2, "", PageBarNav(site, 3, 3), Figures(4, 5, 3))},
      // Below 1, no number, or no query: page 1.
      {"/page", "p=0", ListAnswer("5", "1", "3", "", p2, PageBarNav(site, 1, 3), Figures(0, 2, 1))},
      {"/page", "p=-4", ListAnswer("5", "1", "3", "", p2, PageBarNav(site, 1, 3), Figures(0, 2, 1))},
      {"/page", "p=%zz", ListAnswer("5", "1", "3", "", p2, PageBarNav(site, 1, 3), Figures(0, 2, 1))},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(Request(c.path_info, c.query)), c.expected) << c.path_info << "?" << c.query;
  }
}

// The count is still written when there are no pages: 5 for an ImagesPage of 0 or below, 0 for an
// empty folder. The thumbnails tag differs too, being empty in the first two cases and a "No
// images found" paragraph in the third.
TEST_F(NavigationTest, WithoutPagesOrPicturesThePageTagsAreEmpty) {
  const struct {
    const char* title;
    int images_page;
    bool empty_folder;
    std::string expected;
  } cases[] = {
      {"ImagesPage 0", 0, false, ListAnswer("5", "", "", "", "", "", "")},
      {"ImagesPage negative", -2, false, ListAnswer("5", "", "", "", "", "", "")},
      {"an empty folder", 2, true,
       ListAnswer("0", "", "", "", "", "", "<p>No images found</p>")},
  };
  for (const auto& c : cases) {
    WriteSettings(dir(), c.images_page, 2);
    // Neither SetUp nor this test creates the folder "none", so the case also shows that a missing
    // picture folder is treated as an empty one instead of failing the page.
    if (c.empty_folder) WriteSettings(dir(), c.images_page, 2, Site(), "PicFilePath=" +
                                                                          dir().Path("none") + "\n");
    // Page 2 would exist with five pictures at two per page, so the empty fields come from the
    // setting or the folder and not from the request.
    EXPECT_EQ(Run(Request("/page", "p=2")), c.expected) << c.title;
  }
}

TEST_F(NavigationTest, APageBarOfManyPagesShowsAWindowAroundTheShownPage) {
  WriteSettings(dir(), 1, 1);
  // Names from n100 to n124 add 25 pictures to the five of SetUp, and one picture per page turns
  // them into 30 pages. The chosen pages cover both ends, places close to them, and the middle.
  for (int i = 0; i < 25; ++i) dir().Write("pics/n" + std::to_string(100 + i) + ".jpg", "");
  const Site site;
  // 30 pictures: the five above and n100 to n124, each a page of its own.
  for (const int page : {1, 2, 4, 5, 15, 27, 30}) {
    const std::string answer = Run(Request("/page", "p=" + std::to_string(page)));
    // With a bar on both sides the search matches the whole field, so stray text before or after
    // the page bar makes it fail.
    std::string bar = "|";
    bar += PageBarNav(site, page, 30);
    bar += '|';
    EXPECT_NE(answer.find(bar), std::string::npos) << "page " << page;
  }
  // Spelled out once: the window is seven pages, the shown one marked.
  const std::string answer = Run(Request("/page", "p=15"));
  // The shared start of the links stops right after "p=", so each piece below begins with its page
  // number and the closing quote. For page 15 the window runs from 12 to 18, three pages on either
  // side, and 14 and 16 appear twice: as numbers and as Previous and Next.
  const std::string a = "<a href=\"http://example.org:8080/cgi-bin/gallery.cgi/page?p=";
  EXPECT_NE(answer.find("<nav class=\"gallery-pages\" aria-label=\"Pages\">" + a +
                        "1\" rel=\"first\">First</a>" + a + "14\" rel=\"prev\">Previous</a>" +
                        a + "12\">12</a>" + a + "13\">13</a>" + a + "14\">14</a>" + a +
                        "15\" aria-current=\"page\">15</a>" + a + "16\">16</a>" + a +
                        "17\">17</a>" + a + "18\">18</a>" + a +
                        "16\" rel=\"next\">Next</a>" + a + "30\" rel=\"last\">Last</a></nav>"),
            std::string::npos);
}

TEST_F(NavigationTest, ThePictureTagsFollowThePicturesPlaceInTheList) {
  const Site site;
  // Each part goes through its own escaping: the host through Url, the folder address through Html
  // and the path through UrlPath. The scheme is written as it stands.
  const auto url = [&](const std::string& path_info) {
    return site.scheme + Url(site.host) + Html(site.pictures_url) + UrlPath(path_info);
  };
  const auto answer = [](const std::string& name, const std::string& picture_url,
                         const std::string& prev, const std::string& next,
                         const std::string& index, const std::string& count) {
    // An empty address stands for a picture that is not shown. The image field must then be empty
    // as well, not an element with an empty source.
    const std::string image =
        picture_url.empty() ? "" : "<img src=\"" + picture_url + "\" alt=\"" + Html(name) + "\">";
    return OkPage(name + "|" + picture_url + "|" + prev + "|" + next + "|" + index + "|" +
                  count + "|" + Banner() + "|" + image);
  };
  // A neighbour's address carries the page the neighbour itself is on. For "q'x.jpg" at position
  // 3, the previous picture is at position 2, so on page 2, and the next is at position 4, so on
  // page 3.
  const struct {
    const char* title;
    std::string path_info;
    int images_page;
    std::string expected;
  } cases[] = {
      {"the first", "/a.jpg", 2,
       answer("a.jpg", url("/a.jpg"), "", PicturePageAddress(site, "b&c.jpg", 1), "1", "5")},
      {"a middle one", "/d e.gif", 2,
       answer("d e.gif", url("/d e.gif"), PicturePageAddress(site, "b&c.jpg", 1),
              PicturePageAddress(site, "q'x.jpg", 2), "3", "5")},
      {"the last", "/Z.JPG", 2,
       answer("Z.JPG", url("/Z.JPG"), PicturePageAddress(site, "q'x.jpg", 2), "", "5", "5")},
      {"a name that needs escaping", "/q'x.jpg", 2,
       answer("q'x.jpg", url("/q'x.jpg"), PicturePageAddress(site, "d e.gif", 2),
              PicturePageAddress(site, "Z.JPG", 3), "4", "5")},
      {"ImagesPage 0: every neighbour on page 1", "/d e.gif", 0,
       answer("d e.gif", url("/d e.gif"), PicturePageAddress(site, "b&c.jpg", 1),
              PicturePageAddress(site, "q'x.jpg", 1), "3", "5")},
      {"ImagesPage negative", "/d e.gif", -3,
       answer("d e.gif", url("/d e.gif"), PicturePageAddress(site, "b&c.jpg", 1),
              PicturePageAddress(site, "q'x.jpg", 1), "3", "5")},
      {"shown, but in a folder of the folder", "/sub/inner.jpg", 2,
       answer("sub/inner.jpg", url("/sub/inner.jpg"), "", "", "", "")},
      {"not in the folder", "/missing.jpg", 2, answer("", "", "", "", "", "")},
      {"leaving the folder", "/../secret.jpg", 2, answer("", "", "", "", "", "")},
      {"a letter case the folder does not hold", "/A.JPG", 2, answer("", "", "", "", "", "")},
  };
  for (const auto& c : cases) {
    WriteSettings(dir(), c.images_page, 2);
    // Each request says p=1, even for pictures on pages 2 and 3, so the expected page numbers can
    // only come from places in the list.
    EXPECT_EQ(Run(Request(c.path_info, "p=1")), c.expected) << c.title;
  }
}

using HostileNamesTest = CgiTest;

TEST_F(HostileNamesTest, TheNewTagsWriteAddressesTheUrlStandardAllows) {
  // Names a web server must get back whole: a blank, an escape's "%", a
  // name that reads as an escape, the ends of a path, a "+", and a byte
  // of no encoding. Written out to the byte, once; the classic tags of the
  // same site keep the blanks as they are.
  WriteSettings(dir(), 2, 2);
  // The names are written out of list order, so the neighbours checked below depend on the
  // gallery's sorting. The hex escape in the last name ends at the dot, which is no hex digit, and
  // so stands for the single byte E9.
  for (const std::string name : {"c d.jpg", "50% off.jpg", "%20.jpg", "a#b?.jpg",
                                 "x+y.jpg", "caf\xE9.jpg"}) {
    dir().Write("pics/" + name, "picture");
  }
  // The new tags and the classic ones share one template, so a single answer shows both ways of
  // writing the same address.
  dir().Write("picturetemplate.html",
              "<#pictureurl>|<#prev>|<#next>|<#image>|<#picture>|<#mainlist>");
  dir().Write("listtemplate.html", "<#prevpage>|<#thumbnails>");
  const std::string root = "http://example.org:8080/pictures/";
  // Links to picture pages start at the path, without scheme or host, while picture addresses and
  // list page addresses are absolute.
  const std::string script = "/cgi-bin/gallery.cgi/";
  const std::string classic_way_back = "http://example.org:8080/cgi-bin/gallery.cgi/page?p=2";
  // In list order: %20.jpg, 50% off.jpg | a#b?.jpg, c d.jpg | caf\xE9.jpg, x+y.jpg
  const auto classic_picture = [&](const std::string& address) {
    // The classic element still turns "%" into "%25", as in "%2520.jpg", but leaves a blank alone,
    // so callers pass the address exactly as it should appear.
    return Banner() + "<img src=\"" + root + address + "\" width=\"640\" height=\"480\">";
  };
  // Address and alt text are separate arguments because the first is percent-encoded and the
  // second is plain text, as with "c%20d.jpg" and "c d.jpg".
  const auto image = [&](const std::string& address, const std::string& alt) {
    return "<img src=\"" + root + address + "\" alt=\"" + alt + "\">";
  };
  // This picture is fourth, on page 2, so its previous neighbour shares page 2 and its next is on
  // page 3. In the address "#" and "?" become %23 and %3F, since otherwise they would start a
  // fragment or a query.
  EXPECT_EQ(Run(Request("/c d.jpg", "p=2")),
            OkPage(root + "c%20d.jpg|" + script + "a%23b%3F.jpg?p=2|" + script +
                   "caf%E9.jpg?p=3|" + image("c%20d.jpg", "c d.jpg") + "|" +
                   classic_picture("c d.jpg") + "|" + classic_way_back));
  // The request names the file by its literal bytes, "%20.jpg", and the "%" is encoded once on the
  // way out. As the first in the list it has no previous picture, hence the two bars in a row.
  EXPECT_EQ(Run(Request("/%20.jpg", "p=1")),
            OkPage(root + "%2520.jpg||" + script + "50%25%20off.jpg?p=1|" +
                   image("%2520.jpg", "%20.jpg") + "|" + classic_picture("%2520.jpg") +
                   "|http://example.org:8080/cgi-bin/gallery.cgi/page?p=1"));
  // A "+" may stand in a path unescaped and stays as it is. This is the last picture, so the field
  // for the next one is empty.
  EXPECT_EQ(Run(Request("/x+y.jpg", "p=3")),
            OkPage(root + "x+y.jpg|" + script + "caf%E9.jpg?p=3||" +
                   image("x+y.jpg", "x+y.jpg") + "|" + classic_picture("x+y.jpg") +
                   "|http://example.org:8080/cgi-bin/gallery.cgi/page?p=3"));
  // A name the gallery does not show has no picture, so no <img src="">.
  EXPECT_EQ(Run(Request("/none.jpg", "p=1")),
            OkPage("||||" + Banner() + "Invalid Picture Name|" +
                   "http://example.org:8080/cgi-bin/gallery.cgi/page?p=1"));
  // The lambda fits page 2 only, as "?p=2" is fixed, and it puts the name in unescaped, which
  // works for names without HTML special characters. No thumbnail files exist here, so the image
  // source is the picture itself.
  const auto figure = [&](const std::string& address, const std::string& name) {
    return "<figure><a href=\"" + script + address + "?p=2\"><img src=\"" + root + address +
           "\" alt=\"" + name + "\" width=\"80\" height=\"60\" loading=\"lazy\" "
           "decoding=\"async\"></a><figcaption>" + name + "</figcaption></figure>\n";
  };
  EXPECT_EQ(Run(Request("/page", "p=2")),
            OkPage("http://example.org:8080/cgi-bin/gallery.cgi/page?p=1|" +
                   figure("a%23b%3F.jpg", "a#b?.jpg") + figure("c%20d.jpg", "c d.jpg")));
}

TEST_F(NavigationTest, TemplatesWithoutTheNewTagsGiveTheClassicPages) {
  // Each tag is alone in its template, so nothing else is read for it.
  dir().Write("listtemplate.html", "<#filelist>");
  dir().Write("picturetemplate.html", "<#picture>|<#mainlist>");
  EXPECT_EQ(Run(Request("/page", "p=2")),
            OkPage(Banner() + ListTable(Site(), kListed, 2, 2, 2)));
  // The picture is on page 1 but the request says p=2, and the link back goes to page 2: the
  // classic tag follows the request, not the picture's place.
  EXPECT_EQ(Run(Request("/a.jpg", "p=2")),
            OkPage(Banner() + PictureElement(Site(), "/a.jpg") + "|" + WayBack(Site(), 2)));
}

TEST(PageArithmetic, CountsPagesAndTheirPositionsAsTheClassicTableDoes) {
  // For 7 at -5 the quotient is -1 with remainder 2, giving 0 pages; for 12 at -5 it is -2 with
  // remainder 2, giving -1. Rounding the quotient down instead would change these results.
  const struct {
    int64_t count;
    int32_t images_page;
    int64_t pages;
  } cases[] = {
      {0, 2, 0}, {1, 2, 1}, {2, 2, 1}, {3, 2, 2}, {5, 1, 5},
      // The quotient truncated toward zero, plus one for a remainder above
      // 0: the odd results of a negative ImagesPage.
      {3, -5, 1}, {7, -5, 0}, {0, -5, 0}, {12, -5, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PageCount(c.count, c.images_page), c.pages)
        << c.count << " at " << c.images_page;
  }
  EXPECT_TRUE(FailsWith(kEDivByZero, "Division by zero", [] { PageCount(3, 0); }));
  // A count of 0 does not avoid the failure: the division comes before any shortcut for an empty
  // list, so callers that want one must check the count first.
  EXPECT_TRUE(FailsWith(kEDivByZero, "Division by zero", [] { PageCount(0, 0); }));

  // The first position is (page - 1) * images_page, and the end is first + images_page, capped at
  // the count. Page 4 at 2 per page starts at 6 and would end at 8, but the cap makes it 5, so a
  // loop from first to end does not run.
  const struct {
    int32_t page;
    int32_t images_page;
    int64_t count;
    int64_t first;
    int64_t end;
  } positions[] = {
      {1, 2, 5, 0, 2},
      {3, 2, 5, 4, 5},                        // the last page holds the rest
      {4, 2, 5, 6, 5},                        // past the last: an empty range
      {0, 2, 5, -2, 0},                       // below 1: first lies below 0
      {INT32_MIN, 2, 5, -4294967298, -4294967296},  // 64 bits, no wrap
      {1, -5, 3, 0, -5},
  };
  for (const auto& c : positions) {
    const PagePositions shown = PositionsOnPage(c.page, c.images_page, c.count);
    EXPECT_EQ(shown.first, c.first) << "page " << c.page;
    EXPECT_EQ(shown.end, c.end) << "page " << c.page;
  }
}

TEST(PageArithmetic, ShowsTheRequestedPageClampedAndNoneWithoutPages) {
  const struct {
    int64_t count;
    int32_t images_page;
    // No value stands for a request without a usable page number and leads to page 1.
    std::optional<int32_t> requested;
    std::optional<std::pair<int32_t, int32_t>> shown;  // page, pages
  } cases[] = {
      {5, 2, std::nullopt, std::pair{1, 3}},
      {5, 2, 2, std::pair{2, 3}},
      {5, 2, 99, std::pair{3, 3}},
      {5, 2, 0, std::pair{1, 3}},
      {5, 2, -4, std::pair{1, 3}},
      {5, 2, INT32_MAX, std::pair{3, 3}},
      {0, 2, 1, std::nullopt},
      {5, 0, 1, std::nullopt},   // no EDivByZero: there are no pages
      {5, -5, 1, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<ShownPage> shown = ShowPage(c.count, c.images_page, c.requested);
    // This has to be an ASSERT: it leaves the test on a mismatch, so the code below reads
    // `c.shown` only when both sides hold a value.
    ASSERT_EQ(shown.has_value(), c.shown.has_value()) << c.count << " at " << c.images_page;
    if (!shown) continue;
    EXPECT_EQ(shown->page, c.shown->first) << c.count << " at " << c.images_page;
    EXPECT_EQ(shown->pages, c.shown->second) << c.count << " at " << c.images_page;
  }
}

TEST(FindPicturePlace, FindsPositionAndNeighboursInOnePass) {
  TempDir dir;
  // Two pairs of names differ in letter case alone, so the test needs a file system that keeps
  // them apart. They are written unsorted, which leaves the order to ReadFolder.
  for (const char* name : {"c.jpg", "A.jpg", "b.gif", "a.jpg", "B.GIF"}) {
    dir.Write(std::string("pics/") + name, "");
  }
  const PictureList names = ReadFolder(dir.Path("pics"), ListRules()).pictures;
  // In list order: A.jpg, a.jpg, B.GIF, b.gif, c.jpg.
  const struct {
    const char* name;
    // Counted from 0, unlike the <#index> tag, which gives 1 for the first picture.
    int64_t position;
    std::optional<std::string> previous, next;
  } cases[] = {
      {"A.jpg", 0, std::nullopt, "a.jpg"},
      {"a.jpg", 1, "A.jpg", "B.GIF"},
      {"b.gif", 3, "B.GIF", "c.jpg"},
      {"c.jpg", 4, "b.gif", std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<PicturePlace> place = FindPicturePlace(names, c.name);
    ASSERT_TRUE(place.has_value()) << c.name;
    EXPECT_EQ(place->position, c.position) << c.name;
    EXPECT_EQ(place->count, 5) << c.name;
    EXPECT_EQ(place->previous, c.previous) << c.name;
    EXPECT_EQ(place->next, c.next) << c.name;
  }
  // The list holds "c.jpg" but not "C.jpg": the lookup compares letter case exactly, although the
  // sorting places names that differ in case side by side.
  EXPECT_FALSE(FindPicturePlace(names, "C.jpg").has_value());
  EXPECT_FALSE(FindPicturePlace(names, "").has_value());
}

}  // namespace
}  // namespace gallery::testing
