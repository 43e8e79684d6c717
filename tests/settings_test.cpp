/*
 * Tests how settings text becomes the values the gallery uses, from the parsing rules up to the
 * command that prints them. Load puts a settings file in a temporary folder, constructs a TwmVelmo
 * from a program path in that folder and copies its settings out, so the loader cases go through
 * the real constructor. Other tests hand text straight to ReadSettings and compare fields, or the
 * text that the entries of kSettings write. The command tests run the program through CgiFixture
 * and compare output, errors and exit status, with DefaultsWith building the NUL-ended records
 * they expect.
 */
#include "gallery/settings.h"

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <vector>

#include "gallery/Zorvane_main.h"
#include "runtime/errors.h"
#include "runtime/text_rules.h"
#include "tests/support/cgi_fixture.h"
#include "tests/support/expect_failure.h"
#include "tests/support/site.h"

namespace gallery {
namespace {

using std::string_literals::operator""s;

// A plain copy of the module's settings, so that one comparison covers them all and a case can be
// written as a braced list. The field order matters: Load, kDefaults and the cases fill it by
// position.
struct Settings {
  int32_t PicsRow, SmallX, SmallY, MainX, MainY, ImagesPage;
  std::string PicURLPath, PicFilePath;
  bool operator==(const Settings&) const = default;
};

// Lets a failed comparison print the values by name. It stands in the namespace of Settings so
// that the test library finds it, and the quotes around the paths make a leading blank visible.
std::ostream& operator<<(std::ostream& out, const Settings& s) {
  return out << "PicsRow=" << s.PicsRow << " SmallX=" << s.SmallX
             << " SmallY=" << s.SmallY << " MainX=" << s.MainX
             << " MainY=" << s.MainY << " ImagesPage=" << s.ImagesPage
             << " PicURLPath='" << s.PicURLPath << "' PicFilePath='"
             << s.PicFilePath << "'";
}

// Reads the text by the path a request takes: only gallery.ini is written, since the program path
// serves just to find it. The module reads the file while it is constructed, and the folder lives
// until the values are copied out.
Settings Load(const std::string& file_text) {
  testing::TempDir dir;
  dir.Write("gallery.ini", file_text);
  TwmVelmo module(dir.Path("gallery.cgi"));
  EXPECT_EQ(module.AppPath, dir.path() + "/");
  return {module.PicsRow, module.SmallX,     module.SmallY,
          module.MainX,   module.MainY,      module.ImagesPage,
          module.PicURLPath, module.PicFilePath};
}

// What a file without settings gives: 1 for the row and the four sizes, 0 for ImagesPage and empty
// paths. The cases that expect kDefaults state that a line had no effect.
const Settings kDefaults = {1, 1, 1, 1, 1, 0, "", ""};

// Starts from the defaults and applies the change, so a case names only the fields its file sets
// and also proves that the others stayed untouched.
Settings With(std::function<void(Settings&)> change) {
  Settings s = kDefaults;
  change(s);
  return s;
}

struct SettingsCase {
  // A std::string, so that a case can hold a NUL byte through the s suffix. A plain literal would
  // end at that byte, and the loader would never meet it.
  std::string file;
  Settings expected;
};

// Key rules the cases pin: letter case is ignored, a blank before "=" spoils the key, and the
// first line of a key counts even if its value is bad, so "ImagesPage=abc" followed by
// "ImagesPage=5" stays 0. A lone carriage return ends a line, a byte-order mark hides the first
// key, and a NUL ends the text.
TEST(LoadSettings, ReadsEveryKeyByTheEntryAndNumberRules) {
  // Number rules: blanks may lead but not follow, and $40, x40 and 0x40 all give 64. A decimal
  // past INT32_MAX falls back to the default, while $FFFFFFFF is taken as 32 bits and gives -1.
  // Zero and negative numbers are kept as they are.
  const SettingsCase cases[] = {
      {"", kDefaults},
      {"PicURLPath=/pics\r\nPicFilePath=/srv/pics\r\nPicsRow=4\r\nSmallX=100\r\n"
       "SmallY=75\r\nMainX=640\r\nMainY=480\r\nImagesPage=20\r\n",
       {4, 100, 75, 640, 480, 20, "/pics", "/srv/pics"}},
      {"picsrow=3", With([](Settings& s) { s.PicsRow = 3; })},
      {"PicsRow =3", kDefaults},
      {"PicsRow= 3", With([](Settings& s) { s.PicsRow = 3; })},
      {"PicsRow=3 ", kDefaults},
      {"PicFilePath= /data/pictures",
       With([](Settings& s) { s.PicFilePath = " /data/pictures"; })},
      {"ImagesPage=abc\nImagesPage=5", kDefaults},
      {"ImagesPage=7\nImagesPage=5", With([](Settings& s) { s.ImagesPage = 7; })},
      {"ImagesPage=$3", With([](Settings& s) { s.ImagesPage = 3; })},
      {"SmallX=$40", With([](Settings& s) { s.SmallX = 64; })},
      {"SmallX=x40", With([](Settings& s) { s.SmallX = 64; })},
      {"SmallX=0x40", With([](Settings& s) { s.SmallX = 64; })},
      {"SmallX=-$40", kDefaults},
      {"MainX=2147483648", kDefaults},
      {"MainX=-2147483648", With([](Settings& s) { s.MainX = INT32_MIN; })},
      {"MainX=$FFFFFFFF", With([](Settings& s) { s.MainX = -1; })},
      {"PicsRow=0\nImagesPage=-3",
       With([](Settings& s) { s.PicsRow = 0; s.ImagesPage = -3; })},
      {"[Settings]\nPicsRow=2\n;MainX=9",
       With([](Settings& s) { s.PicsRow = 2; })},
      {"PicsRow=2\rSmallX=3\rMainY=4",
       With([](Settings& s) { s.PicsRow = 2; s.SmallX = 3; s.MainY = 4; })},
      {"\xef\xbb\xbfPicsRow=2\nSmallX=3", With([](Settings& s) { s.SmallX = 3; })},
      {"PicsRow=2\0\nSmallX=3"s, With([](Settings& s) { s.PicsRow = 2; })},
      {"PicsRow=2\nSmallX=3\0"s, With([](Settings& s) { s.PicsRow = 2; s.SmallX = 3; })},
      {"PicURLPath=\nPicURLPath=/late", kDefaults},
      {"PicURLPath=/a=b c", With([](Settings& s) { s.PicURLPath = "/a=b c"; })},
      {"SmallY=\nMainY=  ", kDefaults},
  };
  for (const SettingsCase& c : cases) {
    EXPECT_EQ(Load(c.file), c.expected) << "settings file: " << c.file;
  }
}

// PreviewSize: a number of 1 or more, else none; with one, the folder of
// made previews is no album.
TEST(PreviewSize, IsANumberOfOneOrMoreAndKeepsItsFolderFromTheAlbums) {
  // Size 0 stands for no previews. A bad number, 0, -5 and a number with a blank after it all end
  // there, while $10 is read as 16.
  const struct {
    std::string_view text;
    int32_t size;
  } cases[] = {
      {"", 0},           {"PreviewSize=1600", 1600}, {"PreviewSize= 800", 800},
      {"PreviewSize=$10", 16}, {"PreviewSize=0", 0},  {"PreviewSize=-5", 0},
      {"PreviewSize=abc", 0},  {"PreviewSize=1600 ", 0},
  };
  for (const auto& c : cases) {
    SiteSettings read;
    ReadSettings(c.text, read);
    EXPECT_EQ(read.PreviewSize, c.size) << c.text;
    // The size drives the rule: with 1600 the name "previews" is refused as an album, with 0 it is
    // an album like any other.
    EXPECT_EQ(read.Rules().previews, c.size > 0) << c.text;
    EXPECT_EQ(IsAlbumName("previews", read.Rules().previews), c.size == 0) << c.text;
  }
}

// The folder is empty, so the constructor throws. The message holds the whole path of gallery.ini,
// which must therefore be worked out before the file is opened.
TEST(LoadSettings, AMissingFileFailsWithAppPathAlreadySet) {
  testing::TempDir dir;
  EXPECT_TRUE(testing::FailsWith(kEFOpenError,
                                 "Cannot open file " + dir.Path("gallery.ini"),
                                 [&] { TwmVelmo module(dir.Path("gallery.cgi")); }));
}

// No template is written here, yet construction succeeds: the module sets the two paths without
// needing the files to exist.
TEST(LoadSettings, PointsTheProducersAtTheTemplatesBesideTheExecutable) {
  testing::TempDir dir;
  dir.Write("gallery.ini", "");
  TwmVelmo module(dir.Path("gallery.cgi"));
  EXPECT_EQ(module.PageProducerList.HTMLFile, dir.Path("listtemplate.html"));
  EXPECT_EQ(module.PageProducerPicture.HTMLFile,
            dir.Path("picturetemplate.html"));
}

// The settings name is the path with its last three characters replaced by "ini", whatever they
// are. So "/srv/gallery.pl" loses ".pl" and gives "/srv/galleryini", "/srv/gallery" loses "ery"
// and gives "/srv/gallini", and a path shorter than three characters leaves just "ini".
TEST(SettingsFile, NameAndFolderComeFromTheExecutablePath) {
  struct Case {
    const char* executable;
    const char* folder;
    const char* settings;
  } cases[] = {
      {"/srv/cgi-bin/gallery.cgi", "/srv/cgi-bin/", "/srv/cgi-bin/gallery.ini"},
      {"/srv/cgi-bin/gallery.exe", "/srv/cgi-bin/", "/srv/cgi-bin/gallery.ini"},
      {"/srv/gallery.pl", "/srv/", "/srv/galleryini"},
      {"/srv/gallery", "/srv/", "/srv/gallini"},
      {"gallery.cgi", "", "gallery.ini"},
      {"/g", "/", "ini"},
      {"", "", "ini"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FolderOf(c.executable), c.folder) << c.executable;
    EXPECT_EQ(SettingsFileNameFor(c.executable), c.settings) << c.executable;
  }
}

// Every key once, and for each the value written reads back as itself: the
// form `--check` and `--read-settings` show is one the loader reads.
TEST(SettingsTable, EachKeyOnceAndWhatItWritesReadsBack) {
  // Keys are folded to lower case first because the loader ignores letter case: two keys differing
  // only in case would name the same setting. The insertion reports false for a repeat.
  std::set<std::string> keys;
  for (const Setting& setting : kSettings) {
    std::string folded;
    for (char c : setting.key) folded += static_cast<char>(std::tolower(c));
    EXPECT_TRUE(keys.insert(folded).second) << setting.key;
  }
  for (const std::string_view text :
       {std::string_view(""),
        std::string_view("PicFilePath= /srv/a=b \nPicURLPath=pics/\nPicsRow=$10\n"
                         "ImagesPage=-3\nSmallX=x\nMainY=0x7FFFFFFF\nAlbums=+01\n"
                         "PicTypes=PNG, a.b ,jpg,png\nOrder=OLDEST\nCacheSeconds= 90\n"
                         "Home=LIST\nNotFound=404\nHidePaths=$1\nTitle= a=b <&> \xff\n"
                         "PreviewSize=$10\n")}) {
    SiteSettings read;
    ReadSettings(text, read);
    std::string written;
    // Values are compared in written form after a second reading, so a value that fell back, such
    // as "SmallX=x", must be written as a default that reads back the same.
    for (const Setting& setting : kSettings) {
      written += std::string(setting.key) + "=" + setting.written(read) + "\n";
    }
    SiteSettings again;
    ReadSettings(written, again);
    for (const Setting& setting : kSettings) {
      EXPECT_EQ(setting.written(again), setting.written(read)) << setting.key << " of " << text;
    }
  }
}

// "Key=value" records, each ended by a NUL byte.
std::string Records(const std::vector<std::string>& records) {
  // The NUL is appended as a character and counts in the length. It keeps records apart even when
  // a value holds a line break, as "PicURLPath=/a" followed by a new line and "b" does below.
  std::string out;
  for (const std::string& record : records) out += record + '\0';
  return out;
}

// Every key at its default, in table order, with `changed` ("Key=value")
// in place of the records of their keys.
std::string DefaultsWith(const std::vector<std::string>& changed) {
  std::vector<std::string> records = {
      "PicFilePath=", "PicURLPath=", "PicsRow=1", "ImagesPage=0", "SmallX=1",  "SmallY=1",
      "MainX=1",      "MainY=1",     "Albums=0",  "PicTypes=jpg,gif", "Order=name",
      "CacheSeconds=0", "AlbumsPage=200", "Home=picture", "NotFound=200", "HidePaths=0",
      "Title=", "Thumbnails=", "PreviewSize="};
  for (const std::string& record : changed) {
    // The key is taken with its "=", so "Albums=1" replaces "Albums=0" and leaves "AlbumsPage=200"
    // alone. A key that is not in the list changes nothing.
    const std::string key = record.substr(0, record.find('=') + 1);
    for (std::string& at : records) {
      if (at.starts_with(key)) at = record;
    }
  }
  return Records(records);
}

// `gallery.cgi --read-settings FILE [KEY=VALUE...]` as a script runs it:
// its exact output, errors and exit status.
TEST(ReadSettingsCommand, WritesEveryKeyAsTheGalleryReadsIt) {
  testing::CgiFixture cgi;
  // The s suffix keeps the text after the NUL in the file; the expected "PicsRow=4" shows that it
  // adds nothing. "PicTypes= PNG ,x.y,jpg" must come out as "png,jpg", and "SmallX=abc" as its
  // default 1.
  const std::string settings =
      "PicFilePath=/srv/a b 'q' $x\r\nPicTypes= PNG ,x.y,jpg\r\nalbums=+1\n"
      "Order=Newest\nCacheSeconds=$10\nSmallX=abc\nHome=List\nNotFound=404\nHidePaths=1\n"
      "Title=Tom & \"Jerry\"\nPreviewSize=1600\nPicsRow=4\0PicsRow=5\n"s;
  cgi.dir().Write("odd \n'name'.ini", settings);
  cgi.dir().Write("empty.ini", "");
  const std::string odd = cgi.dir().Path("odd \n'name'.ini");
  const std::string usage =
      "usage: gallery.cgi --read-settings SETTINGS_FILE [KEY=VALUE...]\n";
  // Status 0 goes with a full set of records, 1 with a settings file that cannot be opened, and 2
  // with a wrong call: no file, an unknown key or an argument without "=".
  struct Case {
    std::vector<std::string> args;
    std::string output;
    int status;
    std::string errors;
  } cases[] = {
      {{odd},
       DefaultsWith({"PicFilePath=/srv/a b 'q' $x", "PicsRow=4", "Albums=1",
                     "PicTypes=png,jpg", "Order=newest", "CacheSeconds=16", "Home=list",
                     "NotFound=404", "HidePaths=1", "Title=Tom & \"Jerry\"",
                     "PreviewSize=1600"}),
       0, ""},
      {{cgi.dir().Path("empty.ini")}, DefaultsWith({}), 0, ""},
      // A given value stands in for the file's line; the last of two counts.
      {{odd, "pictypes=gif,TIF", "ALBUMS=0", "PicTypes=tif,x y", "PicURLPath=/a\nb",
        "home=picture", "Title=", "PreviewSize=0"},
       DefaultsWith({"PicFilePath=/srv/a b 'q' $x", "PicURLPath=/a\nb", "PicsRow=4",
                     "PicTypes=tif", "Order=newest", "CacheSeconds=16", "NotFound=404",
                     "HidePaths=1"}),
       0, ""},
      {{cgi.dir().Path("empty.ini"), "PicTypes="}, DefaultsWith({}), 0, ""},
      {{cgi.dir().Path("empty.ini"), "Order=TAKEN"}, DefaultsWith({"Order=taken"}), 0, ""},
      {{cgi.dir().Path("missing.ini")}, "", 1,
       "gallery.cgi --read-settings: settings file " + cgi.dir().Path("missing.ini") +
           " cannot be opened: No such file or directory\n"},
      {{}, "", 2, usage},
      {{odd, "Folder=/x"}, "", 2, usage},
      {{odd, "PicTypes"}, "", 2, usage},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--read-settings"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const testing::BoundedResult result = cgi.Run(testing::Env{}, {}, SIZE_MAX, args);
    const std::string shown = c.args.empty() ? "" : c.args.back();
    EXPECT_EQ(result.output, c.output) << shown;
    EXPECT_EQ(result.exit_status, c.status) << shown;
    EXPECT_EQ(result.errors, c.errors) << shown;
  }
}

// A request whose query string is "--read-settings+FILE" carries the words
// as arguments (Apache's mod_cgi): it gets its page, never the settings.
TEST(ReadSettingsCommand, ARequestWithTheArgumentsGetsItsPage) {
  testing::CgiFixture cgi;
  cgi.dir().Write("gallery.ini", "PicFilePath=/secret\n");
  cgi.dir().Write("picturetemplate.html", "page");
  testing::Env request = testing::Request("", "--read-settings+gallery.ini");
  // A second form of the request, known only by GATEWAY_INTERFACE: either variable alone must be
  // enough to keep the command from running.
  testing::Env gateway = request;
  gateway.erase("REQUEST_METHOD");
  gateway["GATEWAY_INTERFACE"] = "CGI/1.1";
  for (const testing::Env& env : {request, gateway}) {
    const testing::BoundedResult result =
        cgi.Run(env, {}, SIZE_MAX, {"--read-settings", cgi.dir().Path("gallery.ini")});
    // The same request without the arguments sets the expected page, so the arguments must make no
    // difference at all.
    EXPECT_EQ(result.output, cgi.Run(env).output);
    EXPECT_EQ(result.output.find("/secret"), std::string::npos);
    EXPECT_EQ(result.exit_status, 0);
  }
}

}  // namespace
}  // namespace gallery
