// Small POSIX file helpers shared by the settings, template and caption
// readers. Every file the gallery reads is opened, read and closed within
// the call that needs it; nothing here caches.
#ifndef GALLERY_RUNTIME_FILE_IO_H_
#define GALLERY_RUNTIME_FILE_IO_H_

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace gallery {

// Owns one file descriptor and closes it on destruction.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd = -1) noexcept : fd_(fd) {}
  ~FileDescriptor();
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.fd_) {
    other.fd_ = -1;
  }
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;

  int get() const noexcept { return fd_; }
  bool valid() const noexcept { return fd_ >= 0; }
  // Gives up the descriptor without closing it, for a caller that closes
  // it itself to see close's own failure.
  int release() noexcept {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Opens `path` read-only. Succeeds only for a regular file (or a link to
// one): a folder, FIFO, socket or device counts as a file that cannot be
// opened, so that no reader ever blocks on a FIFO or reads a device. On a
// failure, `reason` (when given) says why, for the error log: the system's
// text ("No such file or directory") or "not a regular file".
FileDescriptor OpenRegularFile(const std::string& path, std::string* reason = nullptr);

// read(2) that retries on EINTR. Returns the byte count, 0 at the end of
// the input, -1 on error.
ssize_t ReadSome(int fd, char* buffer, size_t size) noexcept;

// write(2) until all of `bytes` is written, retrying short writes and
// EINTR. False when a write fails (errno says why).
bool WriteAll(int fd, std::string_view bytes) noexcept;

// Reads the whole file into `out`. Returns false when the file cannot be
// opened (see OpenRegularFile) or a read fails, with `reason` as there.
bool ReadWholeFile(const std::string& path, std::string* out,
                   std::string* reason = nullptr);

// Why `folder` cannot serve as a folder to list and to look things up in,
// for the error log: the system's text ("No such file or directory",
// "Permission denied"), "not a folder", or empty when nothing is wrong.
std::string FolderProblem(const std::string& folder);

// Takes an exclusive flock(2) on `fd`, waiting at most `wait` while
// another holds it, so that a holder that is stuck (or holds it on
// purpose) cannot stop the caller for good. Returns 0 when it is held,
// EWOULDBLOCK when the wait ran out, or the errno of a lock that cannot be
// taken at all (a file system without flock).
int LockWithin(int fd, std::chrono::milliseconds wait) noexcept;

// True when `path` names a regular file, following links. Never true for a
// folder.
bool IsRegularFile(const std::string& path) noexcept;

// True when `path` is a folder, or a link to one.
bool IsFolder(const std::string& path) noexcept;

}  // namespace gallery

#endif  // GALLERY_RUNTIME_FILE_IO_H_
