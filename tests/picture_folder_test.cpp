#include "gallery/picture_folder.h"

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "tests/support/cgi_fixture.h"

namespace gallery {
namespace {

using Names = std::vector<std::string>;

Names Listed(const std::string& folder) {
  const PictureList list = ListPictureNames(folder);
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

// The order spelled out one byte at a time, to hold the fast comparison to.
bool ReferenceLess(const std::string& a, const std::string& b) {
  const auto fold = [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 'A' && byte <= 'Z' ? byte + 32 : byte;
  };
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return fold(a[i]) < fold(b[i]);
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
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
    ASSERT_EQ(PictureNameLess(a, b), ReferenceLess(a, b)) << a << " < " << b;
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
  std::sort(expected.begin(), expected.end(), ReferenceLess);
  EXPECT_EQ(Listed(dir.path()), expected);
}

}  // namespace
}  // namespace gallery
