// The HTTP validators of a site whose settings file has CacheSeconds=N: the
// date and entity tag rules on their own, then the built gallery.cgi over a
// fixture folder, answer by answer, byte for byte.
//
// A page built from a source changed less than two seconds before the
// request says no-cache and carries no validators, and a file's change time
// cannot be set back: the tests that need validators wait that window out
// after writing their fixtures (WaitOutRacyWindow), so their cases are
// tables within a few tests rather than a test each.
#include "app/http_caching.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gallery/banner.h"
#include "runtime/file_state.h"
#include "tests/support/cgi_fixture.h"
#include "tests/support/expected_pages.h"
#include "tests/support/file_times.h"
#include "tests/support/site_changes.h"

namespace gallery::testing {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Dates, written by the C library's own calendar (strftime in the C locale)
// so that the expected texts do not come from the code under test.

std::string Strftime(int64_t seconds, const char* format) {
  const time_t when = static_cast<time_t>(seconds);
  tm parts{};
  ::gmtime_r(&when, &parts);
  char text[64];
  const size_t size = std::strftime(text, sizeof text, format, &parts);
  return std::string(text, size);
}

// "Sun, 06 Nov 1994 08:49:37 GMT"
std::string FixedDate(int64_t seconds) {
  return Strftime(seconds, "%a, %d %b %Y %H:%M:%S GMT");
}
// "Sunday, 06-Nov-94 08:49:37 GMT"
std::string Rfc850Date(int64_t seconds) {
  return Strftime(seconds, "%A, %d-%b-%y %H:%M:%S GMT");
}
// "Sun Nov  6 08:49:37 1994"
std::string AsctimeDate(int64_t seconds) { return Strftime(seconds, "%a %b %e %H:%M:%S %Y"); }

int64_t UtcSeconds(int year, int month, int day) {
  tm parts{};
  parts.tm_year = year - 1900;
  parts.tm_mon = month - 1;
  parts.tm_mday = day;
  return static_cast<int64_t>(::timegm(&parts));
}

TEST(HttpDate, IsWrittenInTheFixedForm) {
  const struct {
    int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "Thu, 01 Jan 1970 00:00:00 GMT"},
      {-1, "Wed, 31 Dec 1969 23:59:59 GMT"},
      {784111777, "Sun, 06 Nov 1994 08:49:37 GMT"},
      {951782400, "Tue, 29 Feb 2000 00:00:00 GMT"},
      {-2208988800, "Mon, 01 Jan 1900 00:00:00 GMT"},
      {253402300799, "Fri, 31 Dec 9999 23:59:59 GMT"},
      {1483228799, "Sat, 31 Dec 2016 23:59:59 GMT"},
      // Every month, with one- and two-digit fields.
      {1768438923, "Thu, 15 Jan 2026 01:02:03 GMT"},
      {1771207446, "Mon, 16 Feb 2026 02:04:06 GMT"},
      {1773716769, "Tue, 17 Mar 2026 03:06:09 GMT"},
      {1776485292, "Sat, 18 Apr 2026 04:08:12 GMT"},
      {1779167415, "Tue, 19 May 2026 05:10:15 GMT"},
      {1781935938, "Sat, 20 Jun 2026 06:12:18 GMT"},
      {1784618061, "Tue, 21 Jul 2026 07:14:21 GMT"},
      {1787386584, "Sat, 22 Aug 2026 08:16:24 GMT"},
      {1790155107, "Wed, 23 Sep 2026 09:18:27 GMT"},
      {1792837230, "Sat, 24 Oct 2026 10:20:30 GMT"},
      {1795605753, "Wed, 25 Nov 2026 11:22:33 GMT"},
      {1798287876, "Sat, 26 Dec 2026 12:24:36 GMT"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatHttpDate(c.seconds), c.text) << c.seconds;
}

TEST(HttpDate, ReadsTheThreeFormsAndNothingElse) {
  const struct {
    const char* text;
    int64_t seconds;
  } valid[] = {
      {"Sun, 06 Nov 1994 08:49:37 GMT", 784111777},
      {"Sunday, 06-Nov-94 08:49:37 GMT", 784111777},
      {"Sun Nov  6 08:49:37 1994", 784111777},
      {"Sun Nov 06 08:49:37 1994", 784111777},  // the day as two digits
      {"Thu, 01 Jan 1970 00:00:00 GMT", 0},
      {"Wed, 31 Dec 1969 23:59:59 GMT", -1},
      {"Tue, 29 Feb 2000 00:00:00 GMT", 951782400},
      {"Tuesday, 29-Feb-00 00:00:00 GMT", 951782400},
      {"Tue Feb 29 00:00:00 2000", 951782400},
      {"Mon, 01 Jan 1900 00:00:00 GMT", -2208988800},
      {"Fri, 31 Dec 9999 23:59:59 GMT", 253402300799},
      // A leap second is the second before it once more, as the system
      // clock counts it, at the end of a month (where leap seconds are
      // inserted) as anywhere else.
      {"Sun, 06 Nov 1994 08:49:60 GMT", 784111799},
      {"Sat, 31 Dec 2016 23:59:60 GMT", 1483228799},
      {"Saturday, 31-Dec-16 23:59:60 GMT", 1483228799},
      {"Sat Dec 31 23:59:60 2016", 1483228799},
      {"Tue, 30 Jun 2015 23:59:60 GMT", 1435708799},
      {"Fri, 31 Dec 9999 23:59:60 GMT", 253402300799},
  };
  for (const auto& c : valid) EXPECT_EQ(ParseHttpDate(c.text), c.seconds) << c.text;

  const char* const invalid[] = {
      "",
      "GMT",
      // Spacing.
      " Sun, 06 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37 GMT ",
      "Sun,  6 Nov 1994 08:49:37 GMT",
      "Sun, 6 Nov 1994 08:49:37 GMT",
      "Sun,06 Nov 1994 08:49:37 GMT",
      "Sun, 06  Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994  08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:37  GMT",
      "Sun, 06 Nov 1994 08:49:37GMT",
      "Sun 06 Nov 1994 08:49:37 GMT",
      "Sunday,06-Nov-94 08:49:37 GMT",
      "Sunday, 06-Nov-94  08:49:37 GMT",
      "Sunday, 06 Nov 94 08:49:37 GMT",
      "Sunday, 6-Nov-94 08:49:37 GMT",
      "Sunday, 06-Nov-94 08:49:37 GMT ",
      "Sun Nov 6 08:49:37 1994",
      "Sun Nov 6  08:49:37 1994",
      "Sun  Nov 6 08:49:37 1994",
      "Sun Nov  6 08:49:37  1994",
      "Sun Nov  6 08:49:37 1994 ",
      "Sun Nov  6 08:49:37 1994 GMT",
      // Day and month names.
      "Sux, 06 Nov 1994 08:49:37 GMT",
      "sun, 06 Nov 1994 08:49:37 GMT",
      "SUN, 06 Nov 1994 08:49:37 GMT",
      "Sunday, 06 Nov 1994 08:49:37 GMT",
      "Sun, 06-Nov-94 08:49:37 GMT",
      "Sundae, 06-Nov-94 08:49:37 GMT",
      "sunday, 06-Nov-94 08:49:37 GMT",
      ", 06-Nov-94 08:49:37 GMT",
      "Xyz Nov  6 08:49:37 1994",
      "Sun, 06 Nox 1994 08:49:37 GMT",
      "Sun, 06 nov 1994 08:49:37 GMT",
      "Sun, 06 NOV 1994 08:49:37 GMT",
      "Sunday, 06-nov-94 08:49:37 GMT",
      "Sun Nox  6 08:49:37 1994",
      // Zones and field forms.
      "Sun, 06 Nov 1994 08:49:37 UTC",
      "Sun, 06 Nov 1994 08:49:37 gmt",
      "Sun, 06 Nov 1994 08:49:37 +0000",
      "Sun, 06 Nov 94 08:49:37 GMT",
      "Sun, 06 Nov 1994 8:49:37 GMT",
      "Sun, 06 Nov 1994 08.49.37 GMT",
      "Sun, 06 Nov 199x 08:49:37 GMT",
      "Sun, +6 Nov 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 08:49:3x GMT",
      "Sunday, 06-Nov-1994 08:49:37 GMT",
      "Sun Nov  6 08:49:37 94",
      // Dates and times that do not exist.
      "Sat, 31 Feb 2026 00:00:00 GMT",
      "Sun, 29 Feb 1900 00:00:00 GMT",
      "Sat, 29 Feb 2025 00:00:00 GMT",
      "Thu, 31 Apr 2026 00:00:00 GMT",
      "Sun, 00 Nov 1994 08:49:37 GMT",
      "Sun, 32 Dec 1994 08:49:37 GMT",
      "Sun, 99 Dec 1994 08:49:37 GMT",
      "Sun, 06 Nov 1994 24:00:00 GMT",
      "Sun, 06 Nov 1994 08:60:00 GMT",
      "Sun, 06 Nov 1994 08:49:61 GMT",
      "Saturday, 31-Feb-26 00:00:00 GMT",
      "Sat Feb 31 00:00:00 2026",
      "Sun Nov  0 08:49:37 1994",
      "Sun Nov 32 08:49:37 1994",
  };
  for (const char* text : invalid) EXPECT_EQ(ParseHttpDate(text), std::nullopt) << text;
  // A NUL byte is no space.
  EXPECT_EQ(ParseHttpDate(std::string_view("Sun, 06 Nov 1994\0" "08:49:37 GMT", 29)),
            std::nullopt);

  // A two-digit year lies at most 50 years ahead: one more is a year of the
  // last century.
  const time_t now = ::time(nullptr);
  tm today{};
  ::gmtime_r(&now, &today);
  const int year = today.tm_year + 1900;
  for (const int later : {0, 1, 49}) {
    const int64_t when = UtcSeconds(year + later, 3, 1);
    EXPECT_EQ(ParseHttpDate(Rfc850Date(when)), when) << Rfc850Date(when);
  }
  for (const int later : {51, 99}) {
    const int64_t when = UtcSeconds(year + later - 100, 3, 1);
    EXPECT_EQ(ParseHttpDate(Rfc850Date(when)), when) << Rfc850Date(when);
  }
}

TEST(HttpDate, ReadsBackWhatItWritesAndTheOtherFormsOfTheSameMoment) {
  const time_t now = ::time(nullptr);
  tm today{};
  ::gmtime_r(&now, &today);
  const int year = today.tm_year + 1900;
  // Two-digit years are read as within 49 years of today: the long form is
  // checked there.
  const int64_t long_form_from = UtcSeconds(year - 49, 1, 1);
  const int64_t long_form_to = UtcSeconds(year + 49, 1, 1);
  int count = 0;
  for (int64_t seconds = -2208988800; seconds <= 253402300799; seconds += 99'999'989) {
    const std::string fixed = FormatHttpDate(seconds);
    ASSERT_EQ(fixed, FixedDate(seconds)) << seconds;
    ASSERT_EQ(ParseHttpDate(fixed), seconds) << fixed;
    ASSERT_EQ(ParseHttpDate(AsctimeDate(seconds)), seconds) << AsctimeDate(seconds);
    if (seconds >= long_form_from && seconds < long_form_to) {
      ASSERT_EQ(ParseHttpDate(Rfc850Date(seconds)), seconds) << Rfc850Date(seconds);
      ++count;
    }
  }
  EXPECT_GT(count, 10);  // the long form was tried
}

TEST(EntityTag, MatchesByTheWeakComparison) {
  const std::string tag = "\"0123456789ABCDEF0123456789ABCDEF\"";
  const struct {
    std::string header;
    bool matches;
  } cases[] = {
      {tag, true},
      {"W/" + tag, true},
      {"*", true},
      {" *\t", true},
      {"\"x\", " + tag, true},
      {"\"x\"," + tag, true},
      {tag + " , \"x\"", true},
      {"\"x\",\tW/" + tag + "\t", true},
      {"W/\"x\", W/" + tag + ", \"y\"", true},
      {"\"0123456789abcdef0123456789abcdef\"", false},  // tags are case-sensitive
      {"0123456789ABCDEF0123456789ABCDEF", false},      // unquoted
      {"\"0123456789ABCDEF0123456789ABCDEF", false},
      {"\"0123456789ABCDEF0123456789ABCDE\"", false},
      {"\"0123456789ABCDEF0123456789ABCDEF \"", false},
      {tag + "x", false},
      {"w/" + tag, false},
      {"W/ " + tag, false},
      {"W/W/" + tag, false},
      {"\"x\", \"y\"", false},
      {"\"*\"", false},  // a tag, not the wildcard
      {"**", false},
      {"", false},
      {",", false},
      {" , ,", false},
      {"W/", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EntityTagMatches(c.header, tag), c.matches) << c.header;
  }
  // The page's own tag compares weakly too.
  EXPECT_TRUE(EntityTagMatches(tag, "W/" + tag));
  EXPECT_TRUE(EntityTagMatches("W/" + tag, "W/" + tag));
  EXPECT_FALSE(EntityTagMatches("\"x\"", "W/" + tag));
}

// ---------------------------------------------------------------------------
// Through the program.

const Site kSite{.host = "example.org"};
constexpr char kCacheLine[] = "CacheSeconds=60\n";
constexpr char kListTemplate[] = "<body><#filelist></body>";
constexpr char kPictureTemplate[] = "<a href=\"<#mainlist>\">back</a>|<#picture>|<#extratext>";
// The pictures as the list shows them: a.jpg has a thumbnail.
const std::vector<Listed> kListed = {{"a.jpg", true}, {"b.gif"}, {"c.JPG"}};

// Settings with `first_lines`, both templates, three pictures, a caption
// and a thumbnail for a.jpg, and an empty folder pics/sub.
void WriteSite(const TempDir& dir, std::string_view first_lines) {
  WriteSmallSite(dir, kListTemplate, kPictureTemplate, kSite, first_lines);
  dir.MakeDir("pics/sub");
}

std::string ListBody(const std::vector<Listed>& pictures, int page, const Site& site = kSite,
                     std::string_view open = "<body>", std::string_view close = "</body>") {
  return std::string(open) + Banner() + ListTable(site, pictures, 2, 2, page) +
         std::string(close);
}

// The picture template's page for `path_info` with the way back to `page`:
// the picture (or kInvalidPicture) and the caption's lines.
std::string PictureBody(std::string_view path_info, int page, std::string_view caption,
                        bool shown = true) {
  return "<a href=\"" + WayBack(kSite, page) + "\">back</a>|" + Banner() +
         (shown ? PictureElement(kSite, path_info) : std::string(kInvalidPicture)) + "|" +
         std::string(caption);
}

// What the list page is built from, as paths in the fixture folder.
const std::vector<std::string> kListSources = {"gallery.cgi", "gallery.ini",
                                               "listtemplate.html", "pics",
                                               "pics/thumbnails"};
// In a time order the pictures' own times count too.
const std::vector<std::string> kTimedSources = {
    "gallery.cgi", "gallery.ini", "listtemplate.html", "pics", "pics/thumbnails",
    "pics/a.jpg",  "pics/b.gif",  "pics/c.JPG"};
// What the picture page of pics/`name` is built from when the picture and
// its caption both exist.
std::vector<std::string> PictureSources(const std::string& name, const std::string& caption) {
  return {"gallery.cgi", "gallery.ini", "picturetemplate.html", "pics/" + name,
          "pics/" + caption};
}

// The newest modification or change time of `paths` in `dir`, in
// nanoseconds; a path that does not exist has none.
int64_t NewestNs(const TempDir& dir, const std::vector<std::string>& paths) {
  int64_t newest = 0;
  for (const std::string& path : paths) {
    struct stat info;
    if (::stat(dir.Path(path).c_str(), &info) != 0) continue;
    newest = std::max({newest, TimeNs(info.st_mtim), TimeNs(info.st_ctim)});
  }
  return newest;
}

// The Last-Modified of a page built from `paths`: the newest time, in the
// whole second it falls in.
std::string LastModified(const TempDir& dir, const std::vector<std::string>& paths) {
  return FixedDate(NewestNs(dir, paths) / 1'000'000'000);
}

// A header block: the status, Content-Type, `lines`, then Content-Length
// (for a body) and the end, as the gallery writes it.
std::string Header(std::string_view status, const std::vector<std::string>& lines,
                   size_t length) {
  std::string block = "Status: " + std::string(status) + "\r\nContent-Type: text/html\r\n";
  for (const std::string& line : lines) block += line + "\r\n";
  if (length > 0) block += "Content-Length: " + std::to_string(length) + "\r\n";
  return block + "Content:\r\n\r\n";
}

std::vector<std::string> Validators(const std::string& tag, const std::string& last_modified,
                                    int seconds = 60) {
  return {"Cache-Control: public, max-age=" + std::to_string(seconds), "ETag: " + tag,
          "Last-Modified: " + last_modified};
}

// The value of the answer's ETag line, or nothing.
std::string TagIn(const std::string& answer) {
  const size_t start = answer.find("\r\nETag: ");
  if (start == std::string::npos) return {};
  const size_t end = answer.find("\r\n", start + 2);
  return answer.substr(start + 8, end - start - 8);
}

// A strong tag of 32 upper-case hexadecimal digits.
bool IsTagForm(const std::string& tag) {
  if (tag.size() != 34 || tag.front() != '"' || tag.back() != '"') return false;
  for (size_t i = 1; i < 33; ++i) {
    if (!((tag[i] >= '0' && tag[i] <= '9') || (tag[i] >= 'A' && tag[i] <= 'F'))) return false;
  }
  return true;
}

// Runs `env` and expects a 200 of `body` with the validators of a page
// built from `sources`; returns the tag, for the caller to compare.
std::string ValidatedTag(const CgiFixture& cgi, const Env& env, const std::string& body,
                         const std::vector<std::string>& sources, int seconds = 60) {
  const std::string answer = cgi.Answer(env);
  const std::string tag = TagIn(answer);
  EXPECT_TRUE(IsTagForm(tag)) << "tag " << tag << " in\n" << answer;
  EXPECT_EQ(answer, Header("200 OK", Validators(tag, LastModified(cgi.dir(), sources), seconds),
                           body.size()) +
                        body);
  return tag;
}

// `response` with `line` after its Content-Type line.
std::string WithHeaderLine(std::string response, const std::string& line) {
  const std::string content_type = "Content-Type: text/html\r\n";
  const size_t at = response.find(content_type);
  if (at == std::string::npos) return "no Content-Type in " + response;
  return response.insert(at + content_type.size(), line + "\r\n");
}

Env With(Env env, const Env& changes) {
  for (const auto& [name, value] : changes) env[name] = value;
  return env;
}

Env Without(Env env, const std::string& name) {
  env.erase(name);
  return env;
}

class HttpCachingTest : public CgiTest {};

// Without the line, or with a value the number rule reads as below 1 or
// not at all, the answers are today's, whatever validators the request
// carries.
TEST_F(HttpCachingTest, WithoutTheLineEveryByteIsAsBefore) {
  const char* const first_lines[] = {
      "",
      "CacheSeconds=0\n",
      "CacheSeconds=-5\n",
      "CacheSeconds=x\n",
      "CacheSeconds=\n",
      "CacheSeconds=1.5\n",
      "CacheSeconds=60 \n",
      "CacheSeconds = 60\n",
      "CacheSeconds=2147483648\n",
      "CacheSeconds=$FFFFFFFF\n",
      "CacheSeconds=0\nCacheSeconds=60\n",  // the first line for a key counts
  };
  const std::string list = ListBody(kListed, 1);
  const std::string picture = PictureBody("/a.jpg", 1, "cap\r\n");
  for (const char* lines : first_lines) {
    SCOPED_TRACE(lines);
    WriteSite(dir(), lines);
    const Env conditional = With(Request("/list", "", kSite),
                                 {{"HTTP_IF_NONE_MATCH", "*"},
                                  {"HTTP_IF_MODIFIED_SINCE", "Fri, 31 Dec 9999 23:59:59 GMT"}});
    EXPECT_EQ(Run(conditional), OkPage(list));
    EXPECT_EQ(Run(Request("/a.jpg", "p=1", kSite)), OkPage(picture));
    EXPECT_EQ(Run(With(Without(Request("", "", kSite), "PATH_INFO"),
                       {{"HTTP_PATH_INFO", "/list"}})),
              OkPage(list));
    EXPECT_EQ(Run(Without(conditional, "SERVER_PROTOCOL")), list);
    WriteSettings(dir(), 0, 2, kSite, lines);
    EXPECT_EQ(Run(Request("/list", "", kSite)),
              ApplicationErrorResponse("Division by zero", "/list"));
  }
}

// Right after the fixture is written every source is too young to vouch
// for the page: no-cache and no validators, and so no 304. Error pages say
// no-store, young sources or not.
TEST_F(HttpCachingTest, YoungSourcesGiveNoCacheAndErrorsNoStore) {
  WriteSite(dir(), kCacheLine);
  const struct {
    Env env;
    std::string body;
    std::vector<std::string> sources;
  } pages[] = {
      {Request("/list", "", kSite), ListBody(kListed, 1), kListSources},
      {Request("/a.jpg", "p=1", kSite), PictureBody("/a.jpg", 1, "cap\r\n"),
       PictureSources("a.jpg", "a.html")},
  };
  for (const auto& page : pages) {
    SCOPED_TRACE(page.env.at("PATH_INFO"));
    const std::string answer = Run(With(page.env, {{"HTTP_IF_NONE_MATCH", "*"}}));
    // Only when the run surely ended inside the window can it be said.
    if (WallClockNs() < NewestNs(dir(), page.sources) + kRacyWindowNs) {
      EXPECT_EQ(answer, Header("200 OK", {"Cache-Control: no-cache"}, page.body.size()) +
                            page.body);
    }
  }

  const std::string no_store = "Cache-Control: no-store";
  WriteSettings(dir(), 0, 2, kSite, kCacheLine);
  EXPECT_EQ(Run(Request("/list", "", kSite)),
            WithHeaderLine(ApplicationErrorResponse("Division by zero", "/list"), no_store));
  WriteSettings(dir(), 2, 2, kSite, kCacheLine);
  fs::remove(dir().Path("picturetemplate.html"));
  EXPECT_EQ(Run(With(Request("/a.jpg", "p=1", kSite), {{"HTTP_IF_NONE_MATCH", "*"}})),
            WithHeaderLine(ApplicationErrorResponse(
                               "Cannot open file " + dir().Path("picturetemplate.html"),
                               "/a.jpg"),
                           no_store));
}

// With NotFound=404 a name that shows nothing is kept as long as a page,
// but carries no validators and is never a 304, whatever the request
// holds; a picture that is there is validated as before.
TEST_F(HttpCachingTest, ANotFoundAnswerCarriesNoValidators) {
  WriteSite(dir(), std::string(kCacheLine) + "NotFound=404\n");
  WaitOutRacyWindow({&dir()});
  const std::string body = PictureBody("/missing.jpg", 1, "", false);
  const std::string not_found =
      Header("404 Not Found", {"Cache-Control: public, max-age=60"}, body.size()) + body;
  const Env request = Request("/missing.jpg", "p=1", kSite);
  for (const Env& env :
       {request, With(request, {{"HTTP_IF_NONE_MATCH", "*"}}),
        With(request, {{"HTTP_IF_MODIFIED_SINCE", FixedDate(::time(nullptr))}})}) {
    EXPECT_EQ(Run(env), not_found);
  }
  ValidatedTag(cgi_, Request("/a.jpg", "p=1", kSite), PictureBody("/a.jpg", 1, "cap\r\n"),
               PictureSources("a.jpg", "a.html"));
}

TEST_F(HttpCachingTest, ValidatorsAndNotModified) {
  WriteSite(dir(), kCacheLine);
  // The number rule's other ways of writing a number of seconds, each in
  // a site of its own.
  const struct {
    const char* line;
    int seconds;
  } numbers[] = {
      {"CacheSeconds=1\n", 1},
      {"CacheSeconds=$3C\n", 60},
      {"CacheSeconds= 86400\n", 86400},
      {"cacheseconds=+7\n", 7},
      {"CacheSeconds=0x7FFFFFFF\n", 2147483647},
  };
  FixturePerCase number_sites;
  for (const auto& number : numbers) WriteSite(number_sites.Add().dir(), number.line);
  std::vector<const TempDir*> dirs = number_sites.dirs();
  dirs.push_back(&dir());
  WaitOutRacyWindow(dirs);

  for (size_t i = 0; i < std::size(numbers); ++i) {
    SCOPED_TRACE(numbers[i].line);
    ValidatedTag(number_sites[i], Request("/list", "", kSite), ListBody(kListed, 1),
                 kListSources, numbers[i].seconds);
  }

  // The tag: the same for the same page, another for each request value
  // the page depends on.
  const Env base = Request("/page", "p=1", kSite);
  const std::string body = ListBody(kListed, 1);
  const std::string tag = ValidatedTag(cgi_, base, body, kListSources);
  Site https = kSite;
  https.scheme = "https://";
  Site other_host = kSite;
  other_host.host = "example.net:8443";
  Site other_script = kSite;
  other_script.script = "/gallery/index.cgi";
  const struct {
    const char* what;
    Env env;
    std::string body;
    bool same;
  } variants[] = {
      {"asked again", base, body, true},
      {"another field", Request("/page", "x=2&p=1", kSite), body, true},
      {"the field's name in capitals", Request("/page", "P=1", kSite), body, true},
      {"other request headers", With(base, {{"HTTP_ACCEPT", "text/html"},
                                            {"HTTP_USER_AGENT", "test"},
                                            {"HTTP_IF_MODIFIED_SINCE", "yesterday"}}),
       body, true},
      {"HTTPS sent as a header", With(base, {{"HTTP_HTTPS", "on"}}), body, true},
      {"HEAD", With(base, {{"REQUEST_METHOD", "HEAD"}}), body, true},
      {"another page", Request("/page", "p=2", kSite), ListBody(kListed, 2), false},
      {"another PATH_INFO, the same page", Request("/list", "", kSite), body, true},
      {"HTTPS=on", Request("/page", "p=1", https), ListBody(kListed, 1, https), false},
      {"REQUEST_SCHEME=https",
       With(Request("/page", "p=1", kSite), {{"REQUEST_SCHEME", "https"}}),
       ListBody(kListed, 1, https), false},
      {"another host", Request("/page", "p=1", other_host), ListBody(kListed, 1, other_host),
       false},
      {"another script name", Request("/page", "p=1", other_script),
       ListBody(kListed, 1, other_script), false},
  };
  // The tag is the page's: the same bytes give the same tag, whatever the
  // request that asked for them, and other bytes another one.
  std::map<std::string, std::string> tag_of_body = {{body, tag}};
  std::set<std::string> tags = {tag};
  std::string page_2_tag;
  for (const auto& variant : variants) {
    SCOPED_TRACE(variant.what);
    const std::string variant_tag = ValidatedTag(cgi_, variant.env, variant.body, kListSources);
    EXPECT_EQ(variant.same, variant.body == body);
    const auto [known, added] = tag_of_body.emplace(variant.body, variant_tag);
    EXPECT_EQ(variant_tag, known->second);
    tags.insert(variant_tag);
    if (variant.env.at("QUERY_STRING") == "p=2") page_2_tag = variant_tag;
  }
  EXPECT_EQ(tags.size(), tag_of_body.size()) << "pages that differ have tags that differ";

  // Conditional requests for the base page.
  const int64_t modified = NewestNs(dir(), kListSources) / 1'000'000'000;
  const int64_t now = WallClockNs() / 1'000'000'000;
  const std::string last_modified = FixedDate(modified);
  std::string lower_tag = tag;
  for (char& c : lower_tag) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const struct {
    const char* what;
    const char* method;
    std::optional<std::string> if_none_match;
    std::optional<std::string> if_modified_since;
    bool not_modified;
  } conditionals[] = {
      {"the tag", "GET", tag, {}, true},
      {"the tag, HEAD", "HEAD", tag, {}, true},
      {"any tag", "GET", "*", {}, true},
      {"the tag, weak", "GET", "W/" + tag, {}, true},
      {"the tag in a list", "GET", "\"x\", " + tag + ", \"y\"", {}, true},
      {"the tag, weak, in a list", "GET", "\"x\",W/" + tag, {}, true},
      {"another page's tag", "GET", page_2_tag, {}, false},
      {"the tag in lower case", "GET", lower_tag, {}, false},
      {"the tag unquoted", "GET", tag.substr(1, 32), {}, false},
      {"other tags", "GET", "\"x\", W/\"y\"", {}, false},
      {"the date", "GET", {}, last_modified, true},
      {"the date, HEAD", "HEAD", {}, last_modified, true},
      {"a second later", "GET", {}, FixedDate(modified + 1), true},
      {"the clock's second", "GET", {}, FixedDate(now), true},
      // Later than the clock: no date the server gave, and ignored.
      {"a day later, past the clock", "GET", {}, FixedDate(modified + 86400), false},
      {"past the clock, HEAD", "HEAD", {}, FixedDate(now + 60), false},
      {"the end of time", "GET", {}, "Fri, 31 Dec 9999 23:59:59 GMT", false},
      {"past the clock, with the tag", "GET", tag, FixedDate(now + 60), true},
      {"a second earlier", "GET", {}, FixedDate(modified - 1), false},
      {"the date, long form", "GET", {}, Rfc850Date(modified), true},
      {"the date, asctime form", "GET", {}, AsctimeDate(modified), true},
      {"a second earlier, asctime form", "GET", {}, AsctimeDate(modified - 1), false},
      {"no date", "GET", {}, "yesterday", false},
      {"the date with spaces around", "GET", {}, " " + last_modified + " ", false},
      {"an empty tag list is none", "GET", "", last_modified, true},
      {"another tag and the date", "GET", "\"x\"", last_modified, false},
      {"the tag and an earlier date", "GET", tag, FixedDate(modified - 1), true},
  };
  const std::string not_modified =
      Header("304 Not Modified", Validators(tag, last_modified), 0);
  const std::string modified_page =
      Header("200 OK", Validators(tag, last_modified), body.size()) + body;
  for (const auto& c : conditionals) {
    SCOPED_TRACE(c.what);
    Env env = With(base, {{"REQUEST_METHOD", c.method}});
    if (c.if_none_match) env["HTTP_IF_NONE_MATCH"] = *c.if_none_match;
    if (c.if_modified_since) env["HTTP_IF_MODIFIED_SINCE"] = *c.if_modified_since;
    EXPECT_EQ(Run(env), c.not_modified ? not_modified : modified_page);
  }

  // Only a GET or HEAD asks for the page a cache keeps: any other method's
  // answer is the page with no-store and no validators, never a 304.
  const std::string no_store = Header("200 OK", {"Cache-Control: no-store"}, body.size()) + body;
  for (const char* method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
    SCOPED_TRACE(method);
    const Env env = With(base, {{"REQUEST_METHOD", method}});
    EXPECT_EQ(Run(env), no_store);
    EXPECT_EQ(Run(With(env, {{"HTTP_IF_NONE_MATCH", tag}})), no_store);
    EXPECT_EQ(Run(With(env, {{"HTTP_IF_NONE_MATCH", "*"}})), no_store);
    EXPECT_EQ(Run(With(env, {{"HTTP_IF_MODIFIED_SINCE", last_modified}})), no_store);
  }

  // A picture page, from its own sources.
  const Env picture = Request("/a.jpg", "p=1", kSite);
  const std::string picture_body = PictureBody("/a.jpg", 1, "cap\r\n");
  const std::vector<std::string> picture_sources = PictureSources("a.jpg", "a.html");
  const std::string picture_tag = ValidatedTag(cgi_, picture, picture_body, picture_sources);
  EXPECT_NE(picture_tag, tag);
  const std::string picture_modified = LastModified(dir(), picture_sources);
  for (const Env& env : {With(picture, {{"HTTP_IF_NONE_MATCH", picture_tag}}),
                         With(picture, {{"HTTP_IF_MODIFIED_SINCE", picture_modified}})}) {
    EXPECT_EQ(Run(env), Header("304 Not Modified", Validators(picture_tag, picture_modified), 0));
  }
  EXPECT_EQ(Run(With(picture, {{"HTTP_IF_NONE_MATCH", tag}})),
            Header("200 OK", Validators(picture_tag, picture_modified), picture_body.size()) +
                picture_body);

  // Without SERVER_PROTOCOL only the body goes out, whatever matches.
  EXPECT_EQ(Run(Without(With(base, {{"HTTP_IF_NONE_MATCH", tag}}), "SERVER_PROTOCOL")), body);
  EXPECT_EQ(Run(Without(With(picture, {{"HTTP_IF_NONE_MATCH", "*"}}), "SERVER_PROTOCOL")),
            picture_body);

  // PATH_INFO, SCRIPT_NAME or QUERY_STRING taken from a header the client
  // sent: private, no-store, no validators, never a 304. A variable the
  // server set wins over its header, and then the page is as usual.
  const Env any_tag = With(base, {{"HTTP_IF_NONE_MATCH", "*"}});
  const struct {
    const char* what;
    Env env;
    std::string body;
  } from_client[] = {
      {"PATH_INFO unset", With(Without(any_tag, "PATH_INFO"), {{"HTTP_PATH_INFO", "/page"}}),
       body},
      {"PATH_INFO empty", With(any_tag, {{"PATH_INFO", ""}, {"HTTP_PATH_INFO", "/page"}}), body},
      {"SCRIPT_NAME unset",
       With(Without(any_tag, "SCRIPT_NAME"), {{"HTTP_SCRIPT_NAME", kSite.script}}), body},
      {"SCRIPT_NAME empty",
       With(any_tag, {{"SCRIPT_NAME", ""}, {"HTTP_SCRIPT_NAME", kSite.script}}), body},
      {"QUERY_STRING unset",
       With(Without(any_tag, "QUERY_STRING"), {{"HTTP_QUERY_STRING", "p=2"}}),
       ListBody(kListed, 2)},
      {"QUERY_STRING empty", With(any_tag, {{"QUERY_STRING", ""}, {"HTTP_QUERY_STRING", "p=2"}}),
       ListBody(kListed, 2)},
  };
  for (const auto& c : from_client) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Run(c.env),
              Header("200 OK", {"Cache-Control: private, no-store"}, c.body.size()) + c.body);
  }
  EXPECT_EQ(Run(With(base, {{"HTTP_PATH_INFO", "/a.jpg"},
                            {"HTTP_SCRIPT_NAME", "/elsewhere"},
                            {"HTTP_QUERY_STRING", "p=2"},
                            {"HTTP_IF_NONE_MATCH", tag}})),
            not_modified);
}

