// Hostile and broken input, through the built gallery.cgi: request
// variables, query strings and bodies a visitor controls, and settings
// files, templates and picture folders a site owner may get wrong. Every
// case checks the whole answer byte for byte, so nothing from outside the
// picture folder and no unescaped outside text can slip into it, and that
// the program ended by itself with status 0.
//
// A value in the environment is at most 128 KiB (the kernel's limit per
// variable, which no web server can pass), so the "very long" request
// variables are the longest a program can be given; files and request
// bodies go to 1 MB and beyond.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>

#include "gallery/banner.h"
#include "tests/support/cgi_fixture.h"
#include "tests/support/expected_pages.h"

namespace gallery::testing {
namespace {

using std::string_literals::operator""s;

constexpr size_t kMiB = 1 << 20;

// The longest value the variable `name` can have: "NAME=value" and its NUL
// fill the kernel's 128 KiB.
std::string Longest(std::string_view name, std::string_view pattern,
                     std::string_view tail = {}) {
  const size_t size = 128 * 1024 - name.size() - 2;
  std::string value;
  while (value.size() + pattern.size() + tail.size() <= size) value += pattern;
  return value + std::string(tail);
}

class BadInputTest : public CgiTest {
 protected:
  void SetUp() override {
    dir().Write("gallery.ini", Settings());
    dir().Write("listtemplate.html", "<#filelist>");
    dir().Write("picturetemplate.html", "<#picture>|<#extratext>|<#mainlist>");
    dir().Write("pics/a.jpg", "picture");
    dir().Write("pics/b.gif", "picture");
    dir().Write("pics/a.html", "caption of a");
    // Beside the picture folder, and a sibling whose name starts like it:
    // nothing of these may ever show.
    dir().Write("secret.jpg", "outside");
    dir().Write("secret.html", "SECRET caption outside the folder");
    dir().Write("pics2/x.jpg", "sibling");
  }

  std::string Pics() const { return dir().Path("pics"); }

  // One picture to a page, so that the page number shows.
  std::string Settings(const std::string& pic_file_path = "") const {
    return SettingsText(pic_file_path.empty() ? Pics() : pic_file_path, 1, 2);
  }

  // Later runs as the user nobody, so that files made unreadable stay so.
  void WithoutRoot() { cgi_.RunWithoutRootPrivileges(); }

  // The standard pages of the two pictures a.jpg and b.gif.
  std::string ListPage(int page, const Site& site = Site()) const {
    return OkPage(Banner() + ListTable(site, {{"a.jpg"}, {"b.gif"}}, 1, 2, page));
  }
  static std::string NoImagesPage() {
    return OkPage(Banner() + kNoImagesRow);
  }
  // The picture template: element (or the refusal), caption, way back.
  static std::string PicturePage(const std::string& element, const std::string& caption,
                                 int back, const Site& site = Site()) {
    return OkPage(Banner() + element + "|" + caption + "|" + WayBack(site, back));
  }
  static std::string Refused(int back = 0) {
    return PicturePage(kInvalidPicture, "", back);
  }

