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

TEST_F(PagesTest, EachPictureTagBringsItsOwnBanner) {
  dir().Write("picturetemplate.html", "<#picture><#picture>");
  EXPECT_EQ(Body("/a.jpg"),
            Picture("/a.jpg") + Picture("/a.jpg"));
}

}  // namespace
}  // namespace gallery::testing
