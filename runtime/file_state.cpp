/*
 * Turns the result of stat or lstat into a FileState and judges whether its times are too recent
 * to rely on. File times and the wall clock pass through the same conversion to nanoseconds, so
 * IsRacy can compare them directly.
 */
#include "runtime/file_state.h"

#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

namespace gallery {
namespace {

int64_t Nanoseconds(const timespec& time) noexcept {
  return NanosecondsSince1970(time.tv_sec, time.tv_nsec);
}

// `looked` is the result of stat or lstat on `info`.
FileState StateFrom(int looked, const struct stat& info) noexcept {
  FileState state;
  // On failure `info` was never filled in, so nothing is read from it and the other fields keep
  // their defaults.
  if (looked != 0) {
    state.refused = errno == EACCES;
    return state;
  }
  state.exists = true;
  state.link = S_ISLNK(info.st_mode);
  state.folder = S_ISDIR(info.st_mode);
  state.regular = S_ISREG(info.st_mode);
  state.device = info.st_dev;
  state.inode = info.st_ino;
  state.size = info.st_size;
  state.modified_ns = Nanoseconds(info.st_mtim);
  state.changed_ns = Nanoseconds(info.st_ctim);
  return state;
}

}  // namespace

int64_t NanosecondsSince1970(int64_t seconds, int64_t nanoseconds) noexcept {
  constexpr int64_t kBillion = 1'000'000'000;
  // The spare second at each edge leaves room for the nanoseconds: 9223372035 seconds plus
  // 999,999,999 ns still fits in 64 bits.
  const int64_t held =
      std::clamp<int64_t>(seconds, INT64_MIN / kBillion + 1, INT64_MAX / kBillion - 1);
  return held * kBillion + nanoseconds;
}

FileState StateOf(const std::string& path) noexcept {
  struct stat info;
  const int looked = ::stat(path.c_str(), &info);
  return StateFrom(looked, info);
}

FileState LinkStateOf(const std::string& path) noexcept {
  struct stat info;
  const int looked = ::lstat(path.c_str(), &info);
  return StateFrom(looked, info);
}

int64_t WallClockNs() noexcept {
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

bool IsRacy(const FileState& state, int64_t taken_ns) noexcept {
  if (!state.exists) return false;
  const int64_t trusted_until = taken_ns - kRacyWindowNs;
  // Taken at 10 s, a time of 8.5 s is racy, while exactly 8 s is not.
  return state.modified_ns > trusted_until || state.changed_ns > trusted_until;
}

}  // namespace gallery
