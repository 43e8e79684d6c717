#include "pictures/many_pictures.h"

#include <unistd.h>
#include <vips/vips.h>

#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <new>
#include <optional>
#include <string_view>
#include <vector>

#include "gallery/list_rules.h"
#include "gallery/made_pictures.h"
#include "gallery/picture_batch.h"
#include "gallery/picture_store.h"
#include "gallery/taken_index.h"
#include "pictures/fit_picture.h"
#include "pictures/taken_date.h"
#include "runtime/file_io.h"

namespace gallery {
namespace {

bool ReadAll(int fd, std::string& out) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out.append(buffer, static_cast<size_t>(n));
  }
}

int Fail(MadeStatus status, std::string_view what) {
  std::string line(what);
  line += '\n';
  (void)WriteAll(STDERR_FILENO, line);
  return status;
}

// The dates taken a worker read for the thumbnails of one folder, recorded
// in the folder's index (RecordTaken) in one write when the worker goes on
// to another folder's thumbnails and when it has no more jobs: the index
// is read and written whole, and once a picture that would be a folder's
// whole index written again for each of its photos. The jobs come folder
// by folder, so each worker writes each folder's index about once; under
// the index's lock, so that dates another writer (the thumbnail action)
// recorded meanwhile are kept.
class GatheredDates {
 public:
  explicit GatheredDates(const std::string& root) : root_(root) {}

  // Adds the date of job `index` for the thumbnails of `album`, first
  // recording those of another album. The result line, when recording them
  // failed.
  std::optional<JobResult> Add(std::string_view album, size_t index, TakenEntry entry) {
    std::optional<JobResult> failed;
    if (album != album_) failed = Record();
    album_ = album;
    last_job_ = index;
    entries_.push_back(std::move(entry));
    return failed;
  }

  // Records what is gathered and starts afresh; the result line when that
  // failed.
  std::optional<JobResult> Record() {
    if (entries_.empty()) return std::nullopt;
    std::vector<TakenEntry> entries = std::move(entries_);
    entries_.clear();
    std::string reason;
    const FileDescriptor folder =
        OpenStoreFolder(root_, album_, kThumbnailFolderName, /*make_store=*/false, reason);
    if (folder.valid() && RecordTaken(folder.get(), std::move(entries), reason)) {
      return std::nullopt;
    }
    JobResult result;
    result.index = last_job_;
    result.outcome = JobOutcome::kDatesNotRecorded;
    result.text = reason;
    return result;
  }

 private:
  const std::string& root_;
  std::string album_;
  size_t last_job_ = 0;
  std::vector<TakenEntry> entries_;
};

// Makes `job`'s picture and keeps it, as the single mode does, but answers
// only the outcome: the bytes are the kept file's. A thumbnail kept has
// its picture's date taken gathered in `dates`; the line of dates that
// could not be recorded goes to `dates_failed`.
JobResult MakeOne(const std::string& root, const PictureJob& job, size_t index,
                  GatheredDates& dates, std::optional<JobResult>& dates_failed) {
  JobResult result;
  const size_t slash = job.path.rfind('/');
  const std::string_view path = job.path;
  const std::string_view album = slash == std::string::npos ? "" : path.substr(0, slash);
  const std::string_view name = path.substr(slash + 1);
  std::string reason;
  const FileDescriptor picture = OpenRegularFile(root + "/" + job.path, &reason);
  if (!picture.valid()) {
    result.outcome = JobOutcome::kUnreadable;
    result.text = reason;
    return result;
  }
  struct stat picture_state;
  if (::fstat(picture.get(), &picture_state) != 0) {
    result.outcome = JobOutcome::kUnreadable;
    result.text = std::strerror(errno);
    return result;
  }
  const FitResult fitted = FitPicture(picture.get(), job.width, job.height,
                                      MadeFormatFor(name).writer,
                                      {kMostDecodedPixels, kMostDecodedBytes});
  if (fitted.outcome != FitOutcome::kMade) {
    result.outcome = fitted.outcome == FitOutcome::kTooManyPixels ? JobOutcome::kTooManyPixels
                                                                  : JobOutcome::kUnreadable;
    result.text = fitted.reason;
    return result;
  }
  const FileDescriptor folder = OpenStoreFolder(root, album, job.store, /*make_store=*/true, reason);
  // With its picture's time as read, as the single mode keeps it.
  if (!folder.valid() ||
      !StoreFile(folder.get(), name, fitted.bytes, reason, &picture_state.st_mtim)) {
    result.outcome = JobOutcome::kNotKept;
    result.text = reason;
    return result;
  }
  // As the single mode: a kept thumbnail records its picture's date taken,
  // under the picture's state from before it was read.
  if (job.store == kThumbnailFolderName) {
    dates_failed = dates.Add(album, index, TakenEntryOf(name, picture_state, fitted.taken_s));
  }
  return result;
}