  Site site_;
};

const std::string kCaptionA = "caption of a\r\n";

TEST_F(BadInputTest, PathInfoNeverReachesBeyondThePictureFolder) {
  // Names that only hostile paths would hit if they were decoded or
  // normalised once more.
  dir().Write("pics/%2e%2e/a.jpg", "picture in a folder named %2e%2e");
  dir().Write("pics/back\\slash.jpg", "picture");
  dir().Write("pics/a\x01\x1f\x7f.jpg", "picture");
  dir().Write("pics/caf\xe9.jpg", "picture");
  dir().Write("pics/\xff\xfe\x80.gif", "picture");
  const std::string climb = Longest("PATH_INFO", "../", "secret.jpg");
  const struct {
    std::string path_info;
    bool shown;  // as the picture itself; refused otherwise
    std::string caption;
  } cases[] = {
      // "%2e%2e" is a server's job to decode; here it is just a name.
      {"/%2e%2e/secret.jpg", false, ""},
      {"/%2E%2E%2Fsecret.jpg", false, ""},
      {"/%2e%2e/a.jpg", true, ""},
      {"/sub/%2e%2e/a.jpg", false, ""},
      // Doubled slashes are one separator; a final one names a folder.
      {"//a.jpg", true, kCaptionA},
      {"///a.jpg", true, kCaptionA},
      {"/.//a.jpg", true, kCaptionA},
      {"/a.jpg//", false, ""},
      {"//../secret.jpg", false, ""},
      // A climb above the folder is refused even where dropping it would
      // land on a picture.
      {"/../a.jpg", false, ""},
      {"//../a.jpg", false, ""},
      {"/%2e%2e/../../a.jpg", false, ""},
      {"/a.jpg/..", false, ""},
      {"/thumbnails/../a.jpg", true, kCaptionA},
      // A backslash is an ordinary byte of a name on Linux.
      {"\\..\\secret.jpg", false, ""},
      {"/..\\secret.jpg", false, ""},
      {"/back\\slash.jpg", true, ""},
      // The longest values a server can pass.
      {Longest("PATH_INFO", "a", ".jpg"), false, ""},
      {"/" + climb, false, ""},
      {Longest("PATH_INFO", "/..", "/a.jpg"), false, ""},
      {Longest("PATH_INFO", "/.", "/a.jpg"), true, kCaptionA},
      {Longest("PATH_INFO", "/sub/..", "/a.jpg"), true, kCaptionA},
      // Control bytes and bytes above 127.
      {"/a\x01\x1f\x7f.jpg", true, ""},
      {"/a\x01.jpg", false, ""},
      {"/a.jpg\r\n", false, ""},
      {"/caf\xe9.jpg", true, ""},
      {"/\xff\xfe\x80.gif", true, ""},
      // What a server would have taken off as query or fragment.
      {"/a.jpg?p=1", false, ""},
      {"/a.jpg#top", false, ""},
  };
  for (const auto& c : cases) {
    const std::string element =
        c.shown ? PictureElement(site_, c.path_info) : kInvalidPicture;
    EXPECT_EQ(Run(Request(c.path_info)), PicturePage(element, c.caption, 0))
        << "PATH_INFO: " << c.path_info.substr(0, 80);
  }
}

TEST_F(BadInputTest, PathInfoOnTheApplicationErrorPageIsEscaped) {
  std::filesystem::remove(dir().Path("picturetemplate.html"));
  const std::string message = "Cannot open file " + dir().Path("picturetemplate.html");
  for (const std::string& path_info :
       {Longest("PATH_INFO", "/<\"&>"), "/a\x01\x7f\xff<i>&\"'.jpg"s, "/\r\n<b>"s}) {
    EXPECT_EQ(Run(Request(path_info)), ApplicationErrorResponse(message, path_info))
        << path_info.substr(0, 80);
  }
}

TEST_F(BadInputTest, HostAndScriptNameAreEscapedWhereverTheyGo) {
  const struct {
    std::string host;
    std::string script;
    // As they must stand inside a quoted attribute, and in the page bar's
    // unquoted href.
    std::string host_quoted, script_quoted, host_unquoted, script_unquoted;
  } cases[] = {
      {"ex ample.org", "/cgi bin/gallery.cgi", "ex ample.org", "/cgi bin/gallery.cgi",
       "ex%20ample.org", "/cgi%20bin/gallery.cgi"},
      {"\"><script>alert(1)</script>", "/cgi-bin/gallery.cgi",
       "&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;", "/cgi-bin/gallery.cgi",
       "&quot;&gt;&lt;script&gt;alert(1)&lt;/script&gt;", "/cgi-bin/gallery.cgi"},
      {"example.org", "/s\"<i> x/g.cgi", "example.org", "/s&quot;&lt;i&gt; x/g.cgi",
       "example.org", "/s&quot;&lt;i&gt;%20x/g.cgi"},
      {"a%41#b?c", "/x%2e?y#z", "a%2541%23b%3Fc", "/x%252e%3Fy%23z", "a%2541%23b%3Fc",
       "/x%252e%3Fy%23z"},
      {"tab\there", "/new\nline", "tab%09here", "/new%0Aline", "tab%09here",
       "/new%0Aline"},
      // Bytes above 127 (Latin-1, UTF-8), the backslash a browser reads as
      // "/" and the quote that would end a single-quoted attribute.
      {"h\xe9.example", "/\xff", "h%E9.example", "/%FF", "h%E9.example", "/%FF"},
      {"caf\xc3\xa9.example", "/gal\xc3\xa9rie.cgi", "caf%C3%A9.example",
       "/gal%C3%A9rie.cgi", "caf%C3%A9.example", "/gal%C3%A9rie.cgi"},
      {"h'x\\y", "/c'g\\i.cgi", "h%27x%5Cy", "/c%27g%5Ci.cgi", "h%27x%5Cy",
       "/c%27g%5Ci.cgi"},
      {"", "", "", "", "", ""},
  };
  for (const auto& c : cases) {
    // The expected pages escape by the rules of expected_pages.h; held to
    // the bytes spelled out above, a slip in those rules cannot hide the
    // same slip in the program.
    EXPECT_EQ(Url(c.host), c.host_quoted);
    EXPECT_EQ(Url(c.script), c.script_quoted);
    EXPECT_EQ(Url(c.host, true), c.host_unquoted);
    EXPECT_EQ(Url(c.script, true), c.script_unquoted);
    const Site site{.host = c.host, .script = c.script};
    EXPECT_EQ(Run(Request("/list", "", site)), ListPage(1, site))
        << c.host << " " << c.script;
    EXPECT_EQ(Run(Request("/a.jpg", "p=1", site)),
              PicturePage(PictureElement(site, "/a.jpg"), kCaptionA, 1, site))
        << c.host << " " << c.script;
  }
}

TEST_F(BadInputTest, QueryStringsGiveTheAskedPageOrFallBack) {
  // `page` 0: no usable page number, so the list shows page 1 and the way
  // back from a picture leads to "/list".
  const struct {
    std::string query;
    int page;
  } cases[] = {
      // The longest query strings a server can pass.
      {"p=2&q=" + Longest("QUERY_STRING", "a").substr(6), 2},
      {Longest("QUERY_STRING", "&", "p=2"), 2},
      {Longest("QUERY_STRING", "%%", "&p=2"), 2},
      {"p=" + Longest("QUERY_STRING", "0", "2").substr(2), 2},
      {"p=" + Longest("QUERY_STRING", "9").substr(2), 0},
      {Longest("QUERY_STRING", "p=2&x=%zz&"), 0},
      // Every malformed escape: it fails the whole query, the fields
      // before it included.
      {"p=2&q=%", 0},
      {"p=2&q=%4", 0},
      {"p=2&q=%4g", 0},
      {"p=2&q=%g4", 0},
      {"p=2&q=%gg", 0},
      {"p=2&q=% 4", 0},
      {"p=2&q=%+4", 0},
      {"p=2&q=%-4", 0},
      {"p=2&q=%\xff\xfe", 0},
      {"p=2&q=%\r\n4", 0},
      {"q=%&p=2", 0},
      {"p=2%", 0},
      {"%p=2", 0},
      {"%", 0},
      // Escapes that are well formed.
      {"p=%32", 2},
      {"p=%%32", 0},  // "%32" is no number
      {"p=2%%", 0},
      {"p=%002", 0},  // a NUL byte before the 2
      {"p=%202", 2},
      // Unbalanced and stray quotes.
      {"p=\"2", 0},
      {"\"p=2", 2},
      {"\"p=2\"&x", 2},
      {"p=2\"&p=1", 0},
      {"x=\"&p=2", 0},
      {"x=\"a\"&p=2", 2},
      {"x=\"a\"p=2", 0},  // the byte after the closing quote is eaten
      {"\"\"p=2", 2},
      {"'p=2'", 0},
      // Line ends cut fields like "&".
      {"\r\n\r\np=2", 2},
      {"p=1\r\np=2", 1},
      {"p\r=2", 0},
  };
  for (const auto& c : cases) {
    const std::string shown = c.query.substr(0, 40);
    EXPECT_EQ(Run(Request("/page", c.query)), ListPage(c.page == 0 ? 1 : c.page))
        << shown;
    EXPECT_EQ(Run(Request("/a.jpg", c.query)),
              PicturePage(PictureElement(site_, "/a.jpg"), kCaptionA, c.page))
        << shown;
  }
}

TEST_F(BadInputTest, AFailedQueryFailsOnlyTheFirstLookup) {
  // Later lookups see the fields decoded before the bad one.
  dir().Write("listtemplate.html", "<#filelist>|<#filelist>");
  const std::string page1 = Banner() + ListTable(site_, {{"a.jpg"}, {"b.gif"}}, 1, 2, 1);
  const std::string page2 = Banner() + ListTable(site_, {{"a.jpg"}, {"b.gif"}}, 1, 2, 2);
  EXPECT_EQ(Run(Request("/list", "p=2&q=%zz")), OkPage(page1 + "|" + page2));
}

TEST_F(BadInputTest, TheRequestBodyNeverHoldsTheAnswerUp) {
  const struct {
    const char* name;
    const char* length;
    std::string body;
  } cases[] = {
      {"CONTENT_LENGTH", "-99999999999999999999", "body"},
      {"CONTENT_LENGTH", "-2147483648", "body"},
      {"CONTENT_LENGTH", "2147483647", std::string(kMiB, 'b')},  // more than comes
      {"CONTENT_LENGTH", "2147483648", std::string(kMiB, 'b')},  // no 32-bit number
      {"CONTENT_LENGTH", " 5", "hello"},
      {"CONTENT_LENGTH", "5 ", "hello"},
      {"CONTENT_LENGTH", "\t5", "hello"},
      {"CONTENT_LENGTH", "0x10", std::string(20, 'h')},
      {"CONTENT_LENGTH", "$FFFFFFFF", "body"},  // -1
      {"CONTENT_LENGTH", "1e3", "body"},
      {"CONTENT_LENGTH", "", "body"},
      {"CONTENT_LENGTH", "3", std::string(4 * kMiB, 'c')},  // less than comes
      {"HTTP_CONTENT_LENGTH", "abc", "body"},
      {"HTTP_CONTENT_LENGTH", "999999", std::string(kMiB, 'd')},
  };
  for (const auto& c : cases) {
    Env env = Request("/list");
    env["REQUEST_METHOD"] = "POST";
    env[c.name] = c.length;
    EXPECT_EQ(Run(env, c.body), ListPage(1)) << c.name << "=" << c.length;
  }
}

// Bytes 1 to 255: line ends, "=" and everything else, but no NUL.
std::string Binary() {
  std::string bytes;
  for (int b = 1; b < 256; ++b) bytes += static_cast<char>(b);
  return bytes;
}

TEST_F(BadInputTest, SettingsFilesThatAreEmptyBinaryHugeOrOddlyEncoded) {
  // Without PicFilePath there is no picture folder, not the root of the
  // file system: not even a picture's absolute path shows it.
  Site defaults;
  defaults.pictures_url = "";
  const std::string absolute = dir().Path("pics/a.jpg");
  const std::string unconfigured = PicturePage(kInvalidPicture, "", 0, defaults);
  // PicURLPath lost, everything else read.
  Site no_url;
  no_url.pictures_url = "";
  const std::string without_url =
      PicturePage(PictureElement(no_url, "/a.jpg"), kCaptionA, 0, no_url);
  std::string rest = Settings();
  rest.erase(rest.find("PicURLPath=/pictures\n"), 21);
  std::string utf16 = "\xff\xfe";
  for (char c : Settings()) utf16 += std::string{c, '\0'};
  std::string comments;
  while (comments.size() < 8 * kMiB) comments += ";" + std::string(999, 'c') + "\r\n";

  const struct {
    const char* title;
    std::string settings;
    std::string path_info;
    std::string expected;
  } cases[] = {
      {"empty", "", absolute, unconfigured},
      {"binary", Binary(), absolute, unconfigured},
      {"UTF-16 with its byte-order mark", utf16, absolute, unconfigured},
      {"keys between binary lines", Binary() + "\n" + Settings() + Binary(), "/list",
       ListPage(1)},
      {"8 MB of remarks first", comments + Settings(), "/page", ListPage(1)},
      {"a 2 MB line first", std::string(2 * kMiB, 'x') + "\n" + Settings(), "/page",
       ListPage(1)},
      {"a NUL byte ends it", rest + "\0PicURLPath=/pictures\n"s, "/a.jpg", without_url},
      {"a byte-order mark hides the first key", "\xef\xbb\xbfPicURLPath=/pictures\n" + rest,
       "/a.jpg", without_url},
      {"a missing picture folder", Settings(dir().Path("missing")), "/list",
       NoImagesPage()},
      {"a missing picture folder, picture page", Settings(dir().Path("missing")),
       "/a.jpg", Refused()},
      {"a file for a folder", Settings(dir().Path("secret.jpg")), "/list",
       NoImagesPage()},
      {"a file for a folder, picture page", Settings(dir().Path("secret.jpg")),
       "/a.jpg", Refused()},
      {"a folder with a trailing slash", Settings(Pics() + "/"), "/list", ListPage(1)},
  };
  for (const auto& c : cases) {
    dir().Write("gallery.ini", c.settings);
    EXPECT_EQ(Run(Request(c.path_info)), c.expected) << c.title;
  }
}

TEST_F(BadInputTest, AnEmptyPicFilePathIsNoFolderAndSaysSoInTheLog) {
  // Blanks around "=" make a line the entry rule does not read as
  // PicFilePath: the usual way an owner ends up without one.
  std::string blanks = Settings();
  blanks.replace(0, blanks.find('\n'), "PicFilePath = " + Pics());
  ASSERT_TRUE(blanks.starts_with("PicFilePath = /"));
  std::string root = Settings();
  root.replace(0, root.find('\n'), "PicFilePath=/");
  const std::string absolute = dir().Path("pics/a.jpg");
  const std::string absolute_caption = dir().Path("pics/a.html");
  const std::string logged = "gallery.cgi: PicFilePath is not set in " +
                             dir().Path("gallery.ini") + ": no pictures are shown\n";
  const struct {
    const char* title;
    std::string settings;
    std::string path_info;
    std::string expected;
    std::string errors;
  } cases[] = {
      {"list page", blanks, "/list", NoImagesPage(), logged},
      {"a picture by its absolute path", blanks, absolute, Refused(), logged},
      {"a caption by its absolute path", blanks, absolute_caption, Refused(), logged},
      {"a picture of the folder", blanks, "/a.jpg", Refused(), logged},
      {"\"PicFilePath=/\" is the root, as written", root, absolute,
       PicturePage(PictureElement(Site(), absolute), kCaptionA, 0), ""},
  };
  for (const auto& c : cases) {
    dir().Write("gallery.ini", c.settings);
    const BoundedResult result = cgi_.Run(Request(c.path_info));
    EXPECT_EQ(result.output, c.expected) << c.title;
    EXPECT_EQ(result.errors, c.errors) << c.title;
  }
}

TEST_F(BadInputTest, PictureFoldersThatCannotBeReadOrSearched) {
  WithoutRoot();
  const struct {
    const char* title;
    mode_t mode;
    std::string list;
    std::string picture;
  } cases[] = {
      {"no access", 0, NoImagesPage(), Refused()},
      // Names can be read, but no entry can be looked at: the pictures
      // are listed without thumbnails, and no picture page can be shown.
      {"read only", 0444, ListPage(1), Refused()},
      // Entries can be looked at, but the names cannot be read.
      {"search only", 0111, NoImagesPage(),
       PicturePage(PictureElement(Site(), "/a.jpg"), kCaptionA, 0)},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(::chmod(Pics().c_str(), c.mode), 0);
    EXPECT_EQ(Run(Request("/list")), c.list) << c.title;
    EXPECT_EQ(Run(Request("/a.jpg")), c.picture) << c.title;
  }
  ::chmod(Pics().c_str(), 0755);
}

// Replaces a file of the fixture by something else.
using Replacement = std::function<void(const std::string& path)>;

void Fifo(const std::string& path) {
  std::filesystem::remove(path);
  ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0);
}
Replacement LinkTo(const std::string& target) {
  return [target](const std::string& path) {
    std::filesystem::remove(path);
    ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  };
}
void Unreadable(const std::string& path) { ASSERT_EQ(::chmod(path.c_str(), 0), 0); }
void Folder(const std::string& path) {
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
}

TEST_F(BadInputTest, ASettingsFileThatIsNoReadableFileGivesTheServerErrorPage) {
  WithoutRoot();
  const std::string settings = dir().Path("gallery.ini");
  const struct {
    const char* title;
    Replacement replace;
  } cases[] = {
      {"FIFO with no writer", Fifo},
      {"device", LinkTo("/dev/zero")},
      {"broken link", LinkTo("gone.ini")},
      {"unreadable", Unreadable},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(settings);
    dir().Write("gallery.ini", Settings());
    c.replace(settings);
    EXPECT_EQ(Run(Request("/list")), FileOpenErrorResponse(settings)) << c.title;
  }
  // A link to a good file is as good as the file.
  std::filesystem::remove(settings);
  dir().Write("elsewhere.ini", Settings());
  LinkTo(dir().Path("elsewhere.ini"))(settings);
  EXPECT_EQ(Run(Request("/list")), ListPage(1));
}

// What is wrong on the site's side leaves one line in the error log (the
// program's standard error, which every web server keeps) with the path
// and the system's reason, whether the visitor gets an error page or a page
// that merely shows nothing. An ordinary page leaves nothing there.
TEST_F(BadInputTest, TheErrorLogSaysWhatIsWrongAndWhy) {
  WithoutRoot();
  const std::string pics = Pics();
  const struct {
    const char* title;
    std::function<void()> setup;
    std::string path_info;
    std::string page;
    std::string logged;  // without the "gallery.cgi: " and line end
  } cases[] = {
      {"nothing wrong", [] {}, "/list", ListPage(1), ""},
      {"a missing picture folder",
       [&] { dir().Write("gallery.ini", Settings(dir().Path("missing"))); }, "/list",
       NoImagesPage(),
       "picture folder " + dir().Path("missing") +
           " cannot be listed: No such file or directory"},
      {"a file for a picture folder",
       [&] { dir().Write("gallery.ini", Settings(dir().Path("secret.jpg"))); }, "/a.jpg",
       Refused(), "picture folder " + dir().Path("secret.jpg") + " cannot be used: not a folder"},
      {"a picture folder nobody may read",
       [&] { ASSERT_EQ(::chmod(pics.c_str(), 0), 0); }, "/list", NoImagesPage(),
       "picture folder " + pics + " cannot be listed: Permission denied"},
      {"a picture folder nobody may read, picture page",
       [&] { ASSERT_EQ(::chmod(pics.c_str(), 0), 0); }, "/a.jpg", Refused(),
       "picture folder " + pics + " cannot be used: Permission denied"},
      {"a thumbnail folder nobody may search",
       [&] {
         dir().Write("pics/thumbnails/a.jpg", "thumbnail");
         ASSERT_EQ(::chmod(dir().Path("pics/thumbnails").c_str(), 0644), 0);
       },
       "/list", ListPage(1),
       "thumbnail folder " + pics + "/thumbnails cannot be searched: Permission denied"},
      {"a missing template",
       [&] { std::filesystem::remove(dir().Path("listtemplate.html")); }, "/list",
       ApplicationErrorResponse("Cannot open file " + dir().Path("listtemplate.html"),
                                "/list"),
       "Cannot open file " + dir().Path("listtemplate.html") +
           ": No such file or directory"},
      {"a template nobody may read",
       [&] { Unreadable(dir().Path("picturetemplate.html")); }, "/a.jpg",
       ApplicationErrorResponse("Cannot open file " + dir().Path("picturetemplate.html"),
                                "/a.jpg"),
       "Cannot open file " + dir().Path("picturetemplate.html") + ": Permission denied"},
      {"a settings file nobody may read", [&] { Unreadable(dir().Path("gallery.ini")); },
       "/list", FileOpenErrorResponse(dir().Path("gallery.ini")),
       "Cannot open file " + dir().Path("gallery.ini") + ": Permission denied"},
      {"a folder for a settings file", [&] { Folder(dir().Path("gallery.ini")); }, "/list",
       FileOpenErrorResponse(dir().Path("gallery.ini")),
       "Cannot open file " + dir().Path("gallery.ini") + ": not a regular file"},
      {"no ImagesPage",
       [&] {
         std::string settings = Settings();
         settings.erase(settings.find("ImagesPage="), sizeof "ImagesPage=1");
         dir().Write("gallery.ini", settings);
       },
       "/list", ApplicationErrorResponse("Division by zero", "/list"),
       "Division by zero: ImagesPage is missing, 0 or no number in the settings file"},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(dir().Path("gallery.ini"));
    std::filesystem::remove_all(dir().Path("pics/thumbnails"));
    dir().Write("gallery.ini", Settings());
    dir().Write("listtemplate.html", "<#filelist>");
    dir().Write("picturetemplate.html", "<#picture>|<#extratext>|<#mainlist>");
    ::chmod(dir().Path("picturetemplate.html").c_str(), 0644);
    ::chmod(pics.c_str(), 0755);
    c.setup();
    const BoundedResult result = cgi_.Run(Request(c.path_info));
    EXPECT_EQ(result.output, c.page) << c.title;
    EXPECT_EQ(result.errors, c.logged.empty() ? "" : "gallery.cgi: " + c.logged + "\n")
        << c.title;
  }
  ::chmod(pics.c_str(), 0755);
  ::chmod(dir().Path("pics/thumbnails").c_str(), 0755);
}

// A picture folder that cannot be used leaves the classic tags' line in the
// log whichever tags show what it holds, once per page however many do,
// and the page is the one an empty folder gives.
TEST_F(BadInputTest, AnUnusablePictureFolderIsLoggedOnceWhicheverTagsShowIt) {
  WithoutRoot();
  const struct {
    const char* title;
    bool list;  // the list template, or the picture template
    std::string text;
  } templates[] = {
      {"<#filelist> twice", true, "<#filelist>|<#filelist>"},
      {"<#count>", true, "<#count>"},
      {"<#page>", true, "<#page>"},
      {"<#pagecount>", true, "<#pagecount>"},
      {"<#prevpage>", true, "<#prevpage>"},
      {"<#nextpage>", true, "<#nextpage>"},
      {"<#pagebar>", true, "<#pagebar>"},
      {"<#thumbnails>", true, "<#thumbnails>"},
      {"the sample list tags and <#filelist>", true,
       "<#albumpath><#banner><#albums><#count><#page><#pagecount><#thumbnails><#pagebar>"
       "<#filelist>"},
      {"<#picture> twice", false, "<#picture>|<#picture>"},
      {"<#name>", false, "<#name>"},
      {"<#pictureurl>", false, "<#pictureurl>"},
      {"<#prev>", false, "<#prev>"},
      {"<#next>", false, "<#next>"},
      {"<#index>", false, "<#index>"},
      {"<#count>", false, "<#count>"},
      {"the sample picture tags and <#picture>", false,
       "<#name><#mainlist><#prev><#index><#count><#next><#albumpath><#banner>"
       "<#pictureurl><#extratext><#picture>"},
  };
  const std::string pics = Pics();
  const struct {
    const char* title;
    std::string folder;
    std::string reason;
  } faults[] = {
      {"missing", dir().Path("missing"), "No such file or directory"},
      {"a file", dir().Path("secret.jpg"), "not a folder"},
      {"nobody may read it", pics, "Permission denied"},
  };
  dir().MakeDir("empty");
  for (const auto& t : templates) {
    dir().Write(t.list ? "listtemplate.html" : "picturetemplate.html", t.text);
    const Env request = Request(t.list ? "/list" : "/a.jpg");
    dir().Write("gallery.ini", Settings(dir().Path("empty")));
    const BoundedResult empty = cgi_.Run(request);
    ASSERT_EQ(empty.errors, "") << t.title;
    for (const auto& f : faults) {
      dir().Write("gallery.ini", Settings(f.folder));
      ::chmod(pics.c_str(), f.folder == pics ? 0 : 0755);
      const BoundedResult result = cgi_.Run(request);
      EXPECT_EQ(result.output, empty.output) << t.title << ", " << f.title;
      EXPECT_EQ(result.errors, "gallery.cgi: picture folder " + f.folder +
                                   (t.list ? " cannot be listed: " : " cannot be used: ") +
                                   f.reason + "\n")
          << t.title << ", " << f.title;
    }
  }
  ::chmod(pics.c_str(), 0755);
}

// Each folder problem a page shows leaves one line in the log, whichever
// of the tags that show it the template holds and however many: album
// cards over a picture folder that is not there, a picture folder or album
// that cannot be searched behind the thumbnails, a thumbnails folder, and
// an album that cannot be used behind a picture page's tags. An album that
// is not there is a visitor's wrong address and leaves none.
TEST_F(BadInputTest, EachFolderProblemIsLoggedOnceWhicheverTagsShowIt) {
  WithoutRoot();
  const std::string pics = Pics();
  const std::string album = dir().Path("pics/alb");
  const auto settings = [&](const std::string& folder) {
    dir().Write("gallery.ini", Settings(folder) + "Albums=1\n");
  };
  const auto refuse = [&](const std::string& path, mode_t mode) {
    ASSERT_EQ(::chmod(path.c_str(), mode), 0) << path;
  };
  const struct {
    const char* title;
    std::function<void()> breaks;
    std::string path_info;
    std::vector<std::string> templates;
    std::string logged;  // without the "gallery.cgi: " and line end
  } cases[] = {
      {"a missing picture folder behind album cards",
       [&] { settings(dir().Path("missing")); }, "/list",
       {"<#albums>", "<#albums>|<#albums>", "<#albums><#count><#thumbnails><#filelist>"},
       "picture folder " + dir().Path("missing") + " cannot be listed: No such file or directory"},
      {"a picture folder nobody may search behind the thumbnails",
       [&] { refuse(pics, 0644); }, "/list",
       {"<#filelist>", "<#thumbnails>", "<#filelist>|<#thumbnails>|<#filelist>"},
       "picture folder " + pics + " cannot be searched: Permission denied"},
      {"an album nobody may search behind its thumbnails",
       [&] { refuse(album, 0644); }, "/list/alb",
       {"<#thumbnails>", "<#filelist><#thumbnails><#count>"},
       "picture folder " + album + " cannot be searched: Permission denied"},
      {"a thumbnails folder nobody may search",
       [&] { refuse(dir().Path("pics/thumbnails"), 0644); }, "/list",
       {"<#filelist>", "<#thumbnails>|<#filelist>|<#thumbnails>"},
       "thumbnail folder " + pics + "/thumbnails cannot be searched: Permission denied"},
      {"an album nobody may read, its picture page", [&] { refuse(album, 0); }, "/alb/c.jpg",
       {"<#picture>", "<#name>", "<#pictureurl>", "<#albumpath>",
        "<#picture><#name><#count><#prev><#index>"},
       "picture folder " + album + " cannot be used: Permission denied"},
      {"an album nobody may search, its picture page", [&] { refuse(album, 0644); },
       "/alb/c.jpg", {"<#picture>", "<#name><#picture><#count><#next>"},
       "picture folder " + album + " cannot be used: Permission denied"},
      {"an album that is not there", [] {}, "/gone/c.jpg",
       {"<#picture><#name><#pictureurl><#albumpath><#count>"}, ""},
      {"a file where an album would be", [] {}, "/a.jpg/c.jpg",
       {"<#picture><#name><#pictureurl><#albumpath><#count>"}, ""},
  };
  for (const auto& c : cases) {
    for (const std::string& text : c.templates) {
      ::chmod(pics.c_str(), 0755);
      std::filesystem::remove_all(album);
      std::filesystem::remove_all(dir().Path("pics/thumbnails"));
      dir().Write("pics/alb/c.jpg", "picture");
      dir().Write("pics/alb/thumbnails/c.jpg", "thumbnail");
      dir().Write("pics/thumbnails/a.jpg", "thumbnail");
      settings(pics);
      dir().Write("listtemplate.html", text);
      dir().Write("picturetemplate.html", text);
      c.breaks();
      const BoundedResult result = cgi_.Run(Request(c.path_info));
      EXPECT_EQ(result.errors, c.logged.empty() ? "" : "gallery.cgi: " + c.logged + "\n")
          << c.title << ", " << text;
    }
  }
  ::chmod(pics.c_str(), 0755);
  ::chmod(album.c_str(), 0755);
  ::chmod(dir().Path("pics/thumbnails").c_str(), 0755);
}

TEST_F(BadInputTest, TemplatesThatAreEmptyBinaryUnclosedOrHaveLongLines) {
  const std::string page1 = Banner() + ListTable(site_, {{"a.jpg"}, {"b.gif"}}, 1, 2, 1);
  const std::string x4094(4094, 'x');
  const std::string message = "Line too long on line ";
  const struct {
    const char* title;
    std::string text;
    std::optional<std::string> page;  // the expected page, or
    std::string failure;              // the message of the error page
  } cases[] = {
      {"empty", "", "", ""},
      {"a PNG picture", "\x89PNG\r\n\x1a\n\0\0\0\rIHDR<#filelist>"s, "\x89PNG\r\n\x1a\n", ""},
      // A "<" that opens no tag loses the blanks after it.
      {"binary", Binary() + "<\x01\t\xff", Binary() + "<\xff", ""},
      {"a tag without >", "<p>head<#filelist rest of the page\n", "<p>head" + page1, ""},
      {"a tag with an open quote", "<#filelist a=\"b>c\n<p>", page1, ""},
      {"a tag with an open single quote", "<#filelist a='b>", page1, ""},
      {"a lone <", "text <", "text <", ""},
      {"<# at the end", "text <#", "text ", ""},
      // The 4096-byte read buffer: a line of 4094 bytes and its line feed
      // fit, one byte more does not.
      {"line of 4094", x4094 + "\n<#filelist>", x4094 + "\n" + page1, ""},
      {"line of 4095", x4094 + "x\n<#filelist>", std::nullopt, message + "1"},
      {"line of 4096", x4094 + "xx\n<#filelist>", std::nullopt, message + "1"},
      {"line of 4097", x4094 + "xxx\n<#filelist>", std::nullopt, message + "1"},
      {"second line of 4094 after CR LF", "a\r\n" + x4094 + "\n<#filelist>",
       "a\r\n" + x4094 + "\n" + page1, ""},
      {"second line of 4095", "a\n" + x4094 + "x\n<#filelist>", std::nullopt,
       message + "2"},
      {"last line of 4095 without line feed", x4094 + "x", x4094 + "x", ""},
      {"last line of 4096 without line feed", x4094 + "xx", std::nullopt, message + "1"},
      // The tag before the long line is expanded, then all is dropped.
      {"long line after a tag", "<#filelist>\n" + x4094 + "xxx", std::nullopt,
       message + "2"},
      {"1 MB of short lines", [] {
         std::string text;
         while (text.size() < kMiB) text += std::string(99, 't') + "\n";
         return text;
       }(), std::nullopt, ""},
  };
  for (const auto& c : cases) {
    dir().Write("listtemplate.html", c.text);
    const std::string expected =
        c.failure.empty()
            ? OkPage(c.page.value_or(c.text))
            : ApplicationErrorResponse(c.failure, "/list");
    EXPECT_EQ(Run(Request("/list")), expected) << c.title;
  }
  // A template is read through the buffer, never whole: a terabyte (a
  // sparse file, whose holes read as NUL bytes) fails at its first refill.
  dir().Write("listtemplate.html", "");
  std::filesystem::resize_file(dir().Path("listtemplate.html"), uintmax_t{1} << 40);
  EXPECT_EQ(Run(Request("/list")), ApplicationErrorResponse(message + "1", "/list"));
}

TEST_F(BadInputTest, ATemplateThatIsNoReadableFileGivesTheApplicationErrorPage) {
  WithoutRoot();
  const std::string list = dir().Path("listtemplate.html");
  const struct {
    const char* title;
    Replacement replace;
  } cases[] = {
      {"FIFO with no writer", Fifo},
      {"endless device", LinkTo("/dev/zero")},
      {"broken link", LinkTo("gone.html")},
      {"folder", Folder},
      {"unreadable", Unreadable},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(list);
    dir().Write("listtemplate.html", "<#filelist>");
    c.replace(list);
    EXPECT_EQ(Run(Request("/list")),
              ApplicationErrorResponse("Cannot open file " + list, "/list"))
        << c.title;
  }
}

TEST_F(BadInputTest, FileNamesAreEscapedInTheListAndOnThePicturePage) {
  const struct {
    std::string name;
    bool thumbnail;
  } names[] = {
      {"q\"uote.jpg", false}, {"<b>.jpg", false},        {"a#1.jpg", true},
      {"q?.jpg", true},       {"100%.jpg", false},       {"new\nline.jpg", false},
      {"cr\r.gif", false},    {"bad\xff\xfe.jpg", false}, {"caf\xc3\xa9.jpg", false},
      {"sp ace.jpg", false},  {"amp&.gif", false},       {"tab\t.jpg", false},
      {"'single'.jpg", false}, {"%2e%2e.jpg", false},    {".hidden.jpg", false},
      {"-dash.GIF", false},   {"back\\slash.jpg", true}, {"caf\xe9.jpg", true},
      {"\\\\evil.example\\x.jpg", false},
  };
  std::vector<Listed> listed = {{"a.jpg"}, {"b.gif"}};
  for (const auto& n : names) {
    dir().Write("pics/" + n.name, "picture");
    if (n.thumbnail) dir().Write("pics/thumbnails/" + n.name, "thumbnail");
    listed.push_back({n.name, n.thumbnail});
  }
  std::sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
    return ListedBefore(a.name, b.name);
  });
  // The first ImagesPage line counts.
  dir().Write("gallery.ini", "ImagesPage=100\n" + Settings());
  EXPECT_EQ(Run(Request("/list")), OkPage(Banner() + ListTable(site_, listed, 100, 2, 1)));

  // A literal check of the escaping rules the expected pages follow.
  const std::string page = Run(Request("/list"));
  EXPECT_NE(page.find("<a href=\"/cgi-bin/gallery.cgi/q%3F.jpg?p=1\"><img src=\"http://"
                      "example.org:8080/pictures/thumbnails/q%3F.jpg\" width=80 "
                      "height=60><br>q?.jpg</a>"),
            std::string::npos);
  EXPECT_NE(page.find("<br>&lt;b&gt;.jpg</a>"), std::string::npos);
  EXPECT_NE(page.find("/pictures/new%0Aline.jpg\""), std::string::npos);
  // A backslash, a single quote and bytes above 127 are escapes in every
  // URL and the bytes on disk in the visible name.
  for (const std::string_view cell : {
           "<a href=\"/cgi-bin/gallery.cgi/back%5Cslash.jpg?p=1\"><img src=\"http://"
           "example.org:8080/pictures/thumbnails/back%5Cslash.jpg\" width=80 "
           "height=60><br>back\\slash.jpg</a>",
           "<a href=\"/cgi-bin/gallery.cgi/caf%E9.jpg?p=1\"><img src=\"http://"
           "example.org:8080/pictures/thumbnails/caf%E9.jpg\" width=80 "
           "height=60><br>caf\xe9.jpg</a>",
           "<a href=\"/cgi-bin/gallery.cgi/caf%C3%A9.jpg?p=1\"><img src=\"http://"
           "example.org:8080/pictures/caf%C3%A9.jpg\" width=80 "
           "height=60><br>caf\xc3\xa9.jpg</a>",
           "<a href=\"/cgi-bin/gallery.cgi/%27single%27.jpg?p=1\"><img src=\"http://"
           "example.org:8080/pictures/%27single%27.jpg\" width=80 "
           "height=60><br>'single'.jpg</a>",
       }) {
    EXPECT_NE(page.find(cell), std::string::npos) << cell;
  }
  // With the gallery at the site root, a name of backslashes must not
  // become an address on another host ("/\\evil.example\x.jpg" is
  // "//evil.example/x.jpg" to a browser).
  const Site root{.script = ""};
  EXPECT_NE(Run(Request("/list", "", root))
                .find("<a href=\"/%5C%5Cevil.example%5Cx.jpg?p=1\">"),
            std::string::npos);

  for (const auto& n : names) {
    const std::string path_info = "/" + n.name;
    EXPECT_EQ(Run(Request(path_info, "p=1")),
              PicturePage(PictureElement(site_, path_info), "", 1))
        << n.name;
  }
}