// Each source changed gives the page another tag, or the same page a later
// Last-Modified, and right after the change the page says no-cache; a file
// that is no source changes nothing, and a source dated ahead keeps the
// page at no-cache. The kinds of change are the ones a FastCGI worker's
// kept answers are tested against too (tests/support/site_changes.h), each
// in a site of its own, so that the racy window is waited out twice for all
// of them: once after writing the sites, once after the changes.
TEST(HttpCaching, EverySourceChangeGivesAnotherTag) {
  std::vector<Listed> with_d = kListed;
  with_d.push_back({"d.jpg"});
  std::vector<Listed> with_b_thumbnail = kListed;
  with_b_thumbnail[1].thumbnail = true;
  const std::vector<std::string> b_sources_before = {
      "gallery.cgi", "gallery.ini", "picturetemplate.html", "pics/b.gif", "pics/b.html", "pics"};
  const std::vector<std::string> missing_sources = {
      "gallery.cgi",   "gallery.ini",         "picturetemplate.html", "pics/sub/x.jpg",
      "pics/sub/x.html", "pics/sub"};
  // The album site's list page: the covers of pics/2024 and pics/2025.
  const std::vector<std::string> album_sources = {
      "gallery.cgi",    "gallery.ini",         "listtemplate.html", "pics",
      "pics/thumbnails", "pics/2024",          "pics/2024/thumbnails",
      "pics/2025",      "pics/2025/thumbnails"};
  const std::string albums_before =
      AlbumFigure(kSite, "2024", "b.jpg") + AlbumFigure(kSite, "2025", "c.jpg");
  const std::string albums_after =
      AlbumFigure(kSite, "2024", "a.jpg") + AlbumFigure(kSite, "2025", "c.jpg");

  std::vector<std::string> link_sources = kListSources;
  link_sources.push_back("pics/0link.jpg");

  // With Thumbnails=make every picture of the page counts, the 2x folder
  // as the thumbnails folder does; b.gif's 2x thumbnail stays kept.
  std::vector<std::string> made_sources = kListSources;
  for (const char* source : {"pics/thumbnails/2x", "pics/a.jpg", "pics/b.gif"}) {
    made_sources.push_back(source);
  }
  const auto made_figures = [](TwoX a_2x) {
    return "<body>" + Figure(kSite, {"a.jpg", true, false, a_2x}, 1) +
           Figure(kSite, {"b.gif", true, false, TwoX::kFile}, 1) + "</body>";
  };

  enum Kind {
    kSource,
    kNoSource,
    kFuture,
  };
  struct Expected {
    std::vector<std::string> sources_before;
    std::vector<std::string> sources_after;
    std::string body_before;
    std::string body_after;
    Kind kind = kSource;
  };
  std::vector<std::string> taken_sources = kTimedSources;
  taken_sources.push_back("pics/thumbnails/.taken");
  const std::string list = ListBody(kListed, 1);
  const std::string a_page = PictureBody("/a.jpg", 1, "cap\r\n");
  const std::vector<std::string> a_sources = PictureSources("a.jpg", "a.html");
  const std::map<std::string, Expected> expected = {
      {"a picture added before the others",
       {kListSources, kListSources, list,
        ListBody({{"0.jpg"}, {"a.jpg", true}, {"b.gif"}, {"c.JPG"}}, 1)}},
      {"a picture added after the others",
       {kListSources, kListSources, list, ListBody(with_d, 1)}},
      {"a picture removed",
       {kListSources, kListSources, list, ListBody({{"a.jpg", true}, {"c.JPG"}}, 1)}},
      {"a picture renamed",
       {kListSources, kListSources, ListBody(kListed, 2),
        ListBody({{"0.JPG"}, {"a.jpg", true}, {"b.gif"}}, 2)}},
      {"a thumbnail added",
       {kListSources, kListSources, list, ListBody(with_b_thumbnail, 1)}},
      {"a thumbnails folder made",
       {kListSources, kListSources, ListBody({{"a.jpg"}, {"b.gif"}, {"c.JPG"}}, 1), list}},
      // Newest first, then a.jpg last. Its modification time went back,
      // but the list changed: its change time moves Last-Modified on.
      {"a picture dated back in a time order",
       {kTimedSources, kTimedSources, list,
        ListBody({{"b.gif"}, {"c.JPG"}, {"a.jpg", true}}, 1)}},
      {"a picture's permissions changed in a time order, with validators",
       {kTimedSources, kTimedSources, list, list}},
      // The index moves Last-Modified on: no other source changed.
      {"the index of dates taken rewritten in Order=taken",
       {taken_sources, taken_sources, list,
        ListBody({{"c.JPG"}, {"a.jpg", true}, {"b.gif"}}, 1)}},
      {"the template rewritten",
       {kListSources, kListSources, list, ListBody(kListed, 1, kSite, "<main>", "</main>")}},
      {"the template rewritten with its times kept",
       {kListSources, kListSources, list, ListBody(kListed, 1, kSite, "<BODY>", "</BODY>")}},
      {"the settings changed",
       {kListSources, kListSources, list,
        "<body>" + Banner() + ListTable(kSite, kListed, 1, 1, 1) + "</body>"}},
      {"the settings rewritten to the same page", {kListSources, kListSources, list, list}},
      {"the program touched", {a_sources, a_sources, a_page, a_page}},
      {"the caption rewritten",
       {a_sources, a_sources, a_page, PictureBody("/a.jpg", 1, "new\r\n")}},
      {"the caption rewritten with its times kept",
       {a_sources, a_sources, a_page, PictureBody("/a.jpg", 1, "CAP\r\n")}},
      {"a caption added",
       {b_sources_before, PictureSources("b.gif", "b.html"), PictureBody("/b.gif", 1, ""),
        PictureBody("/b.gif", 1, "b\r\n")}},
      {"the picture rewritten", {a_sources, a_sources, a_page, a_page}},
      {"the picture removed",
       {a_sources,
        {"gallery.cgi", "gallery.ini", "picturetemplate.html", "pics/a.jpg", "pics/a.html",
         "pics"},
        a_page, PictureBody("/a.jpg", 1, "cap\r\n", false)}},
      {"the picture dated an hour ahead", {a_sources, a_sources, a_page, a_page, kFuture}},
      // The picture template shows no neighbour; the folder is a source.
      {"a neighbour added",
       {b_sources_before, b_sources_before, PictureBody("/b.gif", 1, ""),
        PictureBody("/b.gif", 1, "")}},
      {"a missing picture made in a folder that is there",
       {missing_sources, missing_sources, PictureBody("/sub/x.jpg", 1, "", false),
        PictureBody("/sub/x.jpg", 1, "")}},
      {"a missing picture made, and its folder",
       {{"gallery.cgi", "gallery.ini", "picturetemplate.html", "pics/sub/x.jpg",
         "pics/sub/x.html", "pics/sub", "pics"},
        missing_sources, PictureBody("/sub/x.jpg", 1, "", false),
        PictureBody("/sub/x.jpg", 1, "")}},
      {"a folder made on the way to a missing picture",
       {{"gallery.cgi", "gallery.ini", "picturetemplate.html", "pics/sub/deeper/x.jpg",
         "pics/sub/deeper/x.html", "pics/sub/deeper", "pics/sub"},
        {"gallery.cgi", "gallery.ini", "picturetemplate.html", "pics/sub/deeper/x.jpg",
         "pics/sub/deeper/x.html", "pics/sub/deeper"},
        PictureBody("/sub/deeper/x.jpg", 1, "", false),
        PictureBody("/sub/deeper/x.jpg", 1, "", false)}},
      // The page reads no picture; the folder decides only its log line.
      {"the picture folder removed under a picture page of no name",
       {{"gallery.cgi", "gallery.ini", "picturetemplate.html"},
        {"gallery.cgi", "gallery.ini", "picturetemplate.html"}, PictureBody("", 0, "", false),
        PictureBody("", 0, "", false), kNoSource}},
      {"a picture added to an album shown beside the pictures",
       {{"gallery.cgi", "gallery.ini", "listtemplate.html", "pics", "pics/thumbnails",
         "pics/2024", "pics/2024/thumbnails"},
        {"gallery.cgi", "gallery.ini", "listtemplate.html", "pics", "pics/thumbnails",
         "pics/2024", "pics/2024/thumbnails"},
        ListBody(kListed, 1, kSite, "<body>" + AlbumFigure(kSite, "2024", "b.jpg") + "|"),
        ListBody(kListed, 1, kSite, "<body>" + AlbumFigure(kSite, "2024", "0.jpg") + "|")}},
      {"a picture added to one of two albums",
       {album_sources, album_sources, "<body>" + albums_before + "</body>",
        "<body>" + albums_after + "</body>"}},
      // Now an album, which the list template does not show. A link's
      // target counts with its own times (stat follows the link).
      {"a linked picture's target becomes a folder",
       {link_sources, link_sources,
        ListBody({{"0link.jpg"}, {"a.jpg", true}, {"b.gif"}, {"c.JPG"}}, 1),
        ListBody(kListed, 1)}},
      {"a link to nowhere on a missing picture's way comes to lead to a folder, with "
       "validators",
       {{"gallery.cgi", "gallery.ini", "picturetemplate.html", "pics"},
        {"gallery.cgi", "gallery.ini", "picturetemplate.html", "pics/link"},
        PictureBody("/link/sub/x.jpg", 1, "", false),
        PictureBody("/link/sub/x.jpg", 1, "", false)}},
      {"with Thumbnails=make, a picture rewritten in place after its 2x thumbnail",
       {made_sources, made_sources, made_figures(TwoX::kFile),
        made_figures(TwoX::kAction)}},
      {"with Thumbnails=make, a 2x thumbnail removed",
       {made_sources, made_sources, made_figures(TwoX::kFile),
        made_figures(TwoX::kAction)}},
      {"files that are no source of the page", {kListSources, kListSources, list, list, kNoSource}},
  };
  const std::vector<Expected> expectations = InTableOrder(expected);
  ASSERT_EQ(expectations.size(), SiteChanges().size());
  const std::vector<SiteChange>& changes = SiteChanges();

  // The small site of WriteSite, but a case needing pics/sub makes it.
  SitePerChange sites(kCacheLine, [](const TempDir& dir, std::string_view first_lines) {
    WriteSmallSite(dir, kListTemplate, kPictureTemplate, kSite, first_lines);
  });
  sites.MakeAll();
  WaitOutRacyWindow(sites.dirs());

  std::vector<std::string> tags_before, modified_before;
  for (size_t i = 0; i < changes.size(); ++i) {
    const SiteChange& c = changes[i];
    const Expected& e = expectations[i];
    SCOPED_TRACE(std::string("before: ") + c.name);
    tags_before.push_back(ValidatedTag(sites[i], Request(c.path_info, c.query, kSite),
                                       e.body_before, e.sources_before));
    modified_before.push_back(LastModified(sites[i].dir(), e.sources_before));
  }

  sites.ApplyAll();
  for (size_t i = 0; i < changes.size(); ++i) {
    const SiteChange& c = changes[i];
    const Expected& e = expectations[i];
    SCOPED_TRACE(std::string("right after: ") + c.name);
    const std::string answer = sites[i].Answer(Request(c.path_info, c.query, kSite));
    const std::string no_cache =
        Header("200 OK", {"Cache-Control: no-cache"}, e.body_after.size()) + e.body_after;
    if (e.kind == kNoSource) {
      // Nothing the page is built from is young.
      EXPECT_EQ(answer, Header("200 OK", Validators(tags_before[i], modified_before[i]),
                               e.body_after.size()) +
                            e.body_after);
    } else if (WallClockNs() < NewestNs(sites[i].dir(), e.sources_after) + kRacyWindowNs) {
      EXPECT_EQ(answer, no_cache);
    }
  }

  WaitOutRacyWindow(sites.dirs());
  for (size_t i = 0; i < changes.size(); ++i) {
    const SiteChange& c = changes[i];
    const Expected& e = expectations[i];
    SCOPED_TRACE(std::string("after: ") + c.name);
    const Env env = Request(c.path_info, c.query, kSite);
    if (e.kind == kFuture) {
      EXPECT_EQ(sites[i].Answer(env),
                Header("200 OK", {"Cache-Control: no-cache"}, e.body_after.size()) +
                    e.body_after);
      continue;
    }
    const std::string tag = ValidatedTag(sites[i], env, e.body_after, e.sources_after);
    const std::string modified = LastModified(sites[i].dir(), e.sources_after);
    if (e.kind == kNoSource) {
      EXPECT_EQ(tag, tags_before[i]);
      EXPECT_EQ(modified, modified_before[i]);
    } else if (e.body_after == e.body_before) {
      // The same page from a newer source: the same tag, and a client
      // holding it is told the page has not changed; one holding only the
      // old date is sent the page.
      EXPECT_EQ(tag, tags_before[i]);
      EXPECT_NE(modified, modified_before[i]);
      EXPECT_EQ(sites[i].Answer(With(env, {{"HTTP_IF_NONE_MATCH", tags_before[i]}})),
                Header("304 Not Modified", Validators(tag, modified), 0));
      EXPECT_EQ(sites[i].Answer(With(env, {{"HTTP_IF_MODIFIED_SINCE", modified_before[i]}})),
                Header("200 OK", Validators(tag, modified), e.body_after.size()) +
                    e.body_after);
    } else {
      EXPECT_NE(tag, tags_before[i]);
      // The change came after the window was waited out: its time is the
      // newest by more than a second.
      EXPECT_NE(modified, modified_before[i]);
      // A client holding the old tag or date gets the new page.
      EXPECT_EQ(sites[i].Answer(With(env, {{"HTTP_IF_NONE_MATCH", tags_before[i]}})),
                Header("200 OK", Validators(tag, modified), e.body_after.size()) +
                    e.body_after);
      EXPECT_EQ(sites[i].Answer(With(env, {{"HTTP_IF_MODIFIED_SINCE", modified_before[i]}})),
                Header("200 OK", Validators(tag, modified), e.body_after.size()) +
                    e.body_after);
    }
  }
}

