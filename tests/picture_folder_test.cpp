#include "gallery/picture_folder.h"

#include <algorithm>
#include <cerrno>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <optional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/support/cgi_fixture.h"
#include "tests/support/expected_pages.h"
#include "tests/support/file_times.h"
#include "tests/support/no_descriptor_left.h"

namespace gallery {
namespace {

using Names = std::vector<std::string>;
// The list order spelled out one byte at a time, to hold the fast
// comparison to.
using testing::ListedBefore;

// The pictures of `folder` by the default rules (jpg and gif, folders named
// like pictures listed, name order), put in order.
Names Listed(const std::string& folder) {
  PictureList list = ReadFolder(folder, ListRules()).pictures;
  list.OrderRange(0, list.size());
  Names names;
  for (size_t i = 0; i < list.size(); ++i) names.emplace_back(list[i]);
  return names;
}

struct OrderCase {
  const char* title;
  Names files;     // created in this order, as empty files
  Names expected;  // what the listing gives
};

const OrderCase kOrderCases[] = {
    {"kinds interleave, case ignored", {"b.jpg", "A.gif", "c.JPG"},
     {"A.gif", "b.jpg", "c.JPG"}},
    {"letters fold to lower case, so _ comes first", {"B.jpg", "_b.jpg", "a.gif"},
     {"_b.jpg", "a.gif", "B.jpg"}},
    {"names differing in case are all kept, plain bytes decide",
     {"ab.GIF", "aB.gif", "Ab.gif", "a.jpg", "A.jpg"},
     {"A.jpg", "a.jpg", "Ab.gif", "aB.gif", "ab.GIF"}},
    {"a name that starts another comes first", {"ab.jpg.jpg", "ab.jpg", "a.jpg"},
     {"a.jpg", "ab.jpg", "ab.jpg.jpg"}},
    {"bytes above 127 after the letters", {"\xC3\xA9t\xC3\xA9.jpg", "z.jpg", "Z1.gif"},
     {"z.jpg", "Z1.gif", "\xC3\xA9t\xC3\xA9.jpg"}},
    {"only the two suffixes, any case",
     {"x.jpeg", "x.png", "jpg", "x.jpg.txt", "x.gi", ".jpg", "y.Gif", "x.JpG",
      "thumbs.db"},
     {".jpg", "x.JpG", "y.Gif"}},
    {"no pictures at all", {"readme.txt", "x.png"}, {}},
};

TEST(ListPictureNames, OrdersNamesWhateverTheFolderOrder) {
  for (const OrderCase& c : kOrderCases) {
    testing::TempDir dir;
    for (const std::string& name : c.files) dir.Write(name, "");
    EXPECT_EQ(Listed(dir.path()), c.expected) << c.title;
  }
}

TEST(ListPictureNames, ListsFilesFoldersAndLinksToThemOnly) {
  testing::TempDir dir;
  dir.Write("pics/plain.jpg", "");
  dir.Write("pics/.hidden.gif", "");
  dir.MakeDir("pics/holiday.jpg");
  dir.Write("pics/notes.txt", "");
  dir.Write("outside.txt", "");
  dir.MakeDir("outside");
  ASSERT_EQ(::symlink(dir.Path("outside.txt").c_str(),
                      dir.Path("pics/to_file.jpg").c_str()), 0);
  ASSERT_EQ(::symlink("../outside", dir.Path("pics/to_folder.GIF").c_str()), 0);
  ASSERT_EQ(::symlink("missing.jpg", dir.Path("pics/broken.jpg").c_str()), 0);
  ASSERT_EQ(::symlink("loop.gif", dir.Path("pics/loop.gif").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.Path("pics/fifo.jpg").c_str(), 0600), 0);
  ASSERT_EQ(::symlink("fifo.jpg", dir.Path("pics/to_fifo.jpg").c_str()), 0);

  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = dir.Path("pics/socket.gif");
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  const int bound =
      ::bind(sock, reinterpret_cast<const sockaddr*>(&address), sizeof address);
  ::close(sock);
  ASSERT_EQ(bound, 0);

  EXPECT_EQ(Listed(dir.Path("pics")),
            (Names{".hidden.gif", "holiday.jpg", "plain.jpg", "to_file.jpg",
                   "to_folder.GIF"}));
}

TEST(ListPictureNames, UsesTheFolderTextAsGivenAndNeverFails) {
  testing::TempDir dir;
  dir.Write("pics/a.jpg", "");
  const struct {
    std::string folder;
    Names expected;
  } cases[] = {
      {dir.Path("pics"), {"a.jpg"}},
      {dir.Path("pics/"), {"a.jpg"}},  // the doubled "/" does no harm
      {dir.Path("missing"), {}},
      {dir.Path("pics/a.jpg"), {}},  // a file, not a folder
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Listed(c.folder), c.expected) << c.folder;
  }
}

TEST(PictureNameLess, IsAStrictOrderThatFoldsOnlyAsciiLetters) {
  const struct {
    std::string a;
    std::string b;
    bool less;
  } cases[] = {
      {"a.jpg", "a.jpg", false},  // irreflexive, or sorting breaks
      {"A.jpg", "a.jpg", true},   {"a.jpg", "A.jpg", false},
      {"a.jpg", "B.jpg", true},   {"B.jpg", "a.jpg", false},
      {"_.jpg", "a.jpg", true},   {"_.jpg", "A.jpg", true},
      {"a", "ab", true},          {"ab", "a", false},
      {"z", "\x80", true},        {"\x80", "z", false},
      {"[", "A", true},  // plain bytes would put "A" (65) before "[" (91)
      // Differences past the first eight bytes, and in the last few.
      {"IMG_00001.jpg", "img_00002.jpg", true},
      {"img_00002.jpg", "IMG_00001.jpg", false},
      {"photo_2024_0001.jpg", "photo_2024_0002.jpg", true},
      {"photo_2024_0002.jpg", "photo_2024_0001.jpg", false},
      {"photo_2024_0001.jpg", "PHOTO_2024_0001.JPG", false},
      {"PHOTO_2024_0001.JPG", "photo_2024_0001.jpg", true},
      {"photo_2024_0001.jpg", "photo_2024_0001.jpg.gif", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PictureNameLess(c.a, c.b), c.less) << c.a << " < " << c.b;
  }
}

// Random names over few distinct bytes, so that long shared starts,
// case-only differences and differences at every position all turn up.
class RandomNames {
 public:
  std::string Next() {
    static constexpr char kBytes[] = {'a', 'A', 'b', 'B', '_', '.', '\x80', '\xFF'};
    std::string name(length_(random_), 'a');
    for (char& c : name) {
      if (pick_(random_) < 2) c = kBytes[pick_(random_)];  // mostly "aaa..."
    }
    return name;
  }

