// How `gallery.cgi --make-thumbnails` hands the picture program many
// pictures at once (`gallery-pictures --many PICTURE_FOLDER`), so that a
// folder of a thousand photos costs one start of libvips, not a thousand:
// the jobs it writes to the program's standard input and the result lines
// the program answers on its standard output. Both programs read and write
// them through this file alone.
//
// Jobs: each is four fields, each ended by a NUL byte: the picture's path
// from the picture folder (its album included; IsPlainRelativePath), the
// store folder from the picture's folder ("thumbnails", a MadeKind's
// store), and the box's width and height in decimal. NULs, since a
// picture's name may hold any other byte, a line end included.
//
// Results: one line per job, "INDEX OUTCOME TEXT\n", INDEX the job's
// place among the jobs from 0, OUTCOME a word, TEXT (possibly empty) the
// reason in words with every control character made a blank. They come
// in the order the jobs are done, not the order they were given. A
// thumbnail job may have a second line, "dates-not-recorded", after its
// own: the dates taken its worker had gathered for that job's thumbnails
// folder, that job's among them, could not be written to its index.
#ifndef GALLERY_GALLERY_PICTURE_BATCH_H_
#define GALLERY_GALLERY_PICTURE_BATCH_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gallery {

// The largest box side a job may ask for: far beyond any screen, and
// small enough that twice it fits in an int.
inline constexpr int kLargestBoxSide = 100'000;

struct PictureJob {
  std::string path;   // from the picture folder, its album included
  std::string store;  // from the picture's folder
  int width = 0;
  int height = 0;
};

// Appends `job` to `out` as a job's four fields.
void AppendJob(std::string& out, const PictureJob& job);

// The jobs of `text` (every byte the program read), in order; nothing when
// a job is cut short, a path or store is not a plain relative path, or a
// side is not a number from 1 to kLargestBoxSide.
std::optional<std::vector<PictureJob>> ReadJobs(std::string_view text);

enum class JobOutcome {
  kMade,           // made and kept in its store folder
  kNotKept,        // made, but its store folder could not be written
  kUnreadable,     // the picture could not be read: missing, not an image, cut short
  kTooManyPixels,  // more pixels than the program decodes
  // Not a job's own outcome but a second line for a job already answered:
  // the dates taken gathered for its thumbnails folder were not recorded.
  kDatesNotRecorded,
};

struct JobResult {
  size_t index = 0;
  JobOutcome outcome = JobOutcome::kMade;
  std::string text;  // why, for all but kMade
};

// The most bytes of a result's text a line carries; the rest is left off.
inline constexpr size_t kLongestResultText = 1000;

// `result` as its line, "\n" included, its text cut to kLongestResultText.
std::string ResultLine(const JobResult& result);

// The result of `line` (without its "\n"); nothing for a line no program
// of this gallery writes.
std::optional<JobResult> ReadResultLine(std::string_view line);

}  // namespace gallery

#endif  // GALLERY_GALLERY_PICTURE_BATCH_H_