// Points the link `path` at `target` as a release tool switches one: a new
// link beside it, renamed over it in one step.
void SwitchLink(const std::string& path, const std::string& target) {
  const std::string beside = path + ".new";
  fs::create_symlink(target, beside);
  fs::rename(beside, path);
}

// The Last-Modified of a page built from `paths` with the link `link` on
// their way: the link's own times count too.
std::string LastModifiedWithLink(const TempDir& dir, const std::vector<std::string>& paths,
                                 const std::string& link) {
  struct stat info;
  EXPECT_EQ(::lstat(dir.Path(link).c_str(), &info), 0) << link;
  const int64_t newest =
      std::max({NewestNs(dir, paths), TimeNs(info.st_mtim), TimeNs(info.st_ctim)});
  return FixedDate(newest / 1'000'000'000);
}

// A link switched to another target (a release rolled back: "current"
// pointed at an older copy) changes the page, though everything read
// through it may be older than the page's Last-Modified: the link's own
// time moves it on, so that a client holding only the date (curl -z,
// wget -N, crawlers) is sent the new page. Each case makes a "new" and an
// "old" copy of what the link leads to, and points the link at the new one.
TEST(HttpCaching, ASwitchedLinkMovesLastModifiedOn) {
  struct Case {
    const char* what;
    std::string path_info;
    std::string query;
    std::function<void(const TempDir&)> prepare;
    std::string link;        // in the fixture folder
    std::string old_target;  // what it is switched to
    std::string body_before;
    std::string body_after;
    std::vector<std::string> sources;  // read through the link
  };
  const std::vector<std::string> on_the_way_sources = {
      "gallery.cgi", "gallery.ini", "listtemplate.html", "current/pics",
      "current/pics/thumbnails"};
  const Case cases[] = {
      {"the picture folder itself", "/list", "",
       [](const TempDir& d) {
         fs::rename(d.Path("pics"), d.Path("new"));
         d.Write("old/b.gif", "picture");
         fs::create_symlink("new", d.Path("pics"));
       },
       "pics", "old", ListBody(kListed, 1), ListBody({{"b.gif"}}, 1), kListSources},
      {"a link on the picture folder's way", "/list", "",
       [](const TempDir& d) {
         WriteSettings(d, 2, 2, kSite,
                       "CacheSeconds=60\nPicFilePath=" + d.Path("current/pics") + "\n");
         d.MakeDir("releases/new");
         fs::rename(d.Path("pics"), d.Path("releases/new/pics"));
         d.Write("releases/old/pics/b.gif", "picture");
         fs::create_symlink("releases/new", d.Path("current"));
       },
       "current", "releases/old", ListBody(kListed, 1), ListBody({{"b.gif"}}, 1),
       on_the_way_sources},
      {"an album", "/list/2024", "",
       [](const TempDir& d) {
         WriteSettings(d, 2, 2, kSite, "CacheSeconds=60\nAlbums=1\n");
         d.Write("listtemplate.html", "<body><#count></body>");
         d.Write("albums/new/a.jpg", "picture");
         d.Write("albums/new/b.jpg", "picture");
         d.Write("albums/old/a.jpg", "picture");
         fs::create_symlink("../albums/new", d.Path("pics/2024"));
       },
       "pics/2024", "../albums/old", "<body>2</body>", "<body>1</body>",
       {"gallery.cgi", "gallery.ini", "listtemplate.html", "pics/2024", "pics/2024/thumbnails"}},
      {"a caption", "/a.jpg", "p=1",
       [](const TempDir& d) {
         d.Write("captions/new.html", "new");
         d.Write("captions/old.html", "old");
         fs::remove(d.Path("pics/a.html"));
         fs::create_symlink("../captions/new.html", d.Path("pics/a.html"));
       },
       "pics/a.html", "../captions/old.html", PictureBody("/a.jpg", 1, "new\r\n"),
       PictureBody("/a.jpg", 1, "old\r\n"), PictureSources("a.jpg", "a.html")},
      {"the settings file", "/list", "",
       [](const TempDir& d) {
         fs::rename(d.Path("gallery.ini"), d.Path("new.ini"));
         WriteSettings(d, 1, 2, kSite, kCacheLine);
         fs::rename(d.Path("gallery.ini"), d.Path("old.ini"));
         fs::create_symlink("new.ini", d.Path("gallery.ini"));
       },
       "gallery.ini", "old.ini", ListBody(kListed, 1),
       "<body>" + Banner() + ListTable(kSite, kListed, 1, 2, 1) + "</body>", kListSources},
  };
  FixturePerCase sites;
  for (const Case& c : cases) {
    const TempDir& dir = sites.Add().dir();
    WriteSite(dir, kCacheLine);
    c.prepare(dir);
  }
  WaitOutRacyWindow(sites.dirs());
  std::vector<std::string> tags_before, modified_before;
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string("before: ") + c.what);
    const std::string answer = sites[i].Answer(Request(c.path_info, c.query, kSite));
    tags_before.push_back(TagIn(answer));
    modified_before.push_back(LastModifiedWithLink(sites[i].dir(), c.sources, c.link));
    EXPECT_EQ(answer, Header("200 OK", Validators(tags_before[i], modified_before[i]),
                             c.body_before.size()) +
                          c.body_before);
  }

  for (size_t i = 0; i < std::size(cases); ++i) {
    SwitchLink(sites[i].dir().Path(cases[i].link), cases[i].old_target);
  }
  WaitOutRacyWindow(sites.dirs());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(std::string("after: ") + c.what);
    const Env env = Request(c.path_info, c.query, kSite);
    const std::string answer =
        sites[i].Answer(With(env, {{"HTTP_IF_MODIFIED_SINCE", modified_before[i]}}));
    const std::string tag = TagIn(answer);
    EXPECT_NE(tag, tags_before[i]);
    const std::string modified = LastModifiedWithLink(sites[i].dir(), c.sources, c.link);
    EXPECT_EQ(answer,
              Header("200 OK", Validators(tag, modified), c.body_after.size()) + c.body_after);
    EXPECT_EQ(sites[i].Answer(With(env, {{"HTTP_IF_MODIFIED_SINCE", modified}})),
              Header("304 Not Modified", Validators(tag, modified), 0));
  }
}

