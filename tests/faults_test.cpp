// Faults around the built gallery.cgi: a client that goes away while the
// answer is being written, a picture folder that changes while a list page
// is built, a folder of 100,000 pictures, and settings and caption files
// made of millions of line ends. The program must end by
// itself with status 0 every time, and every answer it completes must be
// exactly a page it could have built.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <set>
#include <thread>

#include "gallery/banner.h"
#include "gallery/taken_index.h"
#include "runtime/file_io.h"
#include "tests/support/cgi_fixture.h"
#include "tests/support/expected_pages.h"
#include "tests/support/file_times.h"

namespace gallery::testing {
namespace {

namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

class FaultsTest : public CgiTest {
 protected:
  void SetUp() override {
    dir().Write("listtemplate.html", "<#filelist>");
    dir().Write("picturetemplate.html", "<#picture>|<#extratext>");
  }


};

TEST_F(FaultsTest, AClientThatGoesAwayMidResponse) {
  WriteSettings(dir(), 2, 2);
  dir().Write("pics/a.jpg", "picture");
  dir().Write("pics/b.gif", "picture");
  // Answers far larger than a pipe holds, so that the program is still
  // writing when the reader goes.
  std::string big;
  while (big.size() < (2 << 20)) big += std::string(99, 'x') + "\n";
  dir().Write("listtemplate.html", big + "<#filelist>" + big);
  dir().Write("pics/a.html", big);
  // Appended rather than "/" + std::string(...): g++ 12 at -O2 misreads
  // that inlined insert as an overlapping copy (-Wrestrict).
  const std::string long_path = std::string("/").append(100000, 'p');
  const struct {
    const char* title;
    Env env;
    size_t hang_up_after;
    bool settings;  // false: the settings file is missing
  } cases[] = {
      {"list page, before a byte is read", Request("/list"), 0, true},
      {"list page, after the header block", Request("/list"), 80, true},
      {"list page, half way", Request("/list"), 2 << 20, true},
      {"picture page with a long caption", Request("/a.jpg"), 10, true},
      {"application error page", Request(long_path), 100, true},
      {"server error page", Request("/list"), 0, false},
  };
  for (const auto& c : cases) {
    if (c.settings) {
      WriteSettings(dir(), 2, 2);
    } else {
      fs::remove(dir().Path("gallery.ini"));
    }
    if (c.env.at("PATH_INFO") == long_path) fs::remove(dir().Path("picturetemplate.html"));
    const std::string whole = Run(c.env);
    const std::string part = Run(c.env, {}, c.hang_up_after);
    EXPECT_EQ(part, whole.substr(0, c.hang_up_after)) << c.title;
    EXPECT_GT(whole.size(), c.hang_up_after) << c.title;
    dir().Write("picturetemplate.html", "<#picture>|<#extratext>");
  }
}

// The cells of a list page, as (name, thumbnail) in page order, or nullopt
// when the page does not start with the banner and a one-page bar. The
// caller compares the whole page with the one these cells make, so this
// only needs to find them.
std::optional<std::vector<Listed>> CellsOf(const std::string& body) {
  const std::string start = Banner() + "<p>Page: [1]</p>";
  if (!body.starts_with(start)) return std::nullopt;
  std::vector<Listed> cells;
  for (size_t cell = body.find("<td", start.size()); cell != std::string::npos;) {
    const size_t name = body.find("><br>", cell);
    const size_t end = body.find("</a></td>", name);
    if (name == std::string::npos || end == std::string::npos) return std::nullopt;
    const std::string_view head(body.data() + cell, name - cell);
    cells.push_back({body.substr(name + 5, end - name - 5),
                     head.find("/pictures/thumbnails/") != std::string_view::npos});
    cell = body.find("<td", end);
  }
  return cells;
}

TEST_F(FaultsTest, PicturesThatComeAndGoWhileTheListIsBuilt) {
  WriteSettings(dir(), 1000, 4);
  const std::vector<std::string> stable = {"a.jpg", "m.jpg", "z.gif"};
  for (const std::string& name : stable) dir().Write("pics/" + name, "picture");
  dir().MakeDir("pics/thumbnails");
  std::set<std::string> possible(stable.begin(), stable.end());
  for (int i = 0; i < 10; ++i) possible.insert("churn-" + std::to_string(i) + ".jpg");
  possible.insert("renamed.gif");
  possible.insert("churn-folder.jpg");

  // Files, a folder, a rename and a thumbnail appear and vanish until the
  // runs are done.
  std::atomic<bool> stop = false;
  std::atomic<int> rounds = 0;
  std::thread churn([&] {
    const std::string pics = dir().Path("pics") + "/";
    for (int round = 0; !stop; round = ++rounds) {
      const std::string name = pics + "churn-" + std::to_string(round % 10) + ".jpg";
      if (round % 2 == 0) {
        ::close(::open(name.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
      } else {
        ::unlink((pics + "churn-" + std::to_string((round + 5) % 10) + ".jpg").c_str());
      }
      if (round % 3 == 0) {
        ::rename((pics + "churn-3.jpg").c_str(), (pics + "renamed.gif").c_str());
      } else {
        ::rename((pics + "renamed.gif").c_str(), (pics + "churn-3.jpg").c_str());
      }
      if (round % 4 == 0) ::mkdir((pics + "churn-folder.jpg").c_str(), 0755);
      if (round % 4 == 2) ::rmdir((pics + "churn-folder.jpg").c_str());
      if (round % 5 == 0) ::close(::open((pics + "thumbnails/m.jpg").c_str(),
                                         O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
      if (round % 5 == 3) ::unlink((pics + "thumbnails/m.jpg").c_str());
    }
  });

  // The runs start once the changes are under way.
  while (rounds < 20) std::this_thread::yield();
  const Site site;
  for (int run = 0; run < 90; ++run) {
    if (run % 3 == 2) {
      const std::string answer = Run(Request("/churn-3.jpg"));
      const std::string shown = Banner() + PictureElement(site, "/churn-3.jpg") + "|";
      const std::string refused = Banner() + kInvalidPicture + "|";
      EXPECT_TRUE(answer == OkPage(shown) || answer == OkPage(refused)) << answer;
      continue;
    }
    const std::string answer = Run(Request("/list"));
    const size_t end = answer.find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << answer;
    const std::string body = answer.substr(end + 4);
    const std::optional<std::vector<Listed>> cells = CellsOf(body);
    ASSERT_TRUE(cells.has_value()) << body;
    // Exactly the page of the pictures it shows, in list order, without
    // one twice, holding every picture that stayed.
    EXPECT_EQ(answer, OkPage(Banner() + ListTable(site, *cells, 1000, 4, 1)));
    std::set<std::string> names;
    for (size_t i = 0; i < cells->size(); ++i) {
      const Listed& cell = (*cells)[i];
      EXPECT_TRUE(possible.contains(cell.name)) << cell.name;
      EXPECT_TRUE(!cell.thumbnail || cell.name == "m.jpg") << cell.name;
      if (i > 0) {
        EXPECT_TRUE(ListedBefore((*cells)[i - 1].name, cell.name)) << cell.name;
      }
      names.insert(cell.name);
    }
    for (const std::string& name : stable) EXPECT_TRUE(names.contains(name)) << name;
  }
  stop = true;
  churn.join();
}

TEST_F(FaultsTest, AFolderOfAHundredThousandPictures) {
  WriteSettings(dir(), 100, 5);
  dir().MakeDir("pics/thumbnails");
  std::vector<Listed> pictures;
  for (int i = 0; i < 100000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%06d.jpg", i);
    const std::string path = dir().Path("pics/") + name;
    const int fd = ::open(path.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << path;
    ::close(fd);
    // Thumbnails for the first and the last pages' every other picture.
    const bool thumbnail = (i < 100 || i >= 99900) && i % 2 == 0;
    if (thumbnail) dir().Write(std::string("pics/thumbnails/") + name, "");
    pictures.push_back({name, thumbnail});
  }
  const Site site;
  const struct {
    const char* path_info;
    const char* query;
    int page;
  } cases[] = {
      {"/list", "", 1},
      {"/page", "p=1000", 1000},
      {"/page", "p=2147483647", 1000},  // the last page
      {"/page", "p=0", 1},              // falls back to page 1
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(Request(c.path_info, c.query)),
              OkPage(Banner() + ListTable(site, pictures, 100, 5, c.page)))
        << c.path_info << "?" << c.query;
  }
  EXPECT_EQ(Run(Request("/IMG_099999.jpg")),
            OkPage(Banner() + PictureElement(site, "/IMG_099999.jpg") + "|"));
}

// A file of nothing but line ends once took a string per line: a 50 MB
// caption of line feeds 2.1 GB, a 20 MB settings file of empty lines 1 GB.
// Memory must stay within a small multiple of the file's size. The figures
// are printed (and kept as test properties) for the record; AddressSanitizer
// keeps freed memory aside on purpose, so its build only reports them.
TEST_F(FaultsTest, FilesOfMillionsOfLineEndsCostMemoryInProportionToTheirSize) {
  constexpr size_t kCaptionSize = 50 << 20;
  constexpr size_t kSettingsSize = 20 << 20;
  dir().Write("pics/a.jpg", "picture");
  dir().Write("pics/a.html", std::string(kCaptionSize, '\n'));
  std::string caption;
  for (size_t i = 0; i < kCaptionSize; ++i) caption += "\r\n";

  const struct {
    const char* title;
    std::string first_lines;  // before the settings
    std::string path_info;
    std::string expected;
    size_t file_size;
  } cases[] = {
      {"a 50 MB caption of line feeds", "", "/a.jpg",
       OkPage(Banner() + PictureElement(Site(), "/a.jpg") + "|" + caption),
       kCaptionSize},
      {"a 20 MB settings file of empty lines", std::string(kSettingsSize, '\n'),
       "/a.jpg", OkPage(Banner() + PictureElement(Site(), "/a.jpg") + "|" + caption),
       kSettingsSize + kCaptionSize},
  };
  for (const auto& c : cases) {
    WriteSettings(dir(), 2, 2, Site(), c.first_lines);
    const BoundedResult result = cgi_.Run(Request(c.path_info));
    EXPECT_EQ(result.exit_status, 0) << c.title;
    EXPECT_TRUE(result.output == c.expected) << c.title;
    const double peak_mib = static_cast<double>(result.peak_rss_kib) / 1024;
    const double file_mib = static_cast<double>(c.file_size) / (1 << 20);
    std::printf("%s: peak resident size %.0f MiB for %.0f MiB of files\n", c.title,
                peak_mib, file_mib);
    RecordProperty(c.title, std::to_string(result.peak_rss_kib) + " KiB");
    if (!kAddressSanitizer) {
      EXPECT_LT(peak_mib, 8 * file_mib) << c.title;
    }
  }
}

// Writes an index of dates taken of `bytes` bytes to `path`: the shortest
// lines there are, a.jpg's line among them, out of name order so that the
// reader sorts them. Block by block, so that the test holds no copy: the
// program starts as a copy of this process, and the copy's size counts in
// the program's peak.
void WriteShortestLinesIndex(const std::string& path, size_t bytes) {
  const FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644));
  ASSERT_TRUE(file.valid());
  const std::string head = "taken 1\n";
  const std::string a = "7 1000000000000 5000 a.jpg\n";
  ASSERT_TRUE(WriteAll(file.get(), head));
  std::string block;
  for (int i = 0; i < 8192; ++i) block += "0 0 0 x\n";
  size_t left = bytes - head.size() - a.size();
  while (left > block.size() + 16) {
    ASSERT_TRUE(WriteAll(file.get(), block));
    left -= block.size();
  }
  ASSERT_TRUE(WriteAll(file.get(), a + "0 0 0 " + std::string(left - 7, 'y') + "\n"));
}

// The index of dates taken is anyone's who may write the picture folder.
// Read whole into one string per line, 8 MiB of its shortest lines took
// 75 MB for each list page. At the bound it is read, in about twice its
// size more than a page without it; a byte past it, not at all: the list
// goes by file times, as without one, and the log says why. a.jpg is
// older than b.jpg by its file time, taken later by the index.
TEST_F(FaultsTest, AnIndexOfDatesTakenCostsMemoryInProportionToItsSize) {
  dir().Write("pics/a.jpg", "picture");
  dir().Write("pics/b.jpg", "picture");
  SetFileTime(dir().Path("pics/a.jpg"), 1000);
  SetFileTime(dir().Path("pics/b.jpg"), 2000);
  dir().MakeDir("pics/thumbnails");
  WriteSettings(dir(), 2, 2, Site(), "Order=taken\n");
  const std::string by_time = OkPage(Banner() + ListTable(Site(), {{"b.jpg"}, {"a.jpg"}}, 2, 2, 1));
  const BoundedResult without = cgi_.Run(Request("/list"));
  ASSERT_TRUE(without.output == by_time);
  const struct {
    const char* title;
    size_t bytes;
    std::string expected;
    std::string logged;
  } cases[] = {
      {"an index at the bound", kMostTakenIndexBytes,
       OkPage(Banner() + ListTable(Site(), {{"a.jpg"}, {"b.jpg"}}, 2, 2, 1)), ""},
      {"an index a byte past the bound", kMostTakenIndexBytes + 1, by_time,
       "gallery.cgi: " + dir().Path("pics") + "/thumbnails/.taken: " +
           std::to_string(kMostTakenIndexBytes + 1) + " bytes, more than the " +
           std::to_string(kMostTakenIndexBytes) +
           " an index of dates taken may hold; not read, the list goes by file times\n"},
  };
  for (const auto& c : cases) {
    WriteShortestLinesIndex(dir().Path("pics/thumbnails/.taken"), c.bytes);
    const BoundedResult result = cgi_.Run(Request("/list"));
    EXPECT_EQ(result.exit_status, 0) << c.title;
    EXPECT_TRUE(result.output == c.expected) << c.title;
    EXPECT_EQ(result.errors, c.logged) << c.title;
    const double more_mib =
        static_cast<double>(result.peak_rss_kib - without.peak_rss_kib) / 1024;
    const double file_mib = static_cast<double>(c.bytes) / (1 << 20);
    std::printf("%s: peak resident size %.1f MiB more than without an index, for %.0f MiB\n",
                c.title, more_mib, file_mib);
    RecordProperty(c.title, std::to_string(result.peak_rss_kib) + " KiB");
    if (!kAddressSanitizer) {
      EXPECT_LT(more_mib, 2.5 * file_mib) << c.title;
    }
  }
}

}  // namespace
}  // namespace gallery::testing
