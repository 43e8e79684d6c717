// The picture program, gallery-pictures, run as gallery.cgi runs it: one
// picture fitted into a box, answered on standard output and kept beside
// the picture when its folder can be written.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "gallery/made_pictures.h"
#include "gallery/picture_batch.h"
#include "runtime/file_io.h"
#include "tests/support/bounded_run.h"
#include "tests/support/cgi_fixture.h"
#include "tests/support/file_times.h"
#include "tests/support/pictures.h"

namespace gallery::testing {
namespace {

// Each test gets its own temporary folder. pics in it is the picture folder handed to the program;
// files written directly under dir_ lie outside it and serve as raw material or as targets that
// must stay untouched.
class PictureProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string unavailable = PictureTestsUnavailable();
    // A skip in SetUp also keeps the test's body from running, so the tests need no check of their
    // own.
    if (!unavailable.empty()) GTEST_SKIP() << unavailable;
    dir_.MakeDir("pics/alps");
    // Lets another user pass through the temporary folder, which the run with drop_root needs to
    // reach pics at all.
    ASSERT_EQ(::chmod(dir_.path().c_str(), 0755), 0);
  }

  // Runs the single mode with its five arguments in the order the program expects: folder, path,
  // store, width, height. The path is relative to pics, and the defaults ask for an ordinary 160 ×
  // 120 thumbnail.
  BoundedResult Make(std::string_view path, std::string_view store = "thumbnails",
                     int width = 160, int height = 120, bool drop_root = false) const {
    return RunBounded(PictureProgram(), {}, {}, SIZE_MAX, drop_root, kHangLimit,
                      {dir_.Path("pics"), std::string(path), std::string(store),
                       std::to_string(width), std::to_string(height)});
  }

  // `gallery-pictures --many` on the picture folder, given `jobs`.
  BoundedResult MakeMany(std::string_view jobs) const {
    // The jobs travel on standard input, not as arguments; the folder is the one argument after
    // the mode, and it holds for all the jobs.
    return RunBounded(PictureProgram(), {}, jobs, SIZE_MAX, false, kHangLimit,
                      {"--many", dir_.Path("pics")});
  }

  // A file that cannot be read yields a marker instead of stopping the test, so a comparison fails
  // with a telling text and an empty file is still told apart from a missing one.
  std::string Contents(std::string_view relative) const {
    std::string out;
    return ReadWholeFile(dir_.Path(relative), &out) ? out : "(unreadable)";
  }

  TempDir dir_;
};

using Header = std::pair<std::string, PictureSize>;

TEST_F(PictureProgramTest, FitsUprightKeepsAndAnswers) {
  // Scaling takes the smaller of the two ratios. 900 × 300 into 160 × 120 gives 160/900 against
  // 120/300, so the width decides and the height becomes 53.3, kept as 53. 1200 × 1600 is decided
  // by its height: 120/1600 makes it 90 × 120.
  ASSERT_TRUE(MakePicture(dir_.Path("pics/big.jpg"), 4000, 3000));
  ASSERT_TRUE(MakePicture(dir_.Path("pics/alps/wide.png"), 900, 300));
  ASSERT_TRUE(MakePicture(dir_.Path("tall.jpg"), 30, 40));
  // Stored 30 × 40, shown turned a quarter (orientation 6): 40 × 30.
  dir_.Write("pics/turned.jpg", WithExifOrientation(Contents("tall.jpg"), 6));
  ASSERT_TRUE(MakePicture(dir_.Path("pics/phone.heic"), 1200, 1600));
  const struct {
    std::string_view path;
    std::string_view store;
    int width, height;
    Header made;
    std::string_view kept;
  } cases[] = {
      {"big.jpg", "thumbnails", 160, 120, {"jpeg", {160, 120}}, "thumbnails/big.jpg"},
      {"big.jpg", "thumbnails/2x", 320, 240, {"jpeg", {320, 240}}, "thumbnails/2x/big.jpg"},
      {"big.jpg", "previews", 1600, 1600, {"jpeg", {1600, 1200}}, "previews/big.jpg"},
      {"alps/wide.png", "thumbnails", 160, 120, {"png", {160, 53}},
       "alps/thumbnails/wide.png"},
      // Never enlarged; upright by its EXIF orientation.
      {"turned.jpg", "thumbnails", 160, 120, {"jpeg", {40, 30}}, "thumbnails/turned.jpg"},
      // A type browsers cannot show gets a JPEG, under the picture's name.
      {"phone.heic", "thumbnails", 160, 120, {"jpeg", {90, 120}}, "thumbnails/phone.heic"},
  };
  // Just this one store exists beforehand. thumbnails/2x, previews and alps/thumbnails are
  // missing, so the program has to make them on the way.
  dir_.MakeDir("pics/thumbnails");
  for (const auto& c : cases) {
    const BoundedResult result = Make(c.path, c.store, c.width, c.height);
    EXPECT_EQ(result.exit_status, kMade) << c.path << ": " << result.errors;
    EXPECT_EQ(result.errors, "") << c.path;
    EXPECT_EQ(PictureHeader(result.output), std::optional<Header>(c.made)) << c.path;
    // The kept file must equal the answer byte for byte, so a later request served from the store
    // gets the same picture as the first one.
    EXPECT_EQ(Contents(std::string("pics/") + std::string(c.kept)), result.output) << c.path;
  }
}

