// Both pages end to end: the built gallery.cgi over a real picture folder,
// with the banner, the page bar, the thumbnail cells, the picture element,
// the caption and the link back, byte for byte.
#include <gtest/gtest.h>

#include <filesystem>

#include <sys/stat.h>
#include <unistd.h>

#include "gallery/banner.h"
#include "tests/support/cgi_fixture.h"

namespace gallery::testing {
namespace {

using Env = std::map<std::string, std::string>;

constexpr char kHost[] = "example.org";
constexpr char kScript[] = "/cgi-bin/gallery.cgi";

class PagesTest : public CgiTest {
 protected:
  void SetUp() override {
    WriteSettings("ImagesPage=2\nPicsRow=2\n");
    dir().Write("listtemplate.html", "<body><#filelist></body>");
    dir().Write("picturetemplate.html",
                "<a href=\"<#mainlist>\">back</a>|<#picture>|<#extratext>|"
                "<#filelist>");
    for (const char* name : {"a.jpg", "b.gif", "c.JPG"}) {
      dir().Write(std::string("pics/") + name, "picture");
    }
  }

  void WriteSettings(const std::string& extra) {
    dir().Write("gallery.ini", "PicFilePath=" + dir().Path("pics") +
                                   "\nPicURLPath=/pictures\nSmallX=80\n"
                                   "SmallY=60\nMainX=640\nMainY=480\n" + extra);
  }

  static Env Request(const std::string& path_info, const std::string& query = "") {
    return {{"SERVER_PROTOCOL", "HTTP/1.1"}, {"REQUEST_METHOD", "GET"},
            {"PATH_INFO", path_info},        {"QUERY_STRING", query},
            {"HTTP_HOST", kHost},            {"SCRIPT_NAME", kScript}};
  }

  // The page body, after checking the header block and exit status.
  std::string Body(const Env& env) {
    const std::string answer = Run(env);
    size_t end = answer.find("\r\n\r\n");
    if (end == std::string::npos) return "no header block: " + answer;
    std::string body = answer.substr(end + 4);
    EXPECT_EQ(answer.substr(0, end + 4), OkHeader(body.size()));
    return body;
  }
};

std::string PageLink(int page) {
  return "[<a href=http://" + std::string(kHost) + kScript + "/page?p=" +
         std::to_string(page) + ">" + std::to_string(page) + "</a>]";
}

std::string Cell(const std::string& name, int page) {
  return "<td align=\"center\"><a href=\"" + std::string(kScript) + "/" + name +
         "?p=" + std::to_string(page) + "\"><img src=\"http://" + kHost +
         "/pictures/" + name + "\" width=80 height=60><br>" + name +
         "</a></td>\r";
}

const std::string kPage1 = "<p>Page: [1]" + PageLink(2) + "</p><tr>" +
                           Cell("a.jpg", 1) + Cell("b.gif", 1) + "</tr>";
const std::string kPage2 =
    "<p>Page: " + PageLink(1) + "[2]</p><tr>" + Cell("c.JPG", 2);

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
    EXPECT_EQ(Body(Request(c.path_info, c.query)),
              "<body>" + Banner() + c.table + "</body>")
        << c.path_info << "?" << c.query;
  }
}

TEST_F(PagesTest, APageOneThatCannotBeBuiltGivesTheApplicationErrorPage) {
  WriteSettings("ImagesPage=0\n");
  const std::string answer = Run(Request("/list", "p=2"));
  const std::string page =
      "<h1>Internal Application Error</h1>\r\n<p>Division by zero\r\n"
      "<p><hr width=\"100%\"><i>/list</i>";
  EXPECT_EQ(answer,
            "Status: 500 Internal Server Error\r\nContent-Type: text/html\r\n"
            "Content-Length: " + std::to_string(page.size()) +
            "\r\nContent:\r\n\r\n" + page);
}

TEST_F(PagesTest, AnEmptyFolderNeedsNoPageSize) {
  WriteSettings("ImagesPage=0\n");
  std::filesystem::remove_all(dir().Path("pics"));
  EXPECT_EQ(Body(Request("/list")),
            "<body>" + Banner() + "<tr><td>No images found</td></tr></body>");
}

std::string Picture(const std::string& banner, const std::string& path_info) {
  return banner + "<img src=\"http://" + kHost + "/pictures" + path_info +
         "\" width=\"640\" height=\"480\">";
}