// A worker: starts libvips for itself and makes job after job, each its
// result line written whole (ResultLine keeps a line within PIPE_BUF, so
// that the workers' lines never mix), until none is left. `tell` says
// whether this worker is the one to say why libvips could not start.
int Work(const char* program, const std::string& root, const std::vector<PictureJob>& jobs,
         std::atomic<size_t>& next, bool tell) {
  std::string reason;
  if (!StartPictureLibrary(program, reason)) {
    if (tell) Fail(kNoPictureLibrary, "cannot start libvips: " + reason);
    return kNoPictureLibrary;
  }
  // One picture per worker, each decoded by its worker alone.
  vips_concurrency_set(1);
  GatheredDates dates(root);
  for (size_t i = next++; i < jobs.size(); i = next++) {
    std::optional<JobResult> dates_failed;
    JobResult result = MakeOne(root, jobs[i], i, dates, dates_failed);
    result.index = i;
    if (!WriteAll(STDOUT_FILENO, ResultLine(result))) return kMade;
    if (dates_failed && !WriteAll(STDOUT_FILENO, ResultLine(*dates_failed))) return kMade;
  }
  if (const std::optional<JobResult> dates_failed = dates.Record()) {
    (void)WriteAll(STDOUT_FILENO, ResultLine(*dates_failed));
  }
  return kMade;
}

}  // namespace

bool IsManyPicturesCommand(int argc, const char* const* argv) {
  return argc == 3 && std::string_view(argv[1]) == "--many";
}

int RunManyPictures(const char* program, const std::string& picture_folder) {
  std::string input;
  if (!ReadAll(STDIN_FILENO, input)) {
    return Fail(kMadeUsage, "gallery-pictures --many: cannot read the jobs");
  }
  const std::optional<std::vector<PictureJob>> jobs = ReadJobs(input);
  if (!jobs) {
    return Fail(kMadeUsage,
                "gallery-pictures --many: the standard input holds no jobs "
                "(PATH, STORE, WIDTH and HEIGHT, each ended by a NUL byte)");
  }
  const long processors = ::sysconf(_SC_NPROCESSORS_ONLN);
  const size_t workers = std::min<size_t>(processors > 0 ? static_cast<size_t>(processors) : 1,
                                          std::max<size_t>(jobs->size(), 1));

  // The next job to take, shared by the workers: each takes the next when
  // it is done, so that a slow picture holds up no other worker.
  static_assert(std::atomic<size_t>::is_always_lock_free);
  void* shared = ::mmap(nullptr, sizeof(std::atomic<size_t>), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (shared == MAP_FAILED) {
    return Fail(kNoPictureLibrary, std::string("gallery-pictures --many: ") + std::strerror(errno));
  }
  std::atomic<size_t>* next = new (shared) std::atomic<size_t>(0);

  std::vector<pid_t> children;
  for (size_t k = 0; k < workers; ++k) {
    const pid_t child = ::fork();
    if (child == 0) _exit(Work(program, picture_folder, *jobs, *next, /*tell=*/k == 0));
    if (child > 0) children.push_back(child);
  }
  int status = children.empty() ? kNoPictureLibrary : kMade;
  for (const pid_t child : children) {
    int ended = 0;
    while (::waitpid(child, &ended, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(ended) || WEXITSTATUS(ended) != kMade) {
      status = WIFEXITED(ended) ? WEXITSTATUS(ended) : kPictureUnreadable;
    }
  }
  return status;
}

}  // namespace gallery