TEST_F(PictureProgramTest, RefusesWhatItCannotOrMustNotDecode) {
  // The header claims 3,600,000,000 pixels, far beyond the bound of 250,000,000.
  dir_.Write("pics/bomb.png", ClaimingPng(60000, 60000));
  // Under the pixel bound, but 16-bit RGBA: 1.15 GB once decoded.
  dir_.Write("pics/deep.png", ClaimingPng(12000, 12000, 16, 6));
  // The name says JPEG but the bytes do not; the error expected below comes from looking at the
  // content.
  dir_.Write("pics/text.jpg", "not a picture at all\n");
  ASSERT_TRUE(MakePicture(dir_.Path("whole.jpg"), 2000, 1500));
  // The first 20000 bytes hold a good header and then stop, so the fault shows up while the pixels
  // are decoded, not when the file is opened.
  dir_.Write("pics/cut.jpg", Contents("whole.jpg").substr(0, 20000));
  // There are two bounds. deep.png has 12000 × 12000 = 144,000,000 pixels, which passes the first,
  // but at 8 bytes each that is 1,152,000,000 bytes, over the second of 805,306,368.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string errors;
  } cases[] = {
      {{"bomb.png"}, kTooManyPixels,
       "bomb.png: 60000x60000 pixels, more than 250000000\n"},
      {{"deep.png"}, kTooManyPixels,
       "deep.png: 12000x12000 pixels of 8 bytes each, more than 805306368 bytes\n"},
      {{"text.jpg"}, kPictureUnreadable,
       "text.jpg: VipsForeignLoad: buffer is not in a known format\n"},
      {{"cut.jpg"}, kPictureUnreadable, "cut.jpg: VipsJpeg: Premature end of input file\n"},
      {{"none.jpg"}, kPictureUnreadable, "none.jpg: No such file or directory\n"},
      {{"../whole.jpg"}, kMadeUsage,
       "usage: gallery-pictures PICTURE_FOLDER PATH STORE WIDTH HEIGHT\n"},
      {{"bomb.png", "../up"}, kMadeUsage,
       "usage: gallery-pictures PICTURE_FOLDER PATH STORE WIDTH HEIGHT\n"},
      {{"bomb.png", "thumbnails", "0"}, kMadeUsage,
       "usage: gallery-pictures PICTURE_FOLDER PATH STORE WIDTH HEIGHT\n"},
  };
  for (const auto& c : cases) {
    // A case lists just the arguments it cares about; the rest fall back to an ordinary thumbnail.
    // The bad store and the zero width are paired with bomb.png on purpose: the usage status, not
    // kTooManyPixels, shows that the arguments are judged before the picture is.
    const std::string store = c.args.size() > 1 ? c.args[1] : "thumbnails";
    const int width = c.args.size() > 2 ? std::stoi(c.args[2]) : 160;
    const BoundedResult result = Make(c.args[0], store, width, 120);
    EXPECT_EQ(result.exit_status, c.status) << c.args[0];
    EXPECT_EQ(result.errors, c.errors) << c.args[0];
    EXPECT_EQ(result.output, "") << c.args[0];
  }
  // Every run above failed, and none may leave an empty store folder behind.
  EXPECT_FALSE(IsFolder(dir_.Path("pics/thumbnails")));
}

