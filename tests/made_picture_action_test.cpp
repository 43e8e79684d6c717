// The thumbnail and preview actions of gallery.cgi, run as a web server
// runs it: what they answer (type, fitted size, upright, validators, 304),
// what they keep, what they refuse, and what many requests at once make.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <vector>

#include "gallery/banner.h"
#include "gallery/made_pictures.h"
#include "runtime/file_io.h"
#include "runtime/file_state.h"
#include "app/http_caching.h"
#include "tests/support/bounded_run.h"
#include "tests/support/cgi_fixture.h"
#include "tests/support/expected_pages.h"
#include "tests/support/file_times.h"
#include "tests/support/pictures.h"
#include "tests/support/site.h"

namespace gallery::testing {
namespace {

using Header = std::pair<std::string, PictureSize>;

std::string Contents(const std::string& path) {
  std::string out;
  return ReadWholeFile(path, &out) ? out : "(unreadable)";
}

// The answer's body: what follows the header block.
std::string Body(const std::string& answer) {
  const size_t end = answer.find("\r\n\r\n");
  return end == std::string::npos ? std::string() : answer.substr(end + 4);
}

// The header block of a made picture's 200 answer, for the picture at
// `picture` made into `box` by `kind`, of `length` bytes.
std::string MadeHeader(const std::string& picture, std::string_view kind, std::string_view box,
                       std::string_view type, size_t length,
                       std::string_view cache_control = "no-cache") {
  struct stat info {};
  EXPECT_EQ(::stat(picture.c_str(), &info), 0) << picture;
  const int64_t modified = NanosecondsSince1970(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
  return "Status: 200 OK\r\nContent-Type: " + std::string(type) +
         "\r\nCache-Control: " + std::string(cache_control) + "\r\nETag: \"" +
         std::string(kind) + "-" + std::string(box) + "-" + std::to_string(info.st_size) + "-" +
         std::to_string(modified) + "\"\r\nLast-Modified: " +
         FormatHttpDate(info.st_mtim.tv_sec) + "\r\nContent-Length: " +
         std::to_string(length) + "\r\nContent:\r\n\r\n";
}

const std::string kNotFound =
    "Status: 404 Not Found\r\nContent-Type: text/html\r\nCache-Control: no-store\r\n"
    "Content-Length: 67\r\nContent:\r\n\r\n"
    "<html><title>Not Found 404</title>\r\n<h1>Not Found 404</h1></html>\r\n";

std::string NotMade(std::string_view kind, std::string_view path_info) {
  const std::string page = "<h1>Internal Application Error</h1>\r\n<p>The " +
                           std::string(kind) + " could not be made\r\n<p><hr width=\"100%\"><i>" +
                           Html(path_info) + "</i>";
  return "Status: 500 Internal Server Error\r\nContent-Type: text/html\r\n"
         "Cache-Control: no-store\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nContent:\r\n\r\n" + page;
}

class MadePictureActionTest : public CgiTest {
 protected:
  void SetUp() override {
    const std::string unavailable = PictureTestsUnavailable();
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    ASSERT_EQ(::chmod(dir().path().c_str(), 0755), 0);
    dir().MakeDir("pics/alps");
    dir().Write("listtemplate.html", "<#filelist>");
    dir().Write("picturetemplate.html", "<#picture>");
  }

  // The picture program beside the gallery, as an installation puts it.
  void InstallPictureProgram(const TempDir& into) const {
    ASSERT_EQ(Contents(PictureProgram()).empty(), false);
    into.Write(std::string(kPictureProgramName), Contents(PictureProgram()));
    ASSERT_EQ(::chmod(into.Path(kPictureProgramName).c_str(), 0755), 0);
  }

  // In its place, a script that counts its runs in `count` and runs the
  // real one.
  void InstallCountingProgram(const TempDir& into, const std::string& count) const {
    into.Write(std::string(kPictureProgramName),
               "#!/bin/sh\necho run >> '" + count + "'\nexec '" + PictureProgram() + "' \"$@\"\n");
    ASSERT_EQ(::chmod(into.Path(kPictureProgramName).c_str(), 0755), 0);
  }

  void Settings(std::string_view lines, const TempDir* in = nullptr) const {
    WriteSettings(in != nullptr ? *in : dir(), 10, 5, Site(), lines);
  }

  std::string Pic(std::string_view relative) const {
    return dir().Path("pics/" + std::string(relative));
  }
};

TEST_F(MadePictureActionTest, WithoutTheirLinesTheAddressesArePicturePagesAsBefore) {
  InstallPictureProgram(dir());
  ASSERT_TRUE(MakePicture(Pic("a.jpg"), 400, 300));
  const std::string invalid = OkPage(Banner() + kInvalidPicture);
  const struct {
    std::string_view lines;
    std::string_view path_info;
  } cases[] = {
      {"", "/thumbnail/a.jpg"},
      {"", "/thumbnail2x/a.jpg"},
      {"PreviewSize=100\n", "/preview/a.jpg"},
      {"Thumbnails=make\n", "/preview/a.jpg"},
      {"Thumbnails=made\n", "/thumbnail/a.jpg"},
  };
  for (const auto& c : cases) {
    Settings(c.lines);
    EXPECT_EQ(Run(Request(c.path_info)), invalid) << c.lines << c.path_info;
  }
  EXPECT_FALSE(IsFolder(Pic("thumbnails")));
  EXPECT_FALSE(IsFolder(Pic("previews")));
}

TEST_F(MadePictureActionTest, AnswersFittedUprightPicturesAndKeepsThem) {
  InstallPictureProgram(dir());
  Settings("Thumbnails=make\nAlbums=1\nPicTypes=jpg,png\nPreviewSize=100\n");
  ASSERT_TRUE(MakePicture(Pic("a.jpg"), 400, 300));
  ASSERT_TRUE(MakePicture(Pic("alps/wide.png"), 900, 300));
  ASSERT_TRUE(MakePicture(dir().Path("tall.jpg"), 30, 40));
  // Stored 30 × 40, shown turned a quarter (orientation 6): 40 × 30.
  dir().Write("pics/turned.jpg", WithExifOrientation(Contents(dir().Path("tall.jpg")), 6));
  const struct {
    std::string path_info;
    std::string picture;
    std::string kind, box, type;
    Header made;
    std::string kept;
  } cases[] = {
      {"/thumbnail/a.jpg", "a.jpg", "thumbnail", "80x60", "image/jpeg", {"jpeg", {80, 60}},
       "thumbnails/a.jpg"},
      {"/thumbnail2x/a.jpg", "a.jpg", "thumbnail2x", "160x120", "image/jpeg",
       {"jpeg", {160, 120}}, "thumbnails/2x/a.jpg"},
      {"/preview/a.jpg", "a.jpg", "preview", "100x100", "image/jpeg", {"jpeg", {100, 75}},
       "previews/a.jpg"},
      {"/thumbnail/alps/wide.png", "alps/wide.png", "thumbnail", "80x60", "image/png",
       {"png", {80, 27}}, "alps/thumbnails/wide.png"},
      {"/thumbnail/turned.jpg", "turned.jpg", "thumbnail", "80x60", "image/jpeg",
       {"jpeg", {40, 30}}, "thumbnails/turned.jpg"},
  };
  const std::string before = Run(Request("/list"));
  EXPECT_NE(before.find(ThumbnailActionAddress(Site(), "a.jpg")), std::string::npos) << before;
  for (const auto& c : cases) {
    const std::string answer = Run(Request(c.path_info));
    const std::string body = Body(answer);
    EXPECT_EQ(answer, MadeHeader(Pic(c.picture), c.kind, c.box, c.type, body.size()) + body)
        << c.path_info;
    EXPECT_EQ(PictureHeader(body), std::optional<Header>(c.made)) << c.path_info;
    EXPECT_EQ(Contents(Pic(c.kept)), body) << c.path_info;
    // Kept: the next request answers the same bytes, from the file.
    EXPECT_EQ(Run(Request(c.path_info)), answer) << c.path_info;
  }
  // The next list page links the kept thumbnail itself.
  const std::string after = Run(Request("/list"));
  EXPECT_EQ(after.find(ThumbnailActionAddress(Site(), "a.jpg")), std::string::npos) << after;
  EXPECT_NE(after.find("/pictures/thumbnails/a.jpg"), std::string::npos) << after;
  // A kept thumbnail older than its picture is made anew.
  SetFileTime(Pic("thumbnails/a.jpg"), 1'600'000'000);
  ASSERT_TRUE(MakePicture(Pic("a.jpg"), 300, 300));
  const std::string remade = Body(Run(Request("/thumbnail/a.jpg")));
  EXPECT_EQ(PictureHeader(remade), std::optional<Header>({"jpeg", {60, 60}}));
  EXPECT_EQ(Contents(Pic("thumbnails/a.jpg")), remade);
}

TEST_F(MadePictureActionTest, HoldersOfTheAnswerGet304AndAChangedPictureAnotherOne) {
  InstallPictureProgram(dir());
  Settings("Thumbnails=make\nCacheSeconds=60\n");
  ASSERT_TRUE(MakePicture(Pic("a.jpg"), 400, 300));
  SetFileTime(Pic("a.jpg"), 1'700'000'000);
  const std::string answer = Run(Request("/thumbnail/a.jpg"));
  const std::string body = Body(answer);
  const std::string header = MadeHeader(Pic("a.jpg"), "thumbnail", "80x60", "image/jpeg",
                                        body.size(), "public, max-age=60");
  ASSERT_EQ(answer, header + body);
  const std::string etag = "\"thumbnail-80x60-" + std::to_string(Contents(Pic("a.jpg")).size()) +
                           "-1700000000000000000\"";
  // The type is the picture's on a 304 too: a cache that takes a 304's
  // header fields over its stored ones must not keep a page's type.
  const std::string not_modified =
      "Status: 304 Not Modified\r\nContent-Type: image/jpeg\r\n"
      "Cache-Control: public, max-age=60\r\nETag: " + etag +
      "\r\nLast-Modified: Tue, 14 Nov 2023 22:13:20 GMT\r\nContent:\r\n\r\n";
  // No thumbnail is made for a client that holds it: without the kept one
  // and without the program, the answer is still 304.
  ASSERT_EQ(::unlink(Pic("thumbnails/a.jpg").c_str()), 0);
  ASSERT_EQ(::unlink(dir().Path(kPictureProgramName).c_str()), 0);
  const struct {
    std::string header, value;
  } holders[] = {
      {"HTTP_IF_NONE_MATCH", etag},
      {"HTTP_IF_NONE_MATCH", "\"x\", W/" + etag},
      {"HTTP_IF_MODIFIED_SINCE", "Tue, 14 Nov 2023 22:13:20 GMT"},
  };
  for (const auto& h : holders) {
    Env env = Request("/thumbnail/a.jpg");
    env[h.header] = h.value;
    EXPECT_EQ(Run(env), not_modified) << h.value;
  }
  EXPECT_FALSE(IsRegularFile(Pic("thumbnails/a.jpg")));
  // A changed picture: another tag, and a thumbnail made anew.
  InstallPictureProgram(dir());
  ASSERT_TRUE(MakePicture(Pic("a.jpg"), 300, 300));
  Env env = Request("/thumbnail/a.jpg");
  env["HTTP_IF_NONE_MATCH"] = etag;
  const std::string changed = Run(env);
  const std::string changed_body = Body(changed);
  EXPECT_EQ(changed, MadeHeader(Pic("a.jpg"), "thumbnail", "80x60", "image/jpeg",
                                changed_body.size(), "public, max-age=60") + changed_body);
  EXPECT_EQ(PictureHeader(changed_body), std::optional<Header>({"jpeg", {60, 60}}));
  // A POST, whatever it holds: answered, never kept or validated, as the
  // answer to a POST of any page.
  for (const char* holds : {"*", ""}) {
    Env post = Request("/thumbnail/a.jpg");
    post["REQUEST_METHOD"] = "POST";
    if (*holds != '\0') post["HTTP_IF_NONE_MATCH"] = holds;
    EXPECT_EQ(Run(post), "Status: 200 OK\r\nContent-Type: image/jpeg\r\nCache-Control: no-store"
                         "\r\nContent-Length: " + std::to_string(changed_body.size()) +
                             "\r\nContent:\r\n\r\n" + changed_body)
        << holds;
  }
  // An address from a client's header: answered, never kept or validated.
  Env from_header = Request("");
  from_header.erase("PATH_INFO");
  from_header["HTTP_PATH_INFO"] = "/thumbnail/a.jpg";
  from_header["HTTP_IF_NONE_MATCH"] = etag;
  EXPECT_EQ(Run(from_header),
            "Status: 200 OK\r\nContent-Type: image/jpeg\r\nCache-Control: private, no-store"
            "\r\nContent-Length: " + std::to_string(changed_body.size()) +
                "\r\nContent:\r\n\r\n" + changed_body);
}

TEST_F(MadePictureActionTest, EmptyKeptFilesAreMadeAgainRatherThanLinked) {
  InstallPictureProgram(dir());
  Settings("Thumbnails=make\nPreviewSize=100\n");
  dir().Write("listtemplate.html", "<#thumbnails>");
  dir().Write("picturetemplate.html", "<#previewurl>");
  ASSERT_TRUE(MakePicture(Pic("a.jpg"), 400, 300));
  SetFileTime(Pic("a.jpg"), 1'700'000'000);
  // What a crash leaves of a file renamed into place before its bytes
  // reached the disk: a name, newer than the picture, with nothing in it.
  dir().MakeDir("pics/thumbnails");
  dir().MakeDir("pics/thumbnails/2x");
  dir().MakeDir("pics/previews");
  for (const char* kept : {"thumbnails/a.jpg", "thumbnails/2x/a.jpg", "previews/a.jpg"}) {
    dir().Write("pics/" + std::string(kept), "");
  }
  const std::string list = Run(Request("/list"));
  EXPECT_NE(list.find(ThumbnailActionAddress(Site(), "a.jpg", /*standard=*/true) + "\""),
            std::string::npos) << list;
  EXPECT_NE(list.find(UrlPath(Site().script) + "/thumbnail2x/a.jpg 2x"), std::string::npos)
      << list;
  EXPECT_EQ(list.find("/pictures/thumbnails/"), std::string::npos) << list;
  const std::string page = Body(Run(Request("/a.jpg")));
  EXPECT_EQ(page, UrlPath(Site().script) + "/preview/a.jpg") << page;
  // The action makes each again in its place.
  EXPECT_EQ(PictureHeader(Body(Run(Request("/thumbnail/a.jpg")))),
            std::optional<Header>({"jpeg", {80, 60}}));
  EXPECT_EQ(PictureHeader(Contents(Pic("thumbnails/a.jpg"))),
            std::optional<Header>({"jpeg", {80, 60}}));
}

TEST_F(MadePictureActionTest, AnswersOnlyPicturesTheListWouldList) {
  InstallPictureProgram(dir());
  ASSERT_TRUE(MakePicture(Pic("a.jpg"), 40, 30));
  ASSERT_TRUE(MakePicture(Pic("alps/b.jpg"), 40, 30));
  ASSERT_TRUE(MakePicture(dir().Path("outside.jpg"), 40, 30));
  dir().MakeDir("pics/.hidden");
  dir().MakeDir("pics/previews");
  ASSERT_TRUE(MakePicture(Pic(".hidden/c.jpg"), 40, 30));
  ASSERT_TRUE(MakePicture(Pic("previews/d.jpg"), 40, 30));
  dir().Write("pics/thumbnails/e.jpg", Contents(Pic("a.jpg")));
  dir().Write("pics/f.png", Contents(Pic("a.jpg")));
  dir().MakeDir("pics/folder.jpg");
  const struct {
    std::string_view lines;
    std::string_view path_info;
  } cases[] = {
      {"", "/thumbnail/../outside.jpg"},
      {"", "/thumbnail/alps/../../outside.jpg"},
      {"", "/thumbnail/%2e%2e/outside.jpg"},
      {"", "/thumbnail/"},
      {"", "/thumbnail//a.jpg"},
      {"", "/thumbnail/./a.jpg"},
      {"", "/thumbnail/.hidden/c.jpg"},
      {"", "/thumbnail/thumbnails/e.jpg"},
      {"", "/thumbnail/f.png"},
      {"", "/thumbnail/missing.jpg"},
      {"", "/thumbnail/folder.jpg"},
      {"", "/thumbnail/alps/b.jpg"},  // an album without Albums=1
      {"Albums=1\nPreviewSize=50\n", "/thumbnail/previews/d.jpg"},
      {"Albums=1\nPreviewSize=50\n", "/preview/thumbnails/e.jpg"},
  };
  for (const auto& c : cases) {
    Settings("Thumbnails=make\n" + std::string(c.lines));
    EXPECT_EQ(Run(Request(c.path_info)), kNotFound) << c.path_info;
  }
  // The absolute path of a picture outside: one more "/" in front, which
  // the action reads as an empty segment.
  Settings("Thumbnails=make\n");
  EXPECT_EQ(Run(Request("/thumbnail/" + dir().Path("outside.jpg"))), kNotFound);
  // Nothing was made or written.
  EXPECT_FALSE(IsFolder(Pic("alps/thumbnails")));
  EXPECT_FALSE(IsFolder(Pic("previews/thumbnails")));
  EXPECT_FALSE(IsFolder(Pic("thumbnails/thumbnails")));
  EXPECT_FALSE(IsRegularFile(Pic("thumbnails/a.jpg")));
  EXPECT_FALSE(IsFolder(dir().Path("thumbnails")));
}

TEST_F(MadePictureActionTest, PicturesItCannotMakeGetAnErrorPageAndOneLogLine) {
  InstallPictureProgram(dir());
  Settings("Thumbnails=make\nPicTypes=jpg,png\n");
  dir().Write("pics/bomb.png", ClaimingPng(60000, 60000));
  dir().Write("pics/text.jpg", "not a picture at all\n");
  ASSERT_TRUE(MakePicture(dir().Path("whole.jpg"), 2000, 1500));
  dir().Write("pics/cut.jpg", Contents(dir().Path("whole.jpg")).substr(0, 20000));
  const struct {
    std::string path;
    std::string log;
  } cases[] = {
      {"bomb.png", "thumbnail of bomb.png: gallery-pictures: bomb.png: 60000x60000 pixels, "
                   "more than 250000000"},
      {"text.jpg", "thumbnail of text.jpg: gallery-pictures: text.jpg: VipsForeignLoad: "
                   "buffer is not in a known format"},
      {"cut.jpg", "thumbnail of cut.jpg: gallery-pictures: cut.jpg: VipsJpeg: Premature end "
                  "of input file"},
  };
  for (const auto& c : cases) {
    const BoundedResult result = cgi_.Run(Request("/thumbnail/" + c.path));
    EXPECT_EQ(result.exit_status, 0) << c.path;
    EXPECT_EQ(result.output, NotMade("thumbnail", "/thumbnail/" + c.path)) << c.path;
    EXPECT_EQ(result.errors, "gallery.cgi: " + c.log + "\n") << c.path;
  }
  EXPECT_FALSE(IsFolder(Pic("thumbnails")));
  // A build without libvips has no picture program beside the gallery.
  ASSERT_EQ(::unlink(dir().Path(kPictureProgramName).c_str()), 0);
  const BoundedResult missing = cgi_.Run(Request("/thumbnail/text.jpg"));
  EXPECT_EQ(missing.output, NotMade("thumbnail", "/thumbnail/text.jpg"));
  EXPECT_EQ(missing.errors, "gallery.cgi: thumbnail of text.jpg: cannot start " +
                                dir().Path(kPictureProgramName) +
                                ": No such file or directory\n");
}

TEST_F(MadePictureActionTest, NeverWritesThroughALinkAndAnswersWhatItCannotKeep) {
  InstallPictureProgram(dir());
  Settings("Thumbnails=make\nAlbums=1\n");
  cgi_.RunWithoutRootPrivileges();
  ASSERT_TRUE(MakePicture(Pic("a.jpg"), 400, 300));
  ASSERT_TRUE(MakePicture(Pic("alps/b.jpg"), 400, 300));
  dir().MakeDir("pics/ro");
  ASSERT_TRUE(MakePicture(Pic("ro/c.jpg"), 400, 300));
  // A link where the made file goes, to a picture newer than a.jpg: it is
  // neither answered nor written through.
  ASSERT_TRUE(MakePicture(dir().Path("target.jpg"), 20, 20));
  const std::string target = Contents(dir().Path("target.jpg"));
  dir().MakeDir("pics/thumbnails");
  ASSERT_EQ(::symlink(dir().Path("target.jpg").c_str(), Pic("thumbnails/a.jpg").c_str()), 0);
  // A link where the store folder goes.
  dir().MakeDir("elsewhere");
  ASSERT_EQ(::symlink(dir().Path("elsewhere").c_str(), Pic("alps/thumbnails").c_str()), 0);
  // A store folder that cannot be written.
  dir().MakeDir("pics/ro/thumbnails");
  Settings("Thumbnails=make\nAlbums=1\n");
  for (const char* folder : {"pics", "pics/thumbnails", "pics/alps", "pics/ro", "elsewhere"}) {
    ASSERT_EQ(::chmod(dir().Path(folder).c_str(), 0777), 0);
  }
  ASSERT_EQ(::chmod(Pic("ro/thumbnails").c_str(), 0555), 0);
  const struct {
    std::string path;
    std::string errors;
  } cases[] = {
      {"a.jpg", ""},
      {"alps/b.jpg", "gallery.cgi: thumbnail of alps/b.jpg: not kept in alps/thumbnails: "
                     "thumbnails is a symbolic link, which is never written through\n"},
      {"ro/c.jpg", "gallery.cgi: thumbnail of ro/c.jpg: not kept in ro/thumbnails: "
                   "Permission denied\n"},
  };
  for (const auto& c : cases) {
    const BoundedResult result = cgi_.Run(Request("/thumbnail/" + c.path));
    const std::string body = Body(result.output);
    EXPECT_EQ(result.output, MadeHeader(Pic(c.path), "thumbnail", "80x60", "image/jpeg",
                                        body.size()) + body) << c.path;
    EXPECT_EQ(PictureHeader(body), std::optional<Header>({"jpeg", {80, 60}})) << c.path;
    EXPECT_EQ(result.errors, c.errors) << c.path;
  }
  EXPECT_EQ(Contents(dir().Path("target.jpg")), target);
  // The link was replaced by the made file, not written through.
  struct stat info {};
  ASSERT_EQ(::lstat(Pic("thumbnails/a.jpg").c_str(), &info), 0);
  EXPECT_TRUE(S_ISREG(info.st_mode));
  EXPECT_FALSE(IsRegularFile(dir().Path("elsewhere/b.jpg")));
  EXPECT_FALSE(IsRegularFile(Pic("ro/thumbnails/c.jpg")));
}

// An album that is the owner's link to a folder elsewhere is listed as any
// other: its made pictures are kept in that folder, where the next list
// page finds them, and a second view makes nothing and logs nothing.
TEST_F(MadePictureActionTest, ALinkedAlbumKeepsItsMadePicturesWhereTheListLooks) {
  const std::string runs = dir().Path("runs");
  InstallCountingProgram(dir(), runs);
  Settings("Thumbnails=make\nAlbums=1\n");
  dir().MakeDir("elsewhere");
  ASSERT_TRUE(MakePicture(dir().Path("elsewhere/b.jpg"), 400, 300));
  ASSERT_EQ(::symlink(dir().Path("elsewhere").c_str(), Pic("linked").c_str()), 0);
  const Site linked = InAlbum("linked");
  const auto list = [&](bool kept) {
    return OkPage(Banner() + ListTable(linked, {{"b.jpg", kept, !kept}}, 10, 5, 1));
  };
  const BoundedResult before = cgi_.Run(Request("/list/linked"));
  EXPECT_EQ(before.output, list(false));
  EXPECT_EQ(before.errors, "");

  // The first request makes the thumbnail and keeps it, without a word.
  const BoundedResult first = cgi_.Run(Request("/thumbnail/linked/b.jpg"));
  const std::string body = Body(first.output);
  EXPECT_EQ(first.output, MadeHeader(dir().Path("elsewhere/b.jpg"), "thumbnail", "80x60",
                                     "image/jpeg", body.size()) + body);
  EXPECT_EQ(PictureHeader(body), std::optional<Header>({"jpeg", {80, 60}}));
  EXPECT_EQ(first.errors, "");
  EXPECT_EQ(Contents(dir().Path("elsewhere/thumbnails/b.jpg")), body);

  // The next view links the kept file; the action answers it from there.
  const BoundedResult after = cgi_.Run(Request("/list/linked"));
  EXPECT_EQ(after.output, list(true));
  EXPECT_EQ(after.errors, "");
  const BoundedResult second = cgi_.Run(Request("/thumbnail/linked/b.jpg"));
  EXPECT_EQ(second.output, first.output);
  EXPECT_EQ(second.errors, "");
  EXPECT_EQ(Contents(runs), "run\n");
}

// Runs `count` requests for each of `paths` at once, through the
// fixtures in turn; returns their answers by path.
std::vector<std::vector<BoundedResult>> AllAtOnce(const std::vector<const CgiFixture*>& nodes,
                                                  const std::vector<std::string>& paths,
                                                  int count) {
  std::vector<std::vector<std::future<BoundedResult>>> running(paths.size());
  for (int i = 0; i < count; ++i) {
    for (size_t p = 0; p < paths.size(); ++p) {
      const CgiFixture* node = nodes[(static_cast<size_t>(i) + p) % nodes.size()];
      running[p].push_back(std::async(std::launch::async, [node, path = paths[p]] {
        return node->Run(Request("/thumbnail/" + path));
      }));
    }
  }
  std::vector<std::vector<BoundedResult>> answers(paths.size());
  for (size_t p = 0; p < paths.size(); ++p) {
    for (auto& one : running[p]) answers[p].push_back(one.get());
  }
  return answers;
}

TEST_F(MadePictureActionTest, FiftyRequestsAtOnceMakeTheThumbnailOnce) {
  const std::string count = dir().Path("runs");
  InstallCountingProgram(dir(), count);
  Settings("Thumbnails=make\n");
  ASSERT_TRUE(MakePicture(Pic("a.jpg"), 2000, 1500));
  const auto answers = AllAtOnce({&cgi_}, {"a.jpg"}, 50);
  const std::string kept = Contents(Pic("thumbnails/a.jpg"));
  const std::string header = MadeHeader(Pic("a.jpg"), "thumbnail", "80x60", "image/jpeg",
                                        kept.size());
  for (const BoundedResult& result : answers[0]) {
    EXPECT_EQ(result.output, header + kept);
    EXPECT_EQ(result.errors, "");
  }
  EXPECT_EQ(Contents(count), "run\n");
}

TEST_F(MadePictureActionTest, TwoNodesSharingAFolderMakeEachOnceAndAnswerItWhole) {
  CgiFixture other;
  ASSERT_EQ(::chmod(other.dir().path().c_str(), 0755), 0);
  const std::string count = dir().Path("runs");
  InstallCountingProgram(dir(), count);
  InstallCountingProgram(other.dir(), count);
  Settings("Thumbnails=make\n");
  // The other node's settings name this node's picture folder.
  WriteSettings(other.dir(), 10, 5, Site(), "Thumbnails=make\nPicFilePath=" + Pic("") + "\n");
  for (const char* name : {"listtemplate.html", "picturetemplate.html"}) {
    other.dir().Write(name, Contents(dir().Path(name)));
  }
  const std::vector<std::string> paths = {"a.jpg", "b.jpg", "c.jpg"};
  for (const std::string& path : paths) ASSERT_TRUE(MakePicture(Pic(path), 1600, 1200));
  const auto answers = AllAtOnce({&cgi_, &other}, paths, 8);
  std::string runs;
  for (size_t p = 0; p < paths.size(); ++p) {
    const std::string kept = Contents(Pic("thumbnails/" + paths[p]));
    EXPECT_EQ(PictureHeader(kept), std::optional<Header>({"jpeg", {80, 60}}));
    const std::string header = MadeHeader(Pic(paths[p]), "thumbnail", "80x60", "image/jpeg",
                                          kept.size());
    for (const BoundedResult& result : answers[p]) EXPECT_EQ(result.output, header + kept);
    runs += "run\n";
  }
  EXPECT_EQ(Contents(count), runs);
}

}  // namespace
}  // namespace gallery::testing
