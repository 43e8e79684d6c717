// Both pages end to end: the built gallery.cgi over a real picture folder,
// with the banner, the page bar, the thumbnail cells, the picture element,
// the caption and the link back, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "gallery/banner.h"
#include "tests/support/cgi_fixture.h"
#include "tests/support/expected_pages.h"

namespace gallery::testing {
namespace {

// The site every request here goes to: a host without a port.
const Site kSite{.host = "example.org"};
const std::vector<Listed> kPictures = {{"a.jpg"}, {"b.gif"}, {"c.JPG"}};

class PagesTest : public CgiTest {
 protected:
  void SetUp() override {
    WriteSettings(dir(), 2, 2, kSite);
    dir().Write("listtemplate.html", "<body><#filelist></body>");
    dir().Write("picturetemplate.html",
                "<a href=\"<#mainlist>\">back</a>|<#picture>|<#extratext>|"
                "<#filelist>");
    for (const char* name : {"a.jpg", "b.gif", "c.JPG"}) {
      dir().Write(std::string("pics/") + name, "picture");
    }
  }

  // The page body of a request to `site`, after checking the header block
  // and exit status.
  std::string Body(std::string_view path_info, std::string_view query = {},
                   const Site& site = kSite) {
    const std::string answer = Run(Request(path_info, query, site));
    size_t end = answer.find("\r\n\r\n");
    if (end == std::string::npos) return "no header block: " + answer;
    std::string body = answer.substr(end + 4);
    EXPECT_EQ(answer.substr(0, end + 4), OkHeader(body.size()));
    return body;
  }
};

const std::string kPage1 = ListTable(kSite, kPictures, 2, 2, 1);
const std::string kPage2 = ListTable(kSite, kPictures, 2, 2, 2);

TEST_F(PagesTest, TheListPageShowsTheRequestedPageOrPageOne) {
  struct Case {
    const char* path_info;
    const char* query;
    const std::string& table;
  } cases[] = {
      {"/list", "", kPage1},        {"/page", "p=2", kPage2},
      {"/page", "p=1", kPage1},     {"/page", "P=2", kPage2},
      {"/page", "p=%202", kPage2},  {"/page", "p=$2", kPage2},
      {"/page", "p=99", kPage2},    {"/page", "p=abc", kPage1},
      {"/page", "p=", kPage1},      {"/page", "p=2x", kPage1},
      {"/page", "p=2%20", kPage1},  {"/page", "p=0", kPage1},
      {"/page", "p=-3", kPage1},    {"/page", "p=%zz&p=2", kPage1},
      {"/LIST", "p=2", kPage2},     {"/page", "p=-2147483648", kPage1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Body(c.path_info, c.query),
              "<body>" + Banner() + c.table + "</body>")
        << c.path_info << "?" << c.query;
  }
}

TEST_F(PagesTest, APageOneThatCannotBeBuiltGivesTheApplicationErrorPage) {
  WriteSettings(dir(), 0, 2, kSite);
  EXPECT_EQ(Run(Request("/list", "p=2", kSite)),
            ApplicationErrorResponse("Division by zero", "/list"));
}

TEST_F(PagesTest, AnEmptyFolderNeedsNoPageSize) {
  WriteSettings(dir(), 0, 2, kSite);
  std::filesystem::remove_all(dir().Path("pics"));
  EXPECT_EQ(Body("/list"), "<body>" + Banner() + kNoImagesRow + "</body>");
}

// What a picture tag brings: the banner and the picture element.
std::string Picture(std::string_view path_info) {
  return Banner() + PictureElement(kSite, path_info);
}

TEST_F(PagesTest, ThePicturePageShowsThePictureCaptionAndWayBack) {
  dir().Write("pics/a.html", "A <b>red</b> kite\nover the hill");
  const std::string back = "<a href=\"" + WayBack(kSite, 2) + "\">back</a>|";
  EXPECT_EQ(Body("/a.jpg", "p=2"),
            back + Picture("/a.jpg") +
                "|A <b>red</b> kite\r\nover the hill\r\n|");
  // No caption file: the tag vanishes.
  EXPECT_EQ(Body("/b.gif", "p=2"),
            back + Picture("/b.gif") + "||");
}

// Every absolute address of both pages starts with "https://" when, and
// only when, the web server says the request came over TLS. A client can
// send any header, and the server passes a header "Https: on" as
// HTTP_HTTPS: that must change nothing.
TEST_F(PagesTest, TheSchemeIsHttpsExactlyWhenTheServerSaysTls) {
  Site https = kSite;
  https.scheme = "https://";
  const struct {
    Env variables;
    const Site& site;
  } cases[] = {
      {{{"HTTPS", "on"}}, https},
      {{{"HTTPS", "ON"}}, https},
      {{{"HTTPS", "1"}}, https},
      {{{"REQUEST_SCHEME", "https"}}, https},
      {{{"REQUEST_SCHEME", "HTTPS"}, {"HTTPS", "off"}}, https},
      {{}, kSite},
      {{{"HTTPS", "off"}}, kSite},
      {{{"HTTPS", "0"}}, kSite},
      {{{"HTTPS", ""}, {"HTTP_HTTPS", "on"}}, kSite},
      {{{"HTTP_HTTPS", "on"}}, kSite},
      {{{"HTTP_HTTPS", "1"}, {"HTTP_REQUEST_SCHEME", "https"}}, kSite},
      {{{"REQUEST_SCHEME", "http"}}, kSite},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& [name, value] : c.variables) shown += name + "=" + value + " ";
    Env list = Request("/page", "p=2", kSite);
    Env picture = Request("/a.jpg", "p=2", kSite);
    for (const auto& [name, value] : c.variables) {
      list[name] = value;
      picture[name] = value;
    }
    EXPECT_EQ(Run(list), OkPage("<body>" + Banner() +
                                ListTable(c.site, kPictures, 2, 2, 2) + "</body>"))
        << shown;
    EXPECT_EQ(Run(picture),
              OkPage("<a href=\"" + WayBack(c.site, 2) + "\">back</a>|" + Banner() +
                     PictureElement(c.site, "/a.jpg") + "||"))
        << shown;
  }
}

TEST_F(PagesTest, TheWayBackFollowsTheNumberRule) {
  dir().Write("picturetemplate.html", "<#mainlist>");
  struct Case {
    const char* query;
    int page;  // 0: the way back is "/list"
  } cases[] = {
      {"p=3", 3},  {"p=007", 7}, {"p=-1", -1}, {"p=$10", 16},
      {"", 0},     {"p=x", 0},   {"p=%4", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Body("/a.jpg", c.query), WayBack(kSite, c.page)) << c.query;
  }
}

TEST_F(PagesTest, NamesThatAreNoPictureInTheFolderAreInvalid) {
  dir().Write("picturetemplate.html", "<#picture>|<#extratext>");
  dir().Write("pics.html", "caption beside the folder");
  dir().Write("pics2/x.jpg", "sibling");
  dir().Write("pics2/x.html", "sibling caption");
  dir().Write("secret.jpg", "outside");
  dir().Write("secret.html", "outside caption");
  dir().MakeDir("pics/holiday.jpg");
  const std::string invalid = Banner() + kInvalidPicture + "|";
  for (const char* path_info :
       {"", "/", "/missing.jpg", "/holiday.jpg", "/..", "/../secret.jpg",
        "/sub/../../secret.jpg", "2/x.jpg", "/../pics2/x.jpg", "/a.jpg/",
        "/../../../../../../etc/passwd", "/.", "/view"}) {
    EXPECT_EQ(Body(path_info), invalid) << path_info;
  }
}

TEST_F(PagesTest, ADotDotThatStaysInsideIsResolved) {
  dir().Write("picturetemplate.html", "<#picture>|<#extratext>");
  dir().MakeDir("pics/sub");
  dir().Write("pics/a.html", "caption");
  EXPECT_EQ(Body("/sub/../a.jpg"),
            Picture("/sub/../a.jpg") + "|caption\r\n");
}

TEST_F(PagesTest, TheCaptionIsTheFileNamedAfterThePicture) {
  dir().Write("picturetemplate.html", "[<#extratext>]");
  dir().Write("pics/a.html", "");
  dir().Write("pics/beach.jpeg", "picture");
  dir().Write("pics/beach.jhtml", "odd\rline ends\n\nkept");
  dir().MakeDir("pics/b.html");
  struct Case {
    const char* path_info;
    const char* caption;
  } cases[] = {
      {"/a.jpg", "[]"},                 // an empty file
      {"/beach.jpeg", "[odd\r\nline ends\r\n\r\nkept\r\n]"},
      {"/b.gif", "[]"},                 // a folder is no caption
      {"/c.JPG", "[]"},                 // no such file
      {"/jpg", "[]"},                   // three bytes or fewer: outside
      {"", "[]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Body(c.path_info), c.caption) << c.path_info;
  }
}

TEST_F(PagesTest, AnUnreadableCaptionFailsThePage) {
  cgi_.RunWithoutRootPrivileges();  // root could read the file anyway
  dir().Write("picturetemplate.html", "<#extratext>");
  dir().Write("pics/a.html", "private");
  ::chmod(dir().Path("pics/a.html").c_str(), 0);
  EXPECT_EQ(Run(Request("/a.jpg", "", kSite)),
            ApplicationErrorResponse("Cannot open file " + dir().Path("pics/a.html"),
                                     "/a.jpg"));
}

TEST_F(PagesTest, OutsideTextIsEscapedInTheMarkup) {
  dir().Write("picturetemplate.html", "<#picture>|<#mainlist>");
  dir().Write("pics/x\"><b>#1.jpg", "picture");
  const Site site{.host = "h\"<o>st", .script = "/s?c&ript"};
  EXPECT_EQ(Body("/x\"><b>#1.jpg", "p=1", site),
            Banner() + PictureElement(site, "/x\"><b>#1.jpg") + "|" + WayBack(site, 1));
}

TEST_F(PagesTest, TagNamesMatchIgnoringCaseAndOthersVanish) {
  dir().Write("picturetemplate.html",
              "<#PICTURE>|<#Extratext x=1>|<#pictures>|<#filelist>|<#nosuch>");
  dir().Write("pics/a.html", "cap");
  EXPECT_EQ(Body("/a.jpg"),
            Picture("/a.jpg") + "|cap\r\n|||");
  dir().Write("listtemplate.html", "<#FileList>|<#picture>|<#mainlist>");
  EXPECT_EQ(Body("/list"), Banner() + kPage1 + "||");
}

// The settings lines for the gallery's own address, unknown names and
// error pages, each at its default, written or left out: every answer is
// the one the gallery always gave, byte for byte.
TEST_F(PagesTest, WithoutTheHomeNotFoundAndHidePathsLinesNothingChanges) {
  const std::string invalid = "<a href=\"" + WayBack(kSite, 0) + "\">back</a>|" + Banner() +
                              kInvalidPicture + "||";
  for (const char* lines :
       {"", "Home=picture\nNotFound=200\nHidePaths=0\nTitle=\n",
        "Home=lists\nNotFound=404 \nHidePaths=yes\n", "Home=\nNotFound=\nHidePaths=\n"}) {
    SCOPED_TRACE(lines);
    WriteSettings(dir(), 2, 2, kSite, lines);
    for (const char* path_info : {"", "/", "/missing.jpg", "/list/x", "/view"}) {
      EXPECT_EQ(Run(Request(path_info, "", kSite)), OkPage(invalid)) << path_info;
    }
    EXPECT_EQ(Run(Request("/list", "", kSite)), OkPage("<body>" + Banner() + kPage1 + "</body>"));
    std::filesystem::rename(dir().Path("listtemplate.html"), dir().Path("moved.html"));
    EXPECT_EQ(Run(Request("/list", "", kSite)),
              ApplicationErrorResponse("Cannot open file " + dir().Path("listtemplate.html"),
                                       "/list"));
    std::filesystem::rename(dir().Path("moved.html"), dir().Path("listtemplate.html"));
  }
}

// Home=list: the gallery's own address, without PATH_INFO or with "/"
// alone, is the list page, and reads `p` as "/list" does; every other
// address is what it was.
TEST_F(PagesTest, HomeListAnswersTheGallerysOwnAddressWithTheList) {
  const std::string back = "<a href=\"" + WayBack(kSite, 0) + "\">back</a>|";
  const std::string invalid = back + Banner() + kInvalidPicture + "||";
  const std::string page1 = "<body>" + Banner() + kPage1 + "</body>";
  const std::string page2 = "<body>" + Banner() + kPage2 + "</body>";
  const struct {
    const char* lines;
    const char* path_info;
    const char* query;
    const std::string& body;
  } cases[] = {
      {"Home=list\n", "", "", page1},
      {"Home=list\n", "/", "", page1},
      {"home=LIST\n", "", "p=2", page2},
      {"Home=list\n", "/", "p=2", page2},
      {"Home=list\n", "/", "p=x", page1},
      // With albums the gallery's own address is the top album.
      {"Home=list\nAlbums=1\n", "", "", page1},
      {"Home=list\nAlbums=1\n", "/", "p=2", page2},
      // Only those two addresses.
      {"Home=list\n", "//", "", invalid},
      {"Home=list\n", "/ ", "", invalid},
      {"Home=list\nAlbums=1\n", "/list/", "", page1},
      {"Home=list 2\n", "", "", invalid},
  };
  for (const auto& c : cases) {
    WriteSettings(dir(), 2, 2, kSite, c.lines);
    EXPECT_EQ(Body(c.path_info, c.query), c.body) << c.lines << c.path_info << "?" << c.query;
  }
  WriteSettings(dir(), 2, 2, kSite, "Home=list\n");
  EXPECT_EQ(Body("/a.jpg"), back + Picture("/a.jpg") + "||");
}

// NotFound=404: the same page, with status 404, for a picture page that
// shows no picture and a list page of an album that is not there,
// whichever tags the template holds.
TEST_F(PagesTest, NotFoundAnswersUnknownNamesWith404) {
  dir().Write("pics/sub/x.jpg", "picture");
  const std::string invalid = "<a href=\"" + WayBack(kSite, 0) + "\">back</a>|" + Banner() +
                              kInvalidPicture + "||";
  const std::string nothing = "<body>" + Banner() + kNoImagesRow + "</body>";
  const std::string top = "<body>" + Banner() + kPage1 + "</body>";
  Site sub = kSite;
  sub.album = "sub";
  const std::string in_sub = "<body>" + Banner() + ListTable(sub, {{"x.jpg"}}, 2, 2, 1) +
                             "</body>";
  const std::string picture = "<a href=\"" + WayBack(kSite, 0) + "\">back</a>|" +
                              Picture("/a.jpg") + "||";
  const struct {
    const char* lines;
    const char* path_info;
    std::string answer;
  } cases[] = {
      {"NotFound=404\n", "/missing.jpg", NotFoundPage(invalid)},
      {"NotFound=404\n", "", NotFoundPage(invalid)},
      {"NotFound=404\n", "/pics", NotFoundPage(invalid)},
      {"NotFound=404\n", "/../gallery.ini", NotFoundPage(invalid)},
      {"NotFound=404\n", "/list/sub", NotFoundPage(invalid)},  // no albums: a picture name
      {"NotFound=404\n", "/a.jpg", OkPage(picture)},
      {"NotFound=404\n", "/list", OkPage(top)},
      {"NotFound=404\nHome=list\n", "", OkPage(top)},
      {"NotFound=404\nAlbums=1\n", "/list/sub", OkPage(in_sub)},
      {"NotFound=404\nAlbums=1\n", "/list", OkPage(top)},
      {"NotFound=404\nAlbums=1\n", "/list/nosuch", NotFoundPage(nothing)},
      {"NotFound=404\nAlbums=1\n", "/list/a.jpg", NotFoundPage(nothing)},
      {"NotFound=404\nAlbums=1\n", "/list/../sub", NotFoundPage(nothing)},
      {"NotFound=404\nAlbums=1\n", "/page/.hidden", NotFoundPage(nothing)},
      {"NotFound=200\n", "/missing.jpg", OkPage(invalid)},
  };
  for (const auto& c : cases) {
    WriteSettings(dir(), 2, 2, kSite, c.lines);
    EXPECT_EQ(Run(Request(c.path_info, "", kSite)), c.answer) << c.lines << c.path_info;
  }
  // A template without a tag that shows the picture still says 404.
  WriteSettings(dir(), 2, 2, kSite, "NotFound=404\n");
  dir().Write("picturetemplate.html", "plain");
  EXPECT_EQ(Run(Request("/missing.jpg", "", kSite)), NotFoundPage("plain"));
  EXPECT_EQ(Run(Request("/a.jpg", "", kSite)), OkPage("plain"));
}

// HidePaths=1: an error page names the file it could not open without its
// folders; the error log still has the whole path and the reason.
TEST_F(PagesTest, HidePathsKeepsFoldersOffErrorPagesButInTheLog) {
  cgi_.RunWithoutRootPrivileges();  // root could read the caption anyway
  dir().Write("pics/a.html", "private");
  ::chmod(dir().Path("pics/a.html").c_str(), 0);
  const std::string caption = dir().Path("pics/a.html");
  const std::string list = dir().Path("listtemplate.html");
  const struct {
    const char* lines;
    const char* path_info;
    bool remove_list_template;
    std::string shown;
    std::string logged;
  } cases[] = {
      {"HidePaths=1\n", "/a.jpg", false, "Cannot open file a.html",
       "Cannot open file " + caption + ": Permission denied"},
      {"HidePaths=1\n", "/list", true, "Cannot open file listtemplate.html",
       "Cannot open file " + list + ": No such file or directory"},
      {"HidePaths=$1\n", "/list", true, "Cannot open file listtemplate.html",
       "Cannot open file " + list + ": No such file or directory"},
      {"HidePaths=0\n", "/a.jpg", false, "Cannot open file " + caption,
       "Cannot open file " + caption + ": Permission denied"},
      // A failure that names no file is shown as it is.
      {"HidePaths=1\nImagesPage=0\n", "/list", false, "Division by zero",
       "Division by zero: ImagesPage is missing, 0 or no number in the settings file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.lines);
    WriteSettings(dir(), 2, 2, kSite, c.lines);
    if (c.remove_list_template) std::filesystem::remove(list);
    const BoundedResult result = cgi_.Run(Request(c.path_info, "", kSite));
    EXPECT_EQ(result.output, ApplicationErrorResponse(c.shown, c.path_info));
    EXPECT_EQ(result.errors, "gallery.cgi: " + c.logged + "\n");
    dir().Write("listtemplate.html", "<body><#filelist></body>");
  }
}

// <#title> and <#albumname>: the names shown in titles and headings,
// HTML-escaped whatever bytes they hold, and the `else` text in place of a
// name that is not there.
TEST_F(PagesTest, TitleAndAlbumNameShowTheNamesEscaped) {
  for (const char* picture :
       {"Tram 28.jpg", "<b>&\"q'.jpg", "\xff\xfe.jpg", "archive.tar.gz", ".jpg", "noext",
        "a<&\"b/x.jpg", "2024/alps/g.jpg", "thumbnails/t.jpg"}) {
    dir().Write(std::string("pics/") + picture, "picture");
  }
  dir().Write("picturetemplate.html",
              "<#title>|<#albumname>|<#title else=\"<i>no</i> picture\">|"
              "<#AlbumName else=none>");
  dir().Write("listtemplate.html", "<#albumname>|<#albumname else=\"<i>none</i>\">|<#title>");
  const std::string title = "Tom &amp; &quot;Jerry&quot; &lt;3";
  const std::string albums = "Albums=1\nHome=list\nTitle=Tom & \"Jerry\" <3\n";
  const struct {
    std::string lines;
    const char* path_info;
    std::string body;
  } cases[] = {
      {albums, "/Tram 28.jpg", "Tram 28|" + title + "|Tram 28|" + title},
      {albums, "/<b>&\"q'.jpg", "&lt;b&gt;&amp;&quot;q'|" + title + "|&lt;b&gt;&amp;&quot;q'|" +
                                    title},
      {albums, "/\xff\xfe.jpg", "\xff\xfe|" + title + "|\xff\xfe|" + title},
      {albums, "/archive.tar.gz", "archive.tar|" + title + "|archive.tar|" + title},
      {albums, "/.jpg", ".jpg|" + title + "|.jpg|" + title},
      {albums, "/noext", "noext|" + title + "|noext|" + title},
      {albums, "/a<&\"b/x.jpg", "x|a&lt;&amp;&quot;b|x|a&lt;&amp;&quot;b"},
      {albums, "/2024/alps/g.jpg", "g|alps|g|alps"},
      // Shown, but by no address the gallery writes: its way back is the
      // top, and so is its album.
      {albums, "/2024/../Tram 28.jpg", "Tram 28|" + title + "|Tram 28|" + title},
      {albums, "/missing.jpg", "||<i>no</i> picture|none"},
      {albums, "/2024/missing.jpg", "||<i>no</i> picture|none"},
      // Without albums every picture belongs to the top.
      {"Title=Trams\n", "/2024/alps/g.jpg", "g|Trams|g|Trams"},
      // The top without a Title line has no name.
      {"", "/Tram 28.jpg", "Tram 28||Tram 28|none"},
      {albums, "/list", title + "|" + title + "|"},
      {albums, "", title + "|" + title + "|"},
      {albums, "/page/2024/alps", "alps|alps|"},
      {albums, "/list/a<&\"b", "a&lt;&amp;&quot;b|a&lt;&amp;&quot;b|"},
      {albums, "/list/nosuch", "|<i>none</i>|"},
      {albums, "/list/thumbnails", "|<i>none</i>|"},
      {"Title=Trams\n", "/list", "Trams|Trams|"},
      {"", "/list", "|<i>none</i>|"},
  };
  for (const auto& c : cases) {
    WriteSettings(dir(), 2, 2, kSite, c.lines);
    EXPECT_EQ(Body(c.path_info), c.body) << c.lines << c.path_info;
  }
}

TEST_F(PagesTest, EachPictureTagBringsItsOwnBanner) {
  dir().Write("picturetemplate.html", "<#picture><#picture>");
  EXPECT_EQ(Body("/a.jpg"),
            Picture("/a.jpg") + Picture("/a.jpg"));
}

}  // namespace
}  // namespace gallery::testing