// Failing to keep a picture is not failing to make it: the answer and kMade stay the same, and the
// reason goes to the error output as one line.
TEST_F(PictureProgramTest, AnswersWhatItCannotKeep) {
  ASSERT_TRUE(MakePicture(dir_.Path("pics/a.jpg"), 400, 300));
  ASSERT_TRUE(MakePicture(dir_.Path("pics/alps/b.jpg"), 400, 300));
  dir_.MakeDir("elsewhere");
  // The album's store is a link out of the picture folder. Its target exists, so writing through
  // it would leave b.jpg there, which the end of the test looks for.
  ASSERT_EQ(::symlink(dir_.Path("elsewhere").c_str(),
                      dir_.Path("pics/alps/thumbnails").c_str()), 0);
  dir_.MakeDir("pics/thumbnails");
  ASSERT_EQ(::chmod(dir_.Path("pics").c_str(), 0755), 0);
  // The store can be entered and read but not written.
  ASSERT_EQ(::chmod(dir_.Path("pics/thumbnails").c_str(), 0555), 0);
  const struct {
    std::string_view path;
    std::string errors;
  } cases[] = {
      {"alps/b.jpg",
       "not kept in alps/thumbnails: thumbnails is a symbolic link, which is never "
       "written through\n"},
      {"a.jpg", "not kept in thumbnails: Permission denied\n"},
  };
  for (const auto& c : cases) {
    // Run without root's rights, because root would pass over the 0555 mode and keep the picture
    // after all.
    const BoundedResult result = Make(c.path, "thumbnails", 160, 120, /*drop_root=*/true);
    EXPECT_EQ(result.exit_status, kMade) << c.path;
    EXPECT_EQ(result.errors, c.errors) << c.path;
    EXPECT_EQ(PictureHeader(result.output), std::optional<Header>({"jpeg", {160, 120}}))
        << c.path;
  }
  EXPECT_FALSE(IsRegularFile(dir_.Path("elsewhere/b.jpg")));
  EXPECT_FALSE(IsRegularFile(dir_.Path("pics/thumbnails/a.jpg")));
}

// The line of the index of dates taken for pics/`name` as it is now.
std::string TakenLine(const TempDir& dir, const std::string& name, std::string_view date) {
  // The line is built from the file's present size and time, so it must be asked for after the
  // picture's last write.
  struct stat info;
  EXPECT_EQ(::stat(dir.Path("pics/" + name).c_str(), &info), 0) << name;
  // The fields are size, modification time in nanoseconds, date and name, parted by single spaces.
  // The name comes last.
  return std::to_string(info.st_size) + " " + std::to_string(TimeNs(info.st_mtim)) + " " +
         std::string(date) + " " + name + "\n";
}

// Each thumbnail made records its picture's date taken (DateTimeOriginal,
// in seconds, or "none") beside it, under the picture's size and time; a
// picture made again replaces its line, and other made pictures record
// nothing.
TEST_F(PictureProgramTest, RecordsTheDateTakenWithEachThumbnail) {
  ASSERT_TRUE(MakePicture(dir_.Path("plain.jpg"), 40, 30));
  dir_.Write("pics/shot.jpg", WithExifDateTaken(Contents("plain.jpg"), "2021:06:01 12:00:00"));
  dir_.Write("pics/plain.jpg", Contents("plain.jpg"));
  // These two stores run before any picture goes into plain thumbnails; otherwise an index found
  // there could not be told from one they had written.
  for (const char* store : {"thumbnails/2x", "previews"}) {
    EXPECT_EQ(Make("shot.jpg", store).exit_status, kMade) << store;
  }
  EXPECT_FALSE(IsRegularFile(dir_.Path("pics/thumbnails/.taken")));
  EXPECT_FALSE(IsRegularFile(dir_.Path("pics/thumbnails/2x/.taken")));
  EXPECT_FALSE(IsRegularFile(dir_.Path("pics/previews/.taken")));

  // shot.jpg is made first, yet the index below lists plain.jpg first: its lines do not follow the
  // order of making.
  for (const char* name : {"shot.jpg", "plain.jpg"}) {
    const BoundedResult result = Make(name);
    EXPECT_EQ(result.exit_status, kMade) << name;
    EXPECT_EQ(result.errors, "") << name;
  }
  // 2021-06-01 12:00:00, the camera's clock read as UTC.
  EXPECT_EQ(Contents("pics/thumbnails/.taken"),
            "taken 1\n" + TakenLine(dir_, "plain.jpg", "none") +
                TakenLine(dir_, "shot.jpg", "1622548800"));

  // New bytes under the same name. The index must then hold one line for shot.jpg, with the new
  // date, size and time, while the line of plain.jpg survives unchanged.
  dir_.Write("pics/shot.jpg", WithExifDateTaken(Contents("plain.jpg"), "2022:01:02 03:04:05"));
  EXPECT_EQ(Make("shot.jpg").exit_status, kMade);
  EXPECT_EQ(Contents("pics/thumbnails/.taken"),
            "taken 1\n" + TakenLine(dir_, "plain.jpg", "none") +
                TakenLine(dir_, "shot.jpg", "1641092645"));
}

