// Runs the built gallery.cgi as a web server would and checks every byte
// it writes.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/cgi_fixture.h"
#include "tests/support/expected_pages.h"

namespace gallery::testing {
namespace {

using std::string_literals::operator""s;

// The two templates give different text, so the output alone shows which one was used. Each also
// holds a tag the program doesn't know, which must vanish from the page while the line end after
// it stays as written, CRLF in one and LF in the other.
class CgiProcessTest : public CgiTest {
 protected:
  void SetUp() override {
    WriteSettings(dir(), 1, 2);
    dir().Write("listtemplate.html", "LIST<#nosuchtag>\r\n");
    dir().Write("picturetemplate.html", "PICTURE<#nosuchtag>\n");
  }
};

const std::string kListPage = "LIST\r\n";
const std::string kPicturePage = "PICTURE\n";

TEST_F(CgiProcessTest, PathInfoChoosesTheTemplate) {
  // Only "/list", "/page" and "/view" in either case are names; whatever else comes gets the
  // picture page. The whole value must match as it stands: a missing slash, a trailing slash or a
  // "%20", which isn't decoded here, is enough to miss the list.
  struct Case {
    const char* path_info;
    const std::string& page;
  } cases[] = {
      {"/list", kListPage},          {"/LIST", kListPage},
      {"/List", kListPage},          {"/page", kListPage},
      {"/pAGE", kListPage},          {"/view", kPicturePage},
      {"/VIEW", kPicturePage},       {"", kPicturePage},
      {"/", kPicturePage},           {"/beach.jpg", kPicturePage},
      {"/list/", kPicturePage},      {"/list.jpg", kPicturePage},
      {"list", kPicturePage},        {"/list%20", kPicturePage},
      {"/l\xc4st", kPicturePage},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Run(Request(c.path_info)),
              OkPage(c.page))
        << "PATH_INFO: " << c.path_info;
  }
}

TEST_F(CgiProcessTest, PathInfoFallsBackToTheNameWithHttpPrefix) {
  Env env = Request("");
  // Request("") sets PATH_INFO to an empty value, so it is erased here to test the variable being
  // absent altogether.
  env.erase("PATH_INFO");
  env["HTTP_PATH_INFO"] = "/page";
  EXPECT_EQ(Run(env), OkPage(kListPage));
}

TEST_F(CgiProcessTest, WritesTheHeaderBlockOnlyWithAServerProtocol) {
  Env env = Request("/list");
  env.erase("SERVER_PROTOCOL");
  EXPECT_EQ(Run(env), kListPage);
  // An empty SERVER_PROTOCOL counts as none, so the page again comes without a header block.
  env["SERVER_PROTOCOL"] = "";
  EXPECT_EQ(Run(env), kListPage);
  env["SERVER_PROTOCOL"] = "HTTP/1.0";
  EXPECT_EQ(Run(env), OkPage(kListPage));
}

// The bytes are spelled out instead of built with OkPage, so a mistake in that helper can't hide
// here. The length 6 is "LIST" plus CR and LF.
TEST_F(CgiProcessTest, HeaderBlockBytesAreExact) {
  EXPECT_EQ(Run(Request("/list")),
            "Status: 200 OK\r\nContent-Type: text/html\r\nContent-Length: 6\r\n"
            "Content:\r\n\r\nLIST\r\n");
}

// The template is nothing but an unknown tag, so the body is empty. The Content-Length line is
// then left out, not written as 0.
TEST_F(CgiProcessTest, AnEmptyPageHasNoContentLength) {
  dir().Write("listtemplate.html", "<#nosuchtag>");
  EXPECT_EQ(Run(Request("/list")),
            "Status: 200 OK\r\nContent-Type: text/html\r\nContent:\r\n\r\n");
}

TEST_F(CgiProcessTest, TemplateBytesPassUnchanged) {
  const std::string page = "<p>caf\xe9 \xff\r\nline\nother\rend</p>";
  // The page ends at the first NUL. The s suffix matters: as a plain literal the added text would
  // stop at its NUL, and neither the NUL nor what follows would reach the template.
  dir().Write("listtemplate.html", page + "\0after the NUL"s);
  EXPECT_EQ(Run(Request("/list")), OkPage(page));
}

// The body is sent for HEAD too, not just the header block.
TEST_F(CgiProcessTest, HeadGetsExactlyWhatGetGets) {
  Env head = Request("/list");
  head["REQUEST_METHOD"] = "HEAD";
  EXPECT_EQ(Run(head), Run(Request("/list")));
}

TEST_F(CgiProcessTest, TheRequestBodyIsReadAndIgnored) {
  const std::string expected = OkPage(kListPage);
  // The length may be more than the body, less than it, negative, no number or too big for 64
  // bits; the answer must stay the same. With "4" nearly all of a 1 MiB body lies beyond the
  // stated length.
  struct Case {
    const char* content_length;
    std::string body;
  } cases[] = {
      {"5", "hello"},
      {"100000", "short body"},  // the body ends before the length
      {"4", std::string(1 << 20, 'b')},
      {"-1", "ignored"},
      {"nonsense", "ignored"},
      {"99999999999999999999", std::string(70000, 'c')},
  };
  for (const Case& c : cases) {
    Env env = Request("/list");
    env["REQUEST_METHOD"] = "POST";
    env["CONTENT_LENGTH"] = c.content_length;
    EXPECT_EQ(Run(env, c.body), expected) << c.content_length;
  }
}

TEST_F(CgiProcessTest, AMissingSettingsFileGivesTheServerErrorPage) {
  std::filesystem::remove(dir().Path("gallery.ini"));
  const std::string expected = FileOpenErrorResponse(dir().Path("gallery.ini"));
  EXPECT_EQ(Run(Request("/list")), expected);
  // Written whatever SERVER_PROTOCOL holds.
  Env env = Request("/beach.jpg");
  // Unlike the other pages, this one keeps its header block without SERVER_PROTOCOL, so the same
  // expected bytes serve both runs.
  env.erase("SERVER_PROTOCOL");
  EXPECT_EQ(Run(env), expected);
}

// On Linux a folder can be opened for reading and only the read fails, yet the answer must be the
// one for a file that can't be opened.
TEST_F(CgiProcessTest, ASettingsFolderCannotBeOpenedEither) {
  std::filesystem::remove(dir().Path("gallery.ini"));
  dir().MakeDir("gallery.ini");
  EXPECT_EQ(Run(Request("/list")), FileOpenErrorResponse(dir().Path("gallery.ini")));
}

TEST_F(CgiProcessTest, AMissingTemplateGivesTheApplicationErrorPage) {
  std::filesystem::remove(dir().Path("picturetemplate.html"));
  const std::string message =
      "Cannot open file " + dir().Path("picturetemplate.html");
  EXPECT_EQ(Run(Request("/beach.jpg")),
            ApplicationErrorResponse(message, "/beach.jpg"));
  // This path holds characters special to HTML, as the error page is built from the path asked
  // for.
  EXPECT_EQ(Run(Request("/<b>&\"x\"")),
            ApplicationErrorResponse(message, "/<b>&\"x\""));
  // The list page is unaffected.
  EXPECT_EQ(Run(Request("/list")), OkPage(kListPage));
}

TEST_F(CgiProcessTest, TheApplicationErrorPageFollowsServerProtocolToo) {
  std::filesystem::remove(dir().Path("listtemplate.html"));
  Env env = Request("/list");
  env.erase("SERVER_PROTOCOL");
  std::string full = ApplicationErrorResponse(
      "Cannot open file " + dir().Path("listtemplate.html"), "/list");
  // The page body starts at "<h1>", so cutting there drops the header block, which must be absent
  // without SERVER_PROTOCOL.
  EXPECT_EQ(Run(env), full.substr(full.find("<h1>")));
}

TEST_F(CgiProcessTest, TemplateFailuresGiveTheApplicationErrorPage) {
  // Positions count from 1 within the text after the tag's name. In "width=100%" the "%" is
  // character 10 and nothing follows it; in a="%<>" it is character 4 and is followed by two
  // characters that aren't hex digits.
  struct Case {
    std::string template_text;
    std::string message;
  } cases[] = {
      {"a\nb\n" + std::string(5000, 'x') + "\n", "Line too long on line 3"},
      {"<#filelist width=100%>",
       "Error decoding URL style (%XX) encoded string at position 10"},
      {"<#filelist a=\"%<>\">",
       "Invalid URL encoded character (%<>) at position 4"},
  };
  for (const Case& c : cases) {
    dir().Write("listtemplate.html", c.template_text);
    EXPECT_EQ(Run(Request("/page")), ApplicationErrorResponse(c.message, "/page"));
  }
}

// The reader leaves before taking a byte of a 1 MiB page. Writing to a pipe without a reader
// raises SIGPIPE, which by default kills a process, but the program must end by itself, and soon.
TEST_F(CgiProcessTest, AClosedStandardOutputStillEndsWithStatusZero) {
  dir().Write("listtemplate.html", std::string(1 << 20, 'x'));
  const BoundedResult result = cgi_.Run(Request("/list"), {}, /*hang_up_after=*/0);
  EXPECT_FALSE(result.hung);
  EXPECT_EQ(result.exit_status, 0);
}

TEST(CgiProgramLocation, SettingsAndTemplatesLieBesideTheRealExecutable) {
  CgiFixture cgi;
  cgi.dir().Write("gallery.ini", "");
  cgi.dir().Write("listtemplate.html", "beside the executable");
  // A link from elsewhere: argv[0] and the link's folder play no part.
  TempDir other;
  other.Write("gallery.ini", "");
  other.Write("listtemplate.html", "beside the link");
  std::filesystem::create_symlink(cgi.executable(), other.Path("gallery.cgi"));
  EXPECT_EQ(RunBounded(other.Path("gallery.cgi"), Request("/list")).output,
            OkPage("beside the executable"));
}

// The last three characters are cut whatever they are, and "ini" is added: "gallery.pl" loses
// ".pl" and gives "galleryini", while "gallery" loses "ery" and gives "gallini". The first run has
// no settings file, so its error page names the path that was tried; the second shows that a file
// of that name is enough.
TEST(CgiProgramLocation, TheSettingsNameReplacesTheLastThreeCharacters) {
  struct Case {
    const char* executable;
    const char* settings;
  } cases[] = {
      {"gallery.cgi", "gallery.ini"},
      {"gallery.pl", "galleryini"},
      {"gallery", "gallini"},
      {"photos.exe", "photos.ini"},
  };
  for (const Case& c : cases) {
    CgiFixture cgi(c.executable);
    cgi.dir().Write("listtemplate.html", "ok");
    const Env env = Request("/list");
    EXPECT_EQ(cgi.Run(env).output, FileOpenErrorResponse(cgi.dir().Path(c.settings)))
        << c.executable;
    cgi.dir().Write(c.settings, "");
    EXPECT_EQ(cgi.Run(env).output, OkPage("ok")) << c.executable;
  }
}

}  // namespace
}  // namespace gallery::testing
