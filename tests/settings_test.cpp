#include "gallery/settings.h"

#include <gtest/gtest.h>

#include "gallery/Zorvane_main.h"
#include "runtime/errors.h"
#include "tests/support/cgi_fixture.h"
#include "tests/support/expect_failure.h"

namespace gallery {
namespace {

using std::string_literals::operator""s;

struct Settings {
  int32_t PicsRow, SmallX, SmallY, MainX, MainY, ImagesPage;
  std::string PicURLPath, PicFilePath;
  bool operator==(const Settings&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Settings& s) {
  return out << "PicsRow=" << s.PicsRow << " SmallX=" << s.SmallX
             << " SmallY=" << s.SmallY << " MainX=" << s.MainX
             << " MainY=" << s.MainY << " ImagesPage=" << s.ImagesPage
             << " PicURLPath='" << s.PicURLPath << "' PicFilePath='"
             << s.PicFilePath << "'";
}

Settings Load(const std::string& file_text) {
  testing::TempDir dir;
  dir.Write("gallery.ini", file_text);
  TwmVelmo module(dir.Path("gallery.cgi"));
  EXPECT_EQ(module.AppPath, dir.path() + "/");
  return {module.PicsRow, module.SmallX,     module.SmallY,
          module.MainX,   module.MainY,      module.ImagesPage,
          module.PicURLPath, module.PicFilePath};
}

const Settings kDefaults = {1, 1, 1, 1, 1, 0, "", ""};

Settings With(std::function<void(Settings&)> change) {
  Settings s = kDefaults;
  change(s);
  return s;
}

struct SettingsCase {
  std::string file;
  Settings expected;
};

TEST(LoadSettings, ReadsEveryKeyByTheEntryAndNumberRules) {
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

TEST(LoadSettings, AMissingFileFailsWithAppPathAlreadySet) {
  testing::TempDir dir;
  EXPECT_TRUE(testing::FailsWith(kEFOpenError,
                                 "Cannot open file " + dir.Path("gallery.ini"),
                                 [&] { TwmVelmo module(dir.Path("gallery.cgi")); }));
}

TEST(LoadSettings, PointsTheProducersAtTheTemplatesBesideTheExecutable) {
  testing::TempDir dir;
  dir.Write("gallery.ini", "");
  TwmVelmo module(dir.Path("gallery.cgi"));
  EXPECT_EQ(module.PageProducerList.HTMLFile, dir.Path("listtemplate.html"));
  EXPECT_EQ(module.PageProducerPicture.HTMLFile,
            dir.Path("picturetemplate.html"));
}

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

}  // namespace
}  // namespace gallery
