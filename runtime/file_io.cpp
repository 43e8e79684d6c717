/*
 * Wraps the POSIX calls for opening, reading, writing, checking and locking files, and reports
 * failures by return value rather than by exception. A whole-file read goes through
 * OpenRegularFile, which hands over an owning FileDescriptor, and then loops on ReadSome until the
 * end. Error text is taken from errno at once, before a later call can overwrite it.
 */
#include "runtime/file_io.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gallery {

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    // The source must end up at -1, or both objects would close the same number, which may by then
    // belong to another file.
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileDescriptor OpenRegularFile(const std::string& path, std::string* reason) {
  // O_NONBLOCK keeps open() itself from waiting for a writer on a FIFO; it
  // has no effect on reads from a regular file.
  FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.valid()) {
    if (reason != nullptr) *reason = std::strerror(errno);
    return file;
  }
  struct stat info;
  // Asking the open descriptor rather than the path makes the answer hold for the very file that
  // will be read, even if the path is replaced meanwhile.
  if (::fstat(file.get(), &info) != 0) {
    if (reason != nullptr) *reason = std::strerror(errno);
    return FileDescriptor();
  }
  if (!S_ISREG(info.st_mode)) {
    if (reason != nullptr) *reason = "not a regular file";
    return FileDescriptor();
  }
  return file;
}

ssize_t ReadSome(int fd, char* buffer, size_t size) noexcept {
  for (;;) {
    ssize_t n = ::read(fd, buffer, size);
    if (n >= 0 || errno != EINTR) return n;
  }
}

bool WriteAll(int fd, std::string_view bytes) noexcept {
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

bool ReadWholeFile(const std::string& path, std::string* out, std::string* reason) {
  FileDescriptor file = OpenRegularFile(path, reason);
  if (!file.valid()) return false;
  out->clear();
  struct stat info;
  // The size only saves reallocations; the loop below reads to the real end, so a file that grows
  // or shrinks is still handled. After a failed read, `out` holds the part read so far.
  if (::fstat(file.get(), &info) == 0 && info.st_size > 0) {
    out->reserve(static_cast<size_t>(info.st_size));
  }
  char buffer[65536];
  for (;;) {
    ssize_t n = ReadSome(file.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (reason != nullptr) *reason = std::strerror(errno);
      return false;
    }
    if (n == 0) return true;
    out->append(buffer, static_cast<size_t>(n));
  }
}

std::string FolderProblem(const std::string& folder) {
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0) return std::strerror(errno);
  if (!S_ISDIR(info.st_mode)) return "not a folder";
  // Listing needs read permission, looking up a picture search permission.
  if (::access(folder.c_str(), R_OK | X_OK) != 0) return std::strerror(errno);
  return {};
}

bool IsRegularFile(const std::string& path) noexcept {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool IsFolder(const std::string& path) noexcept {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

int LockWithin(int fd, std::chrono::milliseconds wait) noexcept {
  using Clock = std::chrono::steady_clock;
  // Polled rather than waited for with an alarm: a FastCGI worker's
  // SIGALRM is its time limit's.
  constexpr std::chrono::milliseconds kPause{20};
  const Clock::time_point deadline = Clock::now() + wait;
  // The lock is tried before the clock is looked at, so a wait of zero still gets one attempt.
  // With 45 ms the sleeps are about 20, 20 and 5 ms, followed by a last attempt at the deadline.
  for (;;) {
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EWOULDBLOCK && errno != EINTR) return errno;
    const Clock::duration left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return EWOULDBLOCK;
    const auto pause = std::chrono::duration_cast<std::chrono::nanoseconds>(
        std::min<Clock::duration>(left, kPause));
    const timespec sleep{0, static_cast<long>(pause.count())};
    ::nanosleep(&sleep, nullptr);
  }
}

}  // namespace gallery
