// File times as the program reads them: nanoseconds since 1970 in 64 bits,
// which end in the year 2262. A file may be dated later (ext4 holds times
// up to 2446); its time is held at the edge, alike for the state of a file
// (StateOf) and for an entry of a time-ordered list (ReadFolder), so that
// it stays in the future and after every ordinary time.

#include "runtime/file_state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "gallery/picture_folder.h"
#include "tests/support/cgi_fixture.h"
#include "tests/support/file_times.h"

namespace gallery {
namespace {

constexpr int64_t kBillion = 1'000'000'000;
// The last second whose every nanosecond fits: 11 April 2262.
constexpr int64_t kLastSecond = std::numeric_limits<int64_t>::max() / kBillion - 1;
constexpr int64_t kFirstSecond = std::numeric_limits<int64_t>::min() / kBillion + 1;

TEST(NanosecondsSince1970, HoldsTimesBeyondTheRangeAtItsEdge) {
  struct Case {
    int64_t seconds;
    int64_t nanoseconds;
    int64_t expected;
  };
  const Case cases[] = {
      {0, 0, 0},
      {1'600'000'000, 5, 1'600'000'000 * kBillion + 5},
      {-1, 999'999'999, -1},
      {kLastSecond, 999'999'999, kLastSecond * kBillion + 999'999'999},
      {kLastSecond + 1, 7, kLastSecond * kBillion + 7},
      {std::numeric_limits<int64_t>::max(), 0, kLastSecond * kBillion},
      {kFirstSecond, 0, kFirstSecond * kBillion},
      {kFirstSecond - 1, 3, kFirstSecond * kBillion + 3},
      {std::numeric_limits<int64_t>::min(), 0, kFirstSecond * kBillion},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(NanosecondsSince1970(c.seconds, c.nanoseconds), c.expected)
        << c.seconds << " s " << c.nanoseconds << " ns";
  }
}

// A picture dated at each moment, read as a file's state and as the newest
// entry of a folder listed newest first.
TEST(FileTimes, AFileDatedAfter2262IsHeldAtTheEdgeAndLiesInTheFuture) {
  struct Case {
    const char* title;
    int64_t seconds;
    long nanoseconds;
    int64_t expected;
    bool future;
  };
  const Case cases[] = {
      {"an ordinary time", 1'600'000'000, 5, 1'600'000'000 * kBillion + 5, false},
      {"the last second that fits", kLastSecond, 999'999'999,
       kLastSecond * kBillion + 999'999'999, true},
      {"the year 2300", 10'413'792'000, 7, kLastSecond * kBillion + 7, true},
      {"the year 2446, the last ext4 holds", 15'032'385'535, 0, kLastSecond * kBillion, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    testing::TempDir dir;
    dir.Write("a.jpg", "a");
    testing::SetFileTime(dir.Path("a.jpg"), c.seconds, c.nanoseconds);
    const FileState state = StateOf(dir.Path("a.jpg"));
    ASSERT_TRUE(state.regular);
    EXPECT_EQ(state.modified_ns, c.expected);
    EXPECT_EQ(state.modified_ns > WallClockNs(), c.future);
    ListRules newest_first;
    newest_first.order = ListOrder::kNewest;
    const FolderContents contents = ReadFolder(dir.path(), newest_first);
    ASSERT_EQ(contents.pictures.size(), 1u);
    // The newer of the modification and change times: the change time is
    // now, before every time in the future.
    if (c.future) {
      EXPECT_EQ(contents.newest_entry_ns, c.expected);
    }
  }
}

}  // namespace
}  // namespace gallery
