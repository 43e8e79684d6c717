#include "gallery/banner.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace gallery {
namespace {

// The wording is free, so these tests check only the shape that lets the
// banner go into any page body as it is.

TEST(BannerTest, IsOneLineOfHundredFiftyPrintableBytes) {
  const std::string banner = Banner();
  ASSERT_EQ(banner.size(), 150u);
  // Printable ASCII rules out CR, LF and NUL as well as stray bytes that
  // a wrong key would leave.
  for (size_t i = 0; i < banner.size(); ++i) {
    const auto c = static_cast<unsigned char>(banner[i]);
    EXPECT_TRUE(c >= 0x20 && c <= 0x7E) << "byte " << int{c} << " at " << i;
  }
}

TEST(BannerTest, IsASingleElementOpenedAndClosed) {
  const std::string banner = Banner();
  ASSERT_FALSE(banner.empty());
  EXPECT_EQ(banner.front(), '<');
  EXPECT_EQ(banner.back(), '>');

  // "<name attributes>text</name>", and no other "<" or ">" in between.
  const size_t name_end = banner.find_first_of(" >", 1);
  ASSERT_NE(name_end, std::string::npos);
  const std::string name = banner.substr(1, name_end - 1);
  ASSERT_FALSE(name.empty());
  EXPECT_TRUE(std::all_of(name.begin(), name.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0;
  })) << name;

  const size_t open_end = banner.find('>');
  const std::string closing = "</" + name + ">";
  ASSERT_GE(banner.size(), open_end + 1 + closing.size());
  const size_t close_start = banner.size() - closing.size();
  EXPECT_EQ(banner.substr(close_start), closing);
  const std::string_view opening = std::string_view(banner).substr(0, open_end);
  EXPECT_EQ(std::count(opening.begin(), opening.end(), '"') % 2, 0)
      << "unbalanced quotes in " << opening;
  const std::string_view content = std::string_view(banner).substr(
      open_end + 1, close_start - (open_end + 1));
  EXPECT_EQ(content.find_first_of("<>"), std::string_view::npos) << content;
}

// Each call deciphers the stored bytes anew; a version that deciphered a
// shared buffer in place would hand out a twice-deciphered banner next.
TEST(BannerTest, IsTheSameOnEveryCall) {
  const std::string first = Banner();
  EXPECT_EQ(Banner(), first);
  EXPECT_EQ(Banner(), first);
}

}  // namespace
}  // namespace gallery
