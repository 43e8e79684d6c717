/*
 * Sets a file's times with utimensat, either to a given moment or back to what stat read before a
 * rewrite. A failed ASSERT returns from the helper alone, so by default the calling test runs on.
 */
#include "tests/support/file_times.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "runtime/file_io.h"
#include "runtime/file_state.h"

namespace gallery::testing {

int64_t TimeNs(const timespec& time) {
  return NanosecondsSince1970(time.tv_sec, time.tv_nsec);
}

void SetFileTime(const std::string& path, int64_t seconds, long nanoseconds) {
  const timespec time = {static_cast<time_t>(seconds), nanoseconds};
  const timespec times[2] = {time, time};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

void RewriteKeepingTimes(const std::string& path, std::string_view text) {
  struct stat before;
  // Read before the open, since O_TRUNC and the write both move the modification time.
  ASSERT_EQ(::stat(path.c_str(), &before), 0) << path;
  {
    // Truncated in place, not replaced: the file stays the same file.
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
    ASSERT_TRUE(file.valid()) << path;
    ASSERT_EQ(::write(file.get(), text.data(), text.size()),
              static_cast<ssize_t>(text.size()))
        << path;
  }
  // utimensat takes the access time first, then the modification time.
  const timespec times[2] = {before.st_atim, before.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

}  // namespace gallery::testing