// A folder that is there but cannot be read (out of descriptors, no
// permission) shows as empty, as it always has, but that is no page of the
// site: no-store and no validators, so never a 304, and one line in the log
// with the system's reason, however many folders fail. Without
// CacheSeconds the answer's bytes are today's.
struct UnreadFolderCase {
  const char* what;
  std::string first_lines;
  std::function<void(CgiFixture&)> spoil;
  std::string path_info;
  std::string body;
  std::string header;  // the Cache-Control line, or none
  std::string failed;  // the folder the log names, in the fixture folder
  std::string line;    // what the log says of it: "listed" or "used"
  std::string reason;
};

// Makes a site per case (the three pictures, and the albums 2024 and 2025
// of a picture each, shown by a list template of <#albums> with Albums=1,
// and a picture template of <#picture> and <#index>), spoils it, and asks
// for its page, with and without validators.
void ExpectNoStoreAndOneLogLine(const std::vector<UnreadFolderCase>& cases) {
  FixturePerCase sites;
  for (const UnreadFolderCase& c : cases) {
    CgiFixture& site = sites.Add();
    WriteSite(site.dir(), c.first_lines);
    fs::remove(site.dir().Path("pics/sub"));
    site.dir().Write("pics/2024/a.jpg", "picture");
    site.dir().Write("pics/2025/b.jpg", "picture");
    if (c.first_lines.find("Albums=1") != std::string::npos) {
      site.dir().Write("listtemplate.html", "<body><#albums></body>");
    }
    site.dir().Write("picturetemplate.html", "<#picture>|<#index>");
    c.spoil(site);
  }
  WaitOutRacyWindow(sites.dirs());
  for (size_t i = 0; i < cases.size(); ++i) {
    const UnreadFolderCase& c = cases[i];
    SCOPED_TRACE(c.what);
    const Env plain = Request(c.path_info, "", kSite);
    const std::string now = FixedDate(WallClockNs() / 1'000'000'000);
    for (const Env& env : {plain, With(plain, {{"HTTP_IF_NONE_MATCH", "*"}}),
                           With(plain, {{"HTTP_IF_MODIFIED_SINCE", now}})}) {
      const BoundedResult result = sites[i].Run(env);
      EXPECT_EQ(result.exit_status, 0);
      EXPECT_EQ(result.output,
                c.header.empty() ? OkPage(c.body)
                                 : Header("200 OK", {c.header}, c.body.size()) + c.body);
      EXPECT_EQ(result.errors, "gallery.cgi: picture folder " + sites[i].dir().Path(c.failed) +
                                   " cannot be " + c.line + ": " + c.reason + "\n");
    }
  }
}

// A sanitizer build's UBSan opens a pipe to look at each new type it
// checks, and takes it for a broken object when no descriptor is left.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(undefined_behavior_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = false;
#endif
#else
constexpr bool kSanitized = false;
#endif

TEST(HttpCaching, AFolderOpenedWithNoDescriptorLeftGivesNoStoreAndOneLogLine) {
  if (kSanitized) GTEST_SKIP() << "UBSan needs descriptors of its own to check types";
  const auto out_of_descriptors = [](CgiFixture& site) {
    // The standard three and the template, which is read as the page is
    // made: no descriptor is left for the folder.
    site.LimitDescriptors(4);
  };
  const std::string empty = ListBody({}, 1);
  const std::string no_store = "Cache-Control: no-store";
  const std::string reason = "Too many open files";
  ExpectNoStoreAndOneLogLine({
      {"with CacheSeconds", kCacheLine, out_of_descriptors, "/list", empty, no_store, "pics",
       "listed", reason},
      {"newest first", "CacheSeconds=60\nOrder=newest\n", out_of_descriptors, "/list", empty,
       no_store, "pics", "listed", reason},
      {"without CacheSeconds", "", out_of_descriptors, "/list", empty, "", "pics", "listed",
       reason},
      // The picture is there; its place in the list cannot be told.
      {"a picture page", kCacheLine, out_of_descriptors, "/a.jpg",
       Banner() + PictureElement(kSite, "/a.jpg") + "|", no_store, "pics", "used", reason},
  });
}

TEST(HttpCaching, AFolderNobodyMayReadGivesNoStoreAndOneLogLine) {
  const auto unreadable = [](const std::vector<std::string>& folders) {
    return [folders](CgiFixture& site) {
      site.RunWithoutRootPrivileges();
      for (const std::string& folder : folders) {
        ASSERT_EQ(::chmod(site.dir().Path(folder).c_str(), 0), 0);
      }
    };
  };
  const std::string no_store = "Cache-Control: no-store";
  const std::string reason = "Permission denied";
  ExpectNoStoreAndOneLogLine({
      {"the picture folder", kCacheLine, unreadable({"pics"}), "/list", ListBody({}, 1),
       no_store, "pics", "listed", reason},
      {"the picture folder, a picture page", kCacheLine, unreadable({"pics"}), "/a.jpg",
       Banner() + kInvalidPicture + "|", no_store, "pics", "used", reason},
      {"two albums", "CacheSeconds=60\nAlbums=1\n", unreadable({"pics/2024", "pics/2025"}),
       "/list",
       "<body>" + AlbumFigure(kSite, "2024", "") + AlbumFigure(kSite, "2025", "") + "</body>",
       no_store, "pics/2024", "listed", reason},
  });
}

}  // namespace
}  // namespace gallery::testing