TEST_F(BadInputTest, EntriesThatAreNoPlainPictures) {
  WithoutRoot();
  dir().Write("pics/locked.jpg", "picture nobody may read");
  Unreadable(dir().Path("pics/locked.jpg"));
  LinkTo("gone.jpg")(dir().Path("pics/broken.jpg"));
  Fifo(dir().Path("pics/fifo.jpg"));
  dir().MakeDir("pics/sub");
  LinkTo("sub")(dir().Path("pics/folder-link.jpg"));
  // Pictures whose captions are no plain files.
  dir().Write("pics/piped.jpg", "picture");
  Fifo(dir().Path("pics/piped.html"));
  dir().Write("pics/endless.jpg", "picture");
  LinkTo("/dev/zero")(dir().Path("pics/endless.html"));
  dir().Write("pics/lost.jpg", "picture");
  LinkTo("gone.html")(dir().Path("pics/lost.html"));
  dir().Write("pics/private.jpg", "picture");
  dir().Write("pics/private.html", "caption nobody may read");
  Unreadable(dir().Path("pics/private.html"));

  // Links to folders count as pictures in the list, as folders do.
  dir().Write("gallery.ini", "ImagesPage=100\n" + Settings());
  std::vector<Listed> listed;
  for (const char* name : {"a.jpg", "b.gif", "endless.jpg", "folder-link.jpg", "locked.jpg",
                           "lost.jpg", "piped.jpg", "private.jpg"}) {
    listed.push_back({name});
  }
  EXPECT_EQ(Run(Request("/list")), OkPage(Banner() + ListTable(site_, listed, 100, 2, 1)));

  const struct {
    const char* path_info;
    bool shown;
  } pictures[] = {
      {"/locked.jpg", true},   // the gallery only links to it
      {"/broken.jpg", false},  {"/fifo.jpg", false},    {"/folder-link.jpg", false},
      {"/piped.jpg", true},    {"/endless.jpg", true},  {"/lost.jpg", true},
  };
  for (const auto& p : pictures) {
    EXPECT_EQ(Run(Request(p.path_info)),
              PicturePage(p.shown ? PictureElement(site_, p.path_info)
                                  : kInvalidPicture,
                          "", 0))
        << p.path_info;
  }
  // A caption that is there but cannot be read is the site owner's fault
  // to see, not to hide.
  EXPECT_EQ(Run(Request("/private.jpg")),
            ApplicationErrorResponse("Cannot open file " + dir().Path("pics/private.html"),
                                     "/private.jpg"));
}

}  // namespace
}  // namespace gallery::testing