 private:
  std::mt19937 random_{20240601};
  std::uniform_int_distribution<size_t> length_{0, 24};
  std::uniform_int_distribution<size_t> pick_{0, 7};
};

TEST(PictureNameLess, AgreesWithTheOrderSpelledOutOnManyNames) {
  RandomNames names;
  for (int n = 0; n < 20000; ++n) {
    const std::string a = names.Next();
    const std::string b = names.Next();
    ASSERT_EQ(PictureNameLess(a, b), ListedBefore(a, b)) << a << " < " << b;
  }
}

TEST(ListPictureNames, SortsAFolderOfManyNamesAsSpelledOut) {
  testing::TempDir dir;
  RandomNames random_names;
  Names expected;
  for (int n = 0; n < 500; ++n) {
    std::string name = random_names.Next() + (n % 2 == 0 ? ".jpg" : ".GIF");
    if (std::find(expected.begin(), expected.end(), name) != expected.end()) {
      continue;
    }
    dir.Write(name, "");
    expected.push_back(name);
  }
  std::sort(expected.begin(), expected.end(), ListedBefore);
  EXPECT_EQ(Listed(dir.path()), expected);
}

TEST(PictureTypes, TheDefaultTypesFoldOnlyTheLettersOfTheSuffix) {
  // Every byte value in every place of the suffix, held to the rule spelled
  // out: only A-Z fold, and only onto a-z.
  const PictureTypes types;
  const auto fold = [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  };
  for (const std::string suffix : {".jpg", ".gif"}) {
    for (size_t place = 0; place < 4; ++place) {
      for (int byte = 0; byte < 256; ++byte) {
        std::string name = "x" + suffix;
        name[1 + place] = static_cast<char>(byte);
        std::string folded = name.substr(1);
        for (char& c : folded) c = fold(static_cast<unsigned char>(c));
        const bool expected = folded == ".jpg" || folded == ".gif";
        EXPECT_EQ(types.Matches(name), expected) << "byte " << byte << " at "
                                                 << place << " of " << suffix;
      }
    }
  }
  EXPECT_FALSE(types.Matches("jpg"));
  EXPECT_FALSE(types.Matches(""));
  EXPECT_TRUE(types.Matches(".GIF"));
}

// Names that share a long start, written in mixed case, with bytes on both
// sides of the letters ("@", "[", "`", "{") and their high-bit twins, so
// that the comparisons past the shared start meet every case.
Names SharedStartNames(const std::string& start, size_t count) {
  static constexpr char kBytes[] = {'a', 'A', 'z', 'Z', '@', '[', '`', '{',
                                    '0', '_', '\xC1', '\xDA', '\xE1', '\x7F'};
  std::mt19937 random(20240602);
  std::uniform_int_distribution<size_t> length(0, 14);
  std::uniform_int_distribution<size_t> pick(0, sizeof kBytes - 1);
  std::uniform_int_distribution<int> coin(0, 1);
  Names names;
  while (names.size() < count) {
    std::string name = start;
    for (char& c : name) {
      if (c >= 'a' && c <= 'z' && coin(random) == 0) c = static_cast<char>(c - 32);
    }
    const size_t n = length(random);
    for (size_t i = 0; i < n; ++i) name += kBytes[pick(random)];
    name += coin(random) == 0 ? ".jpg" : ".GIF";
    if (std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
  }
  return names;
}

TEST(ListPictureNames, SortsNamesThatShareALongStart) {
  for (const std::string start : {"", "i", "img_", "photo_2024_summer_"}) {
    testing::TempDir dir;
    Names expected = SharedStartNames(start, 400);
    for (const std::string& name : expected) dir.Write(name, "");
    std::sort(expected.begin(), expected.end(), ListedBefore);
    EXPECT_EQ(Listed(dir.path()), expected) << "start " << start;
  }
}

TEST(PictureList, OrderRangePutsThoseNamesInPlaceAsAFullSortWould) {
  testing::TempDir dir;
  Names expected = SharedStartNames("IMG_", 300);
  for (const std::string& name : expected) dir.Write(name, "");
  std::sort(expected.begin(), expected.end(), ListedBefore);
  const size_t n = expected.size();
  const struct {
    size_t first;
    size_t end;
  } ranges[] = {{0, 0}, {0, 1}, {0, 20}, {20, 40}, {137, 138}, {280, 300},
                {299, 300}, {0, 300}, {150, 150}, {1, 299}};
  for (const auto& r : ranges) {
    PictureList list = ReadFolder(dir.path(), ListRules()).pictures;
    ASSERT_EQ(list.size(), n);
    list.OrderRange(r.first, r.end);
    for (size_t i = r.first; i < r.end; ++i) {
      ASSERT_EQ(list[i], expected[i]) << "range " << r.first << "-" << r.end;
    }
    if (r.first == r.end) continue;  // an empty range leaves the list alone
    // The rest only moved around the range: the same names, before and after.
    Names before, after;
    for (size_t i = 0; i < r.first; ++i) before.emplace_back(list[i]);
    for (size_t i = r.end; i < n; ++i) after.emplace_back(list[i]);
    std::sort(before.begin(), before.end(), ListedBefore);
    std::sort(after.begin(), after.end(), ListedBefore);
    EXPECT_EQ(before, Names(expected.begin(), expected.begin() + static_cast<long>(r.first)));
    EXPECT_EQ(after, Names(expected.begin() + static_cast<long>(r.end), expected.end()));
  }
}

TEST(ReadFolder, ReadsAFolderOfManyEntriesWhole) {
  // More entries than one read of the folder returns.
  testing::TempDir dir;
  Names expected;
  for (int i = 0; i < 3000; ++i) {
    const std::string name = "DSC" + std::to_string(100000 + i) + (i % 2 ? ".jpg" : ".txt");
    dir.Write(name, "");
    if (i % 2) expected.push_back(name);
  }
  std::sort(expected.begin(), expected.end(), ListedBefore);
  EXPECT_EQ(Listed(dir.path()), expected);
}

// An album's cover, found in one pass without the list: for each order,
// with albums on and off, the picture the whole list puts first and the
// same newest entry time. The names that would come first are a link
// that leads nowhere, a link to a folder and a folder named like a
// picture (albums, with albums on), and a link to a file; two pictures
// share the oldest time.
TEST(FindFirstPicture, GivesThePictureTheWholeListPutsFirst) {
  testing::TempDir dir;
  const std::string pics = dir.Path("pics");
  for (const char* name : {"h.jpg", "a.JPG", "b.jpg", "C.gif", "d.jpg", "e.gif", "notes.txt"}) {
    dir.Write(std::string("pics/") + name, "");
  }
  dir.MakeDir("pics/0.jpg");
  dir.MakeDir("pics/zz");
  dir.MakeDir("outside");
  dir.Write("target.txt", "");
  ASSERT_EQ(::symlink("../outside", dir.Path("pics/-.jpg").c_str()), 0);
  ASSERT_EQ(::symlink("missing", dir.Path("pics/_.jpg").c_str()), 0);
  ASSERT_EQ(::symlink("../target.txt", dir.Path("pics/_0.jpg").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.Path("pics/fifo.jpg").c_str(), 0600), 0);
  const struct {
    const char* name;
    int64_t seconds;
  } times[] = {{"outside", 10},  {"e.gif", 10},  {"target.txt", 50}, {"C.gif", 100},
               {"a.JPG", 200},   {"b.jpg", 300}, {"d.jpg", 300},     {"h.jpg", 500},
               {"0.jpg", 800},   {"zz", 900}};
  for (const auto& time : times) {
    const std::string path =
        std::string_view(time.name) == "outside" || std::string_view(time.name) == "target.txt"
            ? dir.Path(time.name)
            : pics + "/" + time.name;
    testing::SetFileTime(path, 1'700'000'000 + time.seconds);
  }
  const struct {
    ListOrder order;
    bool albums;
    const char* first;
  } cases[] = {
      {ListOrder::kName, false, "-.jpg"},   {ListOrder::kName, true, "_0.jpg"},
      {ListOrder::kNewest, false, "0.jpg"}, {ListOrder::kNewest, true, "h.jpg"},
      {ListOrder::kOldest, false, "-.jpg"}, {ListOrder::kOldest, true, "e.gif"},
  };
  for (const auto& c : cases) {
    ListRules rules;
    rules.order = c.order;
    rules.albums = c.albums;
    const FirstPicture first = FindFirstPicture(pics, rules);
    const FolderContents whole = ReadFolder(pics, rules);
    const std::string shown = std::string(ListOrderName(c.order)) + (c.albums ? " albums" : "");
    EXPECT_EQ(first.name, c.first) << shown;
    EXPECT_EQ(first.name, std::string(whole.pictures[whole.pictures.FirstInOrder()])) << shown;
    EXPECT_EQ(first.newest_entry_ns, whole.newest_entry_ns) << shown;
  }
  // None in a folder without pictures, a missing one, or a file.
  dir.MakeDir("none");
  for (const std::string& folder : {dir.Path("none"), dir.Path("missing"), pics + "/h.jpg"}) {
    EXPECT_EQ(FindFirstPicture(folder, ListRules()).name, std::nullopt) << folder;
  }
}

// Whether a folder was read to its end, and the system's reason when one
// that is there was not (an album's cover, found without the list, too). A folder that is not there (missing, a file, a
// name no folder can have) is no failure: it lists nothing, as an empty
// one does.
TEST(ReadFolder, SaysWhyAFolderThatIsThereWasNotReadWhole) {
  testing::TempDir dir;
  dir.Write("pics/a.jpg", "");
  ASSERT_EQ(::symlink("loop", dir.Path("loop").c_str()), 0);
  const struct {
    const char* title;
    std::string folder;
    bool whole;
    int error;
    size_t pictures;
  } cases[] = {
      {"a folder", dir.Path("pics"), true, 0, 1},
      {"missing", dir.Path("missing"), false, 0, 0},
      {"a file", dir.Path("pics/a.jpg"), false, 0, 0},
      {"a name longer than any", dir.Path(std::string(300, 'x')), false, 0, 0},
      {"a link to itself", dir.Path("loop"), false, ELOOP, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    const FolderContents contents = ReadFolder(c.folder, ListRules());
    EXPECT_EQ(contents.whole, c.whole);
    EXPECT_EQ(contents.error, c.error);
    EXPECT_EQ(contents.pictures.size(), c.pictures);
    EXPECT_EQ(FindFirstPicture(c.folder, ListRules()).error, c.error);
  }

  std::optional<FolderContents> contents;
  std::optional<FirstPicture> first;
  ASSERT_TRUE(testing::WithNoDescriptorLeft([&] {
    contents.emplace(ReadFolder(dir.Path("pics"), ListRules()));
    first.emplace(FindFirstPicture(dir.Path("pics"), ListRules()));
  }));
  EXPECT_FALSE(contents->whole);
  EXPECT_EQ(contents->error, EMFILE);
  EXPECT_EQ(first->name, std::nullopt);
  EXPECT_EQ(first->error, EMFILE);
}

}  // namespace
}  // namespace gallery