// The batch mode: every job made as the single mode makes its picture,
// each answered by its line, in whichever order the workers finish.
TEST_F(PictureProgramTest, ManyMakesEveryJobAndAnswersALineForEach) {
  ASSERT_TRUE(MakePicture(dir_.Path("pics/big.jpg"), 400, 300));
  ASSERT_TRUE(MakePicture(dir_.Path("tall.jpg"), 300, 400));
  // Stored 300 × 400 and shown as 400 × 300, so it fills the 160 × 120 box; read without its
  // orientation it would come out 90 × 120.
  dir_.Write("pics/turned.jpg", WithExifOrientation(Contents("tall.jpg"), 6));
  ASSERT_TRUE(MakePicture(dir_.Path("pics/alps/wide.png"), 900, 300));
  dir_.Write("pics/text.jpg", "not a picture at all\n");
  dir_.Write("pics/bomb.png", ClaimingPng(60000, 60000));
  dir_.MakeDir("pics/linked");
  ASSERT_TRUE(MakePicture(dir_.Path("pics/linked/b.jpg"), 400, 300));
  dir_.MakeDir("elsewhere");
  ASSERT_EQ(::symlink(dir_.Path("elsewhere").c_str(),
                      dir_.Path("pics/linked/thumbnails").c_str()), 0);
  const struct {
    PictureJob job;
    // A result line is the index, the outcome and the reason, parted by blanks. A made picture has
    // no reason, hence the blank at the end of "made ".
    std::string line;                 // its result line, after its index
    std::optional<Header> kept;       // what is kept, for a made one
  } cases[] = {
      {{"big.jpg", "thumbnails", 160, 120}, "made ", Header{"jpeg", {160, 120}}},
      // Its folder's folder is made first.
      {{"big.jpg", "thumbnails/2x", 320, 240}, "made ", Header{"jpeg", {320, 240}}},
      {{"turned.jpg", "thumbnails", 160, 120}, "made ", Header{"jpeg", {160, 120}}},
      {{"alps/wide.png", "thumbnails", 160, 120}, "made ", Header{"png", {160, 53}}},
      {{"text.jpg", "thumbnails", 160, 120},
       "unreadable VipsForeignLoad: buffer is not in a known format", std::nullopt},
      {{"bomb.png", "thumbnails", 160, 120},
       "too-many-pixels 60000x60000 pixels, more than 250000000", std::nullopt},
      {{"none.jpg", "thumbnails", 160, 120}, "unreadable No such file or directory",
       std::nullopt},
      {{"linked/b.jpg", "thumbnails", 160, 120},
       "not-kept thumbnails is a symbolic link, which is never written through", std::nullopt},
  };
  std::string jobs;
  std::vector<std::string> expected;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // All jobs go into one string, and a job's place in it, counted from 0, is the index its
    // answer carries.
    AppendJob(jobs, cases[i].job);
    expected.push_back(std::to_string(i) + " " + cases[i].line);
  }
  const BoundedResult result = MakeMany(jobs);
  // Four of the eight jobs fail, yet the run as a whole succeeds with no error output: a job's
  // failure is told in its own line alone.
  EXPECT_EQ(result.exit_status, kMade);
  EXPECT_EQ(result.errors, "");
  std::vector<std::string> lines;
  // Takes just the text that a newline ends, so an unfinished last line is left out and the
  // comparison below fails.
  for (size_t start = 0, end; (end = result.output.find('\n', start)) != std::string::npos;
       start = end + 1) {
    lines.push_back(result.output.substr(start, end - start));
  }
  // Sorting undoes the order in which the workers finished. It compares text, which matches the
  // order of the jobs while the indexes have one digit; with eleven jobs "10 " would come before
  // "2 " and `expected` would need sorting too.
  std::sort(lines.begin(), lines.end());
  EXPECT_EQ(lines, expected);
  for (const auto& c : cases) {
    if (!c.kept) continue;
    // For "alps/wide.png" the slash is at 4, giving the album "alps/" and the name "wide.png".
    // Without a slash rfind returns npos, and npos + 1 wraps to 0, so the name is the whole path.
    const size_t slash = c.job.path.rfind('/');
    const std::string album = slash == std::string::npos ? "" : c.job.path.substr(0, slash + 1);
    const std::string kept = "pics/" + album + c.job.store + "/" + c.job.path.substr(slash + 1);
    EXPECT_EQ(PictureHeader(Contents(kept)), c.kept) << kept;
  }
  EXPECT_FALSE(IsRegularFile(dir_.Path("elsewhere/b.jpg")));

  // No jobs: no lines.
  const BoundedResult none = MakeMany("");
  // Empty input is a valid batch of no jobs, unlike input that stops in the middle of one.
  EXPECT_EQ(none.exit_status, kMade);
  EXPECT_EQ(none.output, "");
}

