// Every address shape the pages carry, byte for byte, as SiteLinks builds
// it, checked against the rules the tests spell out on their own
// (tests/support/expected_pages.h) and against literal bytes.
#include "gallery/links.h"

#include <gtest/gtest.h>

#include "tests/support/expected_pages.h"

namespace gallery {
namespace {

using testing::Html;
using testing::Site;
using testing::Url;
using testing::UrlPath;

// One row drives both table tests below. EXPECT_EQ does not stop a test, so the loops go on to
// later rows after a mismatch, and the streamed title tells which row failed.
struct LinkCase {
  const char* title;
  // Fields a row leaves out keep the defaults of Site, and the plain row relies on them
  // altogether.
  Site site;
  std::string name;  // a picture name, and "/" + name as PATH_INFO
};

// Outside text of every kind the escaping helpers treat differently.
const LinkCase kCases[] = {
    {"plain", Site{}, "beach.jpg"},
    {"empty host and script, gallery at the root",
     Site{.host = "", .script = "", .pictures_url = ""}, "a.jpg"},
    {"quotes, brackets and ampersands",
     Site{.host = "h\"<x>&y", .script = "/s\"c&ript", .pictures_url = "/p&\"<q>"},
     "\"><script>&.jpg"},
    {"bytes a URL cannot carry as they are",
     Site{.host = "h%25#?", .script = "/cgi bin/g?.cgi", .pictures_url = "/my%20pics"},
     "100% #1?\r\n\x7f.jpg"},
    {"bytes above 127 pass", Site{.host = "h\xC3\xA9", .script = "/s", .pictures_url = "/p"},
     "caf\xC3\xA9.jpg"},
};

TEST(SiteLinks, EveryShapeIsBuiltFromItsPiecesThroughTheirEscapes) {
  for (const LinkCase& c : kCases) {
    const Site& site = c.site;
    const SiteLinks links(site.host, site.script, site.pictures_url);

    // The prefix stops right after "p=" so that a page number can follow. Host and script are
    // escaped here with true as the second argument of Url, unlike in the other addresses spelled
    // out in this test.
    EXPECT_EQ(links.PageBarPrefix(), "http://" + Url(site.host, true) +
                                         Url(site.script, true) + "/page?p=")
        << c.title;

    // The string starts as "<" to prove that the call adds to the end and keeps what was there.
    // The other Append calls in the table tests are checked the same way.
    std::string page = "<";
    links.AppendPicturePage(page, c.name, "7");
    EXPECT_EQ(page, std::string("<").append(Url(site.script)) + "/" + Url(c.name) + "?p=7")
        << c.title;

    for (const bool thumbnail : {false, true}) {
      std::string source = "<";
      links.AppendPictureSource(source, c.name, thumbnail);
      EXPECT_EQ(source, "<http://" + Url(site.host) + Html(site.pictures_url) +
                            (thumbnail ? "/thumbnails/" : "/") + Url(c.name))
          << c.title;
    }

    // The path brings its own leading slash, so nothing is put between the pictures address and
    // it.
    std::string picture = "<";
    links.AppendPictureAtPath(picture, "/" + c.name);
    EXPECT_EQ(picture, "<http://" + Url(site.host) + Html(site.pictures_url) +
                           Url("/" + c.name))
        << c.title;

    // WayBack takes 0 where ListPage takes nullopt: both mean the address without a page number,
    // which ends in /list.
    EXPECT_EQ(links.ListPage(std::nullopt), testing::WayBack(site, 0)) << c.title;
    EXPECT_EQ(links.ListPage(12), testing::WayBack(site, 12)) << c.title;
  }
}

TEST(SiteLinks, WritesTheExactBytesOfEachShape) {
  const SiteLinks links("example.org:8080", "/cgi-bin/gallery.cgi", "/pictures");
  EXPECT_EQ(links.PageBarPrefix(), "http://example.org:8080/cgi-bin/gallery.cgi/page?p=");
  EXPECT_EQ(links.ListPage(3), "http://example.org:8080/cgi-bin/gallery.cgi/page?p=3");
  // Written as a subtraction because 2147483648 does not fit a 32-bit int, so a plain -2147483648
  // would have a wider type.
  EXPECT_EQ(links.ListPage(-2147483647 - 1),
            "http://example.org:8080/cgi-bin/gallery.cgi/page?p=-2147483648");
  EXPECT_EQ(links.ListPage(std::nullopt), "http://example.org:8080/cgi-bin/gallery.cgi/list");
  // All three calls append to one string, so the literal also shows that only the picture page
  // address lacks scheme and host. The space in the name stays a space in this form.
  std::string cell;
  links.AppendPicturePage(cell, "sea view.jpg", "2");
  links.AppendPictureSource(cell, "sea view.jpg", true);
  links.AppendPictureAtPath(cell, "/sea view.jpg");
  EXPECT_EQ(cell,
            "/cgi-bin/gallery.cgi/sea view.jpg?p=2"
            "http://example.org:8080/pictures/thumbnails/sea view.jpg"
            "http://example.org:8080/pictures/sea view.jpg");
}

TEST(SiteLinks, TheStandardFormBuildsEveryShapeFromItsPiecesThroughThePathEscape) {
  for (const LinkCase& c : kCases) {
    const Site& site = c.site;
    // The slash must survive as a separator while the space is escaped, giving 2024/a%20b.
    const std::string album = "2024/a b";
    const SiteLinks links(site.host, site.script, site.pictures_url, Scheme::kHttp, album,
                          AddressForm::kStandard);
    // The host keeps going through Url even in this form. The path escape would turn the brackets
    // of a host such as [::1] into %5B and %5D.
    const std::string origin = "http://" + Url(site.host);

    std::string page = "<";
    links.AppendPicturePage(page, c.name, "7");
    EXPECT_EQ(page, "<" + UrlPath(site.script) + "/" + UrlPath(album) + "/" +
                        UrlPath(c.name) + "?p=7")
        << c.title;

    for (const bool thumbnail : {false, true}) {
      std::string source = "<";
      links.AppendPictureSource(source, c.name, thumbnail);
      // The pictures address is already a URL, so it only gets Html. The path escape would turn
      // the percent sign of /my%20pics into %25 and so escape it twice.
      EXPECT_EQ(source, "<" + origin + Html(site.pictures_url) + "/" + UrlPath(album) +
                            (thumbnail ? "/thumbnails/" : "/") + UrlPath(c.name))
          << c.title;
    }

    std::string picture = "<";
    // The album of the links is not inserted here: the path has to name it itself if the picture
    // lies in one.
    links.AppendPictureAtPath(picture, "/" + c.name);
    EXPECT_EQ(picture, "<" + origin + Html(site.pictures_url) + UrlPath("/" + c.name))
        << c.title;

    std::string list = "<";
    // The argument is the whole album path. It replaces the album the links were built with and is
    // not joined to it.
    links.AppendAlbumList(list, album + "/" + c.name);
    EXPECT_EQ(list, "<" + origin + UrlPath(site.script) + "/list/" +
                        UrlPath(album + "/" + c.name))
        << c.title;
    EXPECT_EQ(links.ListPage(12),
              origin + UrlPath(site.script) + "/page/" + UrlPath(album) + "?p=12")
        << c.title;
    // Same path as ListPage, but the number goes under a instead of p.
    EXPECT_EQ(links.AlbumCardPage(3),
              origin + UrlPath(site.script) + "/page/" + UrlPath(album) + "?a=3")
        << c.title;
    // Another album of the same links keeps their form.
    EXPECT_EQ(links.InAlbum("c d").ListPage(std::nullopt),
              origin + UrlPath(site.script) + "/list/c%20d")
        << c.title;
  }
}

TEST(SiteLinks, TheStandardFormWritesTheExactBytesOfEachShape) {
  const SiteLinks links("[::1]:8080", "/cgi bin/gallery.cgi", "/my%20pictures",
                        Scheme::kHttps, "2024/a#b", AddressForm::kStandard);
  // The # of the album has to become %23, or a browser would take the rest of the address, query
  // included, as a fragment.
  EXPECT_EQ(links.ListPage(3), "https://[::1]:8080/cgi%20bin/gallery.cgi/page/2024/a%23b?p=3");
  EXPECT_EQ(links.ListPage(std::nullopt),
            "https://[::1]:8080/cgi%20bin/gallery.cgi/list/2024/a%23b");
  EXPECT_EQ(links.AlbumCardPage(2),
            "https://[::1]:8080/cgi%20bin/gallery.cgi/page/2024/a%23b?a=2");
  std::string out;
  // The bars mark where one address ends and the next begins, since all four share one string.
  links.AppendPicturePage(out, "c d.jpg", "2");
  out += '|';
  links.AppendPictureSource(out, "50% [off].jpg", true);
  out += '|';
  // Byte E9 becomes %E9 and the question mark %3F, so it cannot start a query. The ampersand
  // becomes &amp;, the form it needs inside HTML.
  links.AppendPictureAtPath(out, "/2024/a#b/caf\xE9 & co?.jpg");
  out += '|';
  links.AppendAlbumList(out, "x y/z");
  EXPECT_EQ(out,
            "/cgi%20bin/gallery.cgi/2024/a%23b/c%20d.jpg?p=2|"
            "https://[::1]:8080/my%20pictures/2024/a%23b/thumbnails/50%25%20%5Boff%5D.jpg|"
            "https://[::1]:8080/my%20pictures/2024/a%23b/caf%E9%20&amp;%20co%3F.jpg|"
            "https://[::1]:8080/cgi%20bin/gallery.cgi/list/x%20y/z");
}

}  // namespace
}  // namespace gallery
