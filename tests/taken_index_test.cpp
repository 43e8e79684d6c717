// The index of dates taken (gallery/taken_index.h): its bytes read and
// written, an entry standing only for the picture it was read from, the
// EXIF date, and the file read without trusting whoever wrote it.
#include "gallery/taken_index.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>

#include "runtime/file_io.h"
#include "tests/support/cgi_fixture.h"

namespace gallery::testing {
namespace {

TakenEntry Entry(std::string name, int64_t size, int64_t mtime_ns,
                 std::optional<int64_t> taken_s) {
  return {std::move(name), size, mtime_ns, taken_s};
}

TEST(TakenIndex, ReadsTheLinesThatReadAndSkipsTheRest) {
  const struct {
    const char* what;
    std::string text;
    std::vector<TakenEntry> entries;
  } cases[] = {
      {"empty", "", {}},
      {"no first line", "7 100 5 a.jpg\n", {}},
      {"another format", "taken 2\n7 100 5 a.jpg\n", {}},
      {"a date and none, names with blanks, sorted",
       "taken 1\n7 100 none  b c.jpg\n7 -100 -5 a.jpg\n",
       {Entry(" b c.jpg", 7, 100, std::nullopt), Entry("a.jpg", 7, -100, -5)}},
      {"a repeated name keeps its first line",
       "taken 1\n7 100 5 a.jpg\n8 200 6 a.jpg\n", {Entry("a.jpg", 7, 100, 5)}},
      {"bad lines skipped",
       "taken 1\n"
       "-1 100 5 negative-size.jpg\n"
       "7 100 5\n"
       "7 100 5 \n"
       "+7 100 5 plus.jpg\n"
       "7 1x0 5 letter.jpg\n"
       "7 100 9000000001 far.jpg\n"
       "7 100 99999999999999999999 huge.jpg\n"
       "7  100 5 two-blanks.jpg\n"
       "7 100 nonesuch.jpg\n"
       + std::string("7 100 5 nul\0.jpg\n", 17) +
       "7 100 9000000000 ok.jpg\n",
       {Entry("ok.jpg", 7, 100, 9'000'000'000)}},
      {"a last line cut short", "taken 1\n7 100 5 a.jpg\n7 100 5 b.j",
       {Entry("a.jpg", 7, 100, 5)}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(TakenIndex::Parse(c.text).entries(), c.entries) << c.what;
  }
}

TEST(TakenIndex, WritesWhatItReadsAndPutsInPlace) {
  TakenIndex index = TakenIndex::Parse("taken 1\n7 100 none b.jpg\n");
  EXPECT_TRUE(index.Put(Entry("a.jpg", 5, 200, 1'600'000'000)));
  EXPECT_TRUE(index.Put(Entry("b.jpg", 8, 300, -3)));
  const std::string bytes = "taken 1\n5 200 1600000000 a.jpg\n8 300 -3 b.jpg\n";
  EXPECT_EQ(index.Serialize(), bytes);
  EXPECT_EQ(TakenIndex::Parse(bytes).Serialize(), bytes);
  EXPECT_EQ(TakenIndex().Serialize(), "taken 1\n");
  for (const TakenEntry& refused :
       {Entry("", 1, 1, 1), Entry("a\nb.jpg", 1, 1, 1), Entry(std::string("a\0b", 3), 1, 1, 1),
        Entry("c.jpg", -1, 1, 1), Entry("c.jpg", 1, 1, 9'000'000'001)}) {
    EXPECT_FALSE(index.Put(refused)) << refused.name;
  }
  EXPECT_EQ(index.Serialize(), bytes);

  // Nothing is added past the bound, but an entry already there can be
  // put again.
  TakenIndex full;
  const std::string name(1000, 'n');
  size_t added = 0;
  while (full.Put(Entry(name + std::to_string(added), 1, 1, 1))) ++added;
  EXPECT_LE(full.Serialize().size(), kMostTakenIndexBytes);
  EXPECT_GT(full.Serialize().size() + 1020, kMostTakenIndexBytes);
  EXPECT_TRUE(full.Put(Entry(name + "0", 2, 2, 2)));
  EXPECT_EQ(full.entries().size(), added);
}

TEST(TakenIndex, AnEntryStandsOnlyForThePictureItWasReadFrom) {
  const TakenIndex index =
      TakenIndex::Parse("taken 1\n7 100 5 a.jpg\n7 100 none b.jpg\n");
  EXPECT_EQ(index.TakenNs("a.jpg", 7, 100), int64_t{5'000'000'000});
  EXPECT_EQ(index.TakenNs("a.jpg", 8, 100), std::nullopt);
  EXPECT_EQ(index.TakenNs("a.jpg", 7, 101), std::nullopt);
  EXPECT_EQ(index.TakenNs("A.jpg", 7, 100), std::nullopt);
  EXPECT_EQ(index.TakenNs("b.jpg", 7, 100), std::nullopt);
  EXPECT_EQ(index.TakenNs("c.jpg", 7, 100), std::nullopt);
}

TEST(ExifDate, ReadsTheCameraClockAsUtc) {
  const struct {
    const char* text;
    std::optional<int64_t> seconds;
  } cases[] = {
      {"2021:06:01 12:00:00", 1'622'548'800},
      {"2021:06:01 12:00:00 (2021:06:01 12:00:00, ASCII, 20 components, 20 bytes)",
       1'622'548'800},
      {"1970:01:01 00:00:00", 0},
      {"1969:12:31 23:59:59", -1},
      {"2000:02:29 00:00:00", 951'782'400},
      {"1800:01:01 00:00:00", -5'364'662'400},
      {"2200:12:31 23:59:59", 7'289'654'399},
      {"0000:00:00 00:00:00", std::nullopt},
      {"    :  :     :  :  ", std::nullopt},
      {"2021:13:01 12:00:00", std::nullopt},
      {"2021:06:32 12:00:00", std::nullopt},
      {"2021:06:01 24:00:00", std::nullopt},
      {"2021-06-01 12:00:00", std::nullopt},
      {"2021:06:01 12:00", std::nullopt},
      {"1799:12:31 23:59:59", std::nullopt},
      {"2201:01:01 00:00:00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(ParseExifDate(c.text), c.seconds) << c.text;
}

// An index of `bytes` bytes: a.jpg's line, lines that do not read (a
// negative size), and b.jpg's line last.
std::string FilledTo(size_t bytes) {
  std::string text = "taken 1\n7 100 5 a.jpg\n";
  const std::string last = "7 100 6 b.jpg\n";
  const std::string filler = "-1 1 1 " + std::string(1000, 'f') + "\n";
  while (text.size() + filler.size() + 9 + last.size() <= bytes) text += filler;
  text += "-1 1 1 " + std::string(bytes - last.size() - text.size() - 8, 'g') + "\n";
  return text + last;
}

// The index read from a folder whose thumbnails folder anyone may write:
// only a regular file, never through a link, no more than the bound.
TEST(TakenIndex, IsReadOnlyFromARegularFileAndWithinTheBound) {
  const std::string index = "taken 1\n7 100 5 a.jpg\n";
  const struct {
    const char* what;
    std::function<void(const TempDir&)> make;
    bool opened;
    std::vector<TakenEntry> entries;
    size_t too_large_bytes = 0;
  } cases[] = {
      {"a file", [&](const TempDir& d) { d.Write("pics/thumbnails/.taken", index); }, true,
       {Entry("a.jpg", 7, 100, 5)}},
      {"no thumbnails folder", [](const TempDir&) {}, false, {}},
      {"no file", [](const TempDir& d) { d.MakeDir("pics/thumbnails"); }, false, {}},
      {"the file a link",
       [&](const TempDir& d) {
         d.Write("elsewhere/.taken", index);
         d.MakeDir("pics/thumbnails");
         ASSERT_EQ(::symlink(d.Path("elsewhere/.taken").c_str(),
                             d.Path("pics/thumbnails/.taken").c_str()), 0);
       },
       false, {}},
      {"the thumbnails folder a link",
       [&](const TempDir& d) {
         d.Write("elsewhere/.taken", index);
         ASSERT_EQ(::symlink(d.Path("elsewhere").c_str(), d.Path("pics/thumbnails").c_str()),
                   0);
       },
       false, {}},
      {"a FIFO, not waited on",
       [](const TempDir& d) {
         d.MakeDir("pics/thumbnails");
         ASSERT_EQ(::mkfifo(d.Path("pics/thumbnails/.taken").c_str(), 0644), 0);
       },
       false, {}},
      {"a folder", [](const TempDir& d) { d.MakeDir("pics/thumbnails/.taken"); }, false, {}},
      // Filled to the bound, b.jpg's line its last bytes: read whole.
      {"a file at the bound",
       [&](const TempDir& d) { d.Write("pics/thumbnails/.taken", FilledTo(kMostTakenIndexBytes)); },
       true, {Entry("a.jpg", 7, 100, 5), Entry("b.jpg", 7, 100, 6)}},
      // A byte more and none of it is read, as if there were none: its
      // first lines would stand for the whole only by chance.
      {"a file past the bound",
       [&](const TempDir& d) {
         d.Write("pics/thumbnails/.taken", FilledTo(kMostTakenIndexBytes + 1));
       },
       true, {}, kMostTakenIndexBytes + 1},
  };
  for (const auto& c : cases) {
    TempDir dir;
    dir.MakeDir("pics");
    c.make(dir);
    const FileDescriptor folder(::open(dir.Path("pics").c_str(), O_RDONLY | O_DIRECTORY));
    ASSERT_TRUE(folder.valid());
    const TakenIndexFile file = ReadTakenIndex(folder.get());
    EXPECT_EQ(file.opened, c.opened) << c.what;
    EXPECT_EQ(file.too_large_bytes, static_cast<int64_t>(c.too_large_bytes)) << c.what;
    EXPECT_EQ(file.index.entries(), c.entries) << c.what;
  }
}

// The writer: entries put into what the file held, the file replaced
// whole (a link in its place replaced, its target untouched), and nothing
// written when its lock is a link.
TEST(TakenIndex, IsRecordedUnderItsLockAndNeverThroughALink) {
  const auto open_folder = [](const std::string& path) {
    return FileDescriptor(::open(path.c_str(), O_RDONLY | O_DIRECTORY));
  };
  const auto contents = [](const std::string& path) {
    std::string out;
    return ReadWholeFile(path, &out) ? out : "(unreadable)";
  };
  TempDir dir;
  dir.Write("thumbnails/.taken", "taken 1\n7 100 5 b.jpg\n");
  std::string reason;
  EXPECT_FALSE(RecordTaken(open_folder(dir.Path("thumbnails")).get(),
                           {Entry("c.jpg", 9, 300, std::nullopt), Entry("a\nb", 1, 1, 1),
                            Entry("a.jpg", 8, 200, 6)},
                           reason));
  EXPECT_EQ(reason, "a\nb: not recorded, the index is full or cannot hold the name");
  EXPECT_EQ(contents(dir.Path("thumbnails/.taken")),
            "taken 1\n8 200 6 a.jpg\n7 100 5 b.jpg\n9 300 none c.jpg\n");

  dir.Write("elsewhere/.taken", "taken 1\n");
  ASSERT_EQ(::unlink(dir.Path("thumbnails/.taken").c_str()), 0);
  ASSERT_EQ(::symlink(dir.Path("elsewhere/.taken").c_str(), dir.Path("thumbnails/.taken").c_str()),
            0);
  EXPECT_TRUE(RecordTaken(open_folder(dir.Path("thumbnails")).get(),
                          {Entry("a.jpg", 8, 200, 6)}, reason));
  EXPECT_EQ(contents(dir.Path("thumbnails/.taken")), "taken 1\n8 200 6 a.jpg\n");
  EXPECT_EQ(contents(dir.Path("elsewhere/.taken")), "taken 1\n");

  ASSERT_EQ(::unlink(dir.Path("thumbnails/.taken.lock").c_str()), 0);
  ASSERT_EQ(::symlink(dir.Path("elsewhere/lock").c_str(),
                      dir.Path("thumbnails/.taken.lock").c_str()),
            0);
  EXPECT_FALSE(RecordTaken(open_folder(dir.Path("thumbnails")).get(),
                           {Entry("b.jpg", 1, 1, 1)}, reason));
  EXPECT_EQ(reason, ".taken.lock: Too many levels of symbolic links");
  EXPECT_FALSE(IsRegularFile(dir.Path("elsewhere/lock")));
  EXPECT_EQ(contents(dir.Path("thumbnails/.taken")), "taken 1\n8 200 6 a.jpg\n");
}

// A writer whose lock another holds gives up after its wait and writes
// nothing, rather than hang the thumbnail it was made with. Should it
// wait on regardless, the holder lets go after two seconds, and the
// writer then records.
TEST(TakenIndex, AWriterGivesUpOnALockHeldTooLong) {
  TempDir dir;
  const std::string before = "taken 1\n7 100 5 b.jpg\n";
  dir.Write("thumbnails/.taken", before);
  dir.Write("thumbnails/.taken.lock", "");
  const FileDescriptor held(::open(dir.Path("thumbnails/.taken.lock").c_str(), O_RDWR));
  ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);
  std::promise<void> done;
  std::thread holder([&held, finished = done.get_future()] {
    (void)finished.wait_for(std::chrono::seconds(2));
    ::flock(held.get(), LOCK_UN);
  });
  const FileDescriptor thumbnails(::open(dir.Path("thumbnails").c_str(), O_RDONLY | O_DIRECTORY));
  std::string reason;
  const bool recorded = RecordTaken(thumbnails.get(), {Entry("a.jpg", 8, 200, 6)}, reason,
                                    std::chrono::milliseconds(50));
  done.set_value();
  holder.join();
  EXPECT_FALSE(recorded);
  EXPECT_EQ(reason, ".taken.lock: held by another for 50 ms, given up");
  std::string text;
  ASSERT_TRUE(ReadWholeFile(dir.Path("thumbnails/.taken"), &text));
  EXPECT_EQ(text, before);

  // Let go, it is had at once.
  EXPECT_TRUE(RecordTaken(thumbnails.get(), {Entry("a.jpg", 8, 200, 6)}, reason));
  ASSERT_TRUE(ReadWholeFile(dir.Path("thumbnails/.taken"), &text));
  EXPECT_EQ(text, "taken 1\n8 200 6 a.jpg\n7 100 5 b.jpg\n");
}

}  // namespace
}  // namespace gallery::testing