// A made picture carries its picture's time as the program read it, in
// both modes: a picture replaced while it was being made is then newer
// than what was made from it, and is made again, never taken for current.
TEST_F(PictureProgramTest, AMadePictureCarriesItsPicturesTimeAsRead) {
  ASSERT_TRUE(MakePicture(dir_.Path("pics/one.jpg"), 400, 300));
  ASSERT_TRUE(MakePicture(dir_.Path("pics/alps/many.jpg"), 400, 300));
  // Times long past cannot be mistaken for the moment the thumbnail was written. The odd
  // nanoseconds, 123,456,789 here and 5 below, would be lost if the time were copied in seconds or
  // microseconds.
  SetFileTime(dir_.Path("pics/one.jpg"), 1'500'000'000, 123'456'789);
  SetFileTime(dir_.Path("pics/alps/many.jpg"), 1'400'000'000, 5);
  ASSERT_EQ(Make("one.jpg").exit_status, kMade);
  std::string jobs;
  AppendJob(jobs, {"alps/many.jpg", "thumbnails/2x", 320, 240});
  ASSERT_EQ(MakeMany(jobs).output, "0 made \n");
  const struct {
    std::string_view kept;
    int64_t modified_ns;
  } cases[] = {
      {"pics/thumbnails/one.jpg", 1'500'000'000'123'456'789},
      {"pics/alps/thumbnails/2x/many.jpg", 1'400'000'000'000'000'005},
  };
  for (const auto& c : cases) {
    struct stat info;
    ASSERT_EQ(::stat(dir_.Path(c.kept).c_str(), &info), 0) << c.kept;
    EXPECT_EQ(TimeNs(info.st_mtim), c.modified_ns) << c.kept;
  }
}

// The file a.jpg is never created. Had one of these jobs been accepted, it would be answered with
// an "unreadable" line and kMade, so the usage status proves that the input itself was refused.
TEST_F(PictureProgramTest, ManyRefusesWhatIsNoJobs) {
  const std::string usage =
      "gallery-pictures --many: the standard input holds no jobs (PATH, STORE, WIDTH and "
      "HEIGHT, each ended by a NUL byte)\n";
  // Each field followed by a NUL, as a job's fields are; the last
  // without one where `ended` is false.
  const auto fields = [](std::vector<std::string> items, bool ended = true) {
    std::string text;
    // Adding the character '\0' appends a real NUL byte; a string literal "\0" would append
    // nothing.
    for (const std::string& item : items) text += item + '\0';
    if (!ended) text.pop_back();
    return text;
  };
  for (const std::string& jobs : {
           // The others in turn: no NUL after the last field, a path that climbs out, an absolute
           // store, a width of 0, a height of 100001, and a width ending in the letter O instead
           // of a zero.
           fields({"a.jpg", "thumbnails"}),                 // cut short
           fields({"a.jpg", "thumbnails", "160", "120"}, false),
           fields({"../a.jpg", "thumbnails", "160", "120"}),
           fields({"a.jpg", "/tmp", "160", "120"}),
           fields({"a.jpg", "thumbnails", "0", "120"}),
           fields({"a.jpg", "thumbnails", "160", "100001"}),
           fields({"a.jpg", "thumbnails", "16O", "120"}),
       }) {
    const BoundedResult result = MakeMany(jobs);
    EXPECT_EQ(result.exit_status, kMadeUsage) << jobs;
    EXPECT_EQ(result.errors, usage) << jobs;
    EXPECT_EQ(result.output, "") << jobs;
  }
  EXPECT_FALSE(IsFolder(dir_.Path("pics/thumbnails")));
}

}  // namespace
}  // namespace gallery::testing