TEST_F(PagesTest, ThePicturePageShowsThePictureCaptionAndWayBack) {
  dir().Write("pics/a.html", "A <b>red</b> kite\nover the hill");
  const std::string back =
      "<a href=\"http://" + std::string(kHost) + kScript + "/page?p=2\">back</a>|";
  EXPECT_EQ(Body(Request("/a.jpg", "p=2")),
            back + Picture(Banner(), "/a.jpg") +
                "|A <b>red</b> kite\r\nover the hill\r\n|");
  // No caption file: the tag vanishes.
  EXPECT_EQ(Body(Request("/b.gif", "p=2")),
            back + Picture(Banner(), "/b.gif") + "||");
}

TEST_F(PagesTest, TheWayBackFollowsTheNumberRule) {
  dir().Write("picturetemplate.html", "<#mainlist>");
  const std::string script_url = "http://" + std::string(kHost) + kScript;
  struct Case {
    const char* query;
    std::string address;
  } cases[] = {
      {"p=3", script_url + "/page?p=3"},
      {"p=007", script_url + "/page?p=7"},
      {"p=-1", script_url + "/page?p=-1"},
      {"p=$10", script_url + "/page?p=16"},
      {"", script_url + "/list"},
      {"p=x", script_url + "/list"},
      {"p=%4", script_url + "/list"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Body(Request("/a.jpg", c.query)), c.address) << c.query;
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
  const std::string invalid = Banner() + "Invalid Picture Name|";
  for (const char* path_info :
       {"", "/", "/missing.jpg", "/holiday.jpg", "/..", "/../secret.jpg",
        "/sub/../../secret.jpg", "2/x.jpg", "/../pics2/x.jpg", "/a.jpg/",
        "/../../../../../../etc/passwd", "/.", "/view"}) {
    EXPECT_EQ(Body(Request(path_info)), invalid) << path_info;
  }
}

TEST_F(PagesTest, ADotDotThatStaysInsideIsResolved) {
  dir().Write("picturetemplate.html", "<#picture>|<#extratext>");
  dir().MakeDir("pics/sub");
  dir().Write("pics/a.html", "caption");
  EXPECT_EQ(Body(Request("/sub/../a.jpg")),
            Picture(Banner(), "/sub/../a.jpg") + "|caption\r\n");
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
    EXPECT_EQ(Body(Request(c.path_info)), c.caption) << c.path_info;
  }
}

TEST_F(PagesTest, AnUnreadableCaptionFailsThePage) {
  cgi_.RunWithoutRootPrivileges();  // root could read the file anyway
  dir().Write("picturetemplate.html", "<#extratext>");
  dir().Write("pics/a.html", "private");
  ::chmod(dir().Path("pics/a.html").c_str(), 0);
  const std::string answer = Run(Request("/a.jpg"));
  EXPECT_NE(answer.find("Status: 500 Internal Server Error\r\n"),
            std::string::npos);
  EXPECT_NE(answer.find("Cannot open file " + dir().Path("pics/a.html")),
            std::string::npos);
}

TEST_F(PagesTest, OutsideTextIsEscapedInTheMarkup) {
  dir().Write("picturetemplate.html", "<#picture>|<#mainlist>");
  dir().Write("pics/x\"><b>#1.jpg", "picture");
  Env env = Request("/x\"><b>#1.jpg", "p=1");
  env["HTTP_HOST"] = "h\"<o>st";
  env["SCRIPT_NAME"] = "/s?c&ript";
  EXPECT_EQ(Body(env),
            Banner() +
                "<img src=\"http://h&quot;&lt;o&gt;st/pictures/"
                "x&quot;&gt;&lt;b&gt;%231.jpg\" width=\"640\" height=\"480\">"
                "|http://h&quot;&lt;o&gt;st/s%3Fc&amp;ript/page?p=1");
}

TEST_F(PagesTest, TagNamesMatchIgnoringCaseAndOthersVanish) {
  dir().Write("picturetemplate.html",
              "<#PICTURE>|<#Extratext x=1>|<#pictures>|<#filelist>|<#nosuch>");
  dir().Write("pics/a.html", "cap");
  EXPECT_EQ(Body(Request("/a.jpg")),
            Picture(Banner(), "/a.jpg") + "|cap\r\n|||");
  dir().Write("listtemplate.html", "<#FileList>|<#picture>|<#mainlist>");
  EXPECT_EQ(Body(Request("/list")), Banner() + kPage1 + "||");
}

TEST_F(PagesTest, EachPictureTagBringsItsOwnBanner) {
  dir().Write("picturetemplate.html", "<#picture><#picture>");
  EXPECT_EQ(Body(Request("/a.jpg")),
            Picture(Banner(), "/a.jpg") + Picture(Banner(), "/a.jpg"));
}

}  // namespace
}  // namespace gallery::testing
