#include "pictures/many_pictures.h"

#include <unistd.h>
#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "gallery/made_pictures.h"
#include "gallery/picture_batch.h"
#include "gallery/picture_store.h"
#include "pictures/fit_picture.h"
#include "runtime/file_io.h"

namespace gallery {
namespace {

bool WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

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

// Makes `job`'s picture and keeps it, as the single mode does, but answers
// only the outcome: the bytes are the kept file's.
JobResult MakeOne(const std::string& root, const PictureJob& job) {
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
  const FitResult fitted = FitPicture(picture.get(), job.width, job.height,
                                      MadeFormatFor(name).writer, kMostDecodedPixels);
  if (fitted.outcome != FitOutcome::kMade) {
    result.outcome = fitted.outcome == FitOutcome::kTooManyPixels ? JobOutcome::kTooManyPixels
                                                                  : JobOutcome::kUnreadable;
    result.text = fitted.reason;
    return result;
  }
  const FileDescriptor folder = OpenStoreFolder(root, album, job.store, /*make_store=*/true,
                                                reason);
  if (!folder.valid() || !StoreFile(folder.get(), name, fitted.bytes, reason)) {
    result.outcome = JobOutcome::kNotKept;
    result.text = reason;
  }
  return result;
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
  std::string reason;
  if (!StartPictureLibrary(program, reason)) {
    return Fail(kNoPictureLibrary, "cannot start libvips: " + reason);
  }
  // One picture per thread, each decoded by its thread alone.
  vips_concurrency_set(1);
  const size_t threads = std::min<size_t>(
      std::max(1u, std::thread::hardware_concurrency()), std::max<size_t>(jobs->size(), 1));

  std::atomic<size_t> next{0};
  std::mutex output;
  const auto work = [&] {
    for (size_t i = next++; i < jobs->size(); i = next++) {
      JobResult result = MakeOne(picture_folder, (*jobs)[i]);
      result.index = i;
      const std::string line = ResultLine(result);
      const std::lock_guard<std::mutex> lock(output);
      (void)WriteAll(STDOUT_FILENO, line);
    }
    // libvips keeps buffers per thread until the thread tells it it ends.
    vips_thread_shutdown();
  };
  std::vector<std::thread> workers;
  for (size_t i = 1; i < threads; ++i) workers.emplace_back(work);
  work();
  for (std::thread& worker : workers) worker.join();
  return kMade;
}

}  // namespace gallery
