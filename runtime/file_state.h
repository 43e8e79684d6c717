// What the file system says of a file or folder, kept to tell later whether
// it changed: the identity (device and inode), the size, and the
// modification and change times to the nanosecond.
//
// A time is only as fine as the file system's clock tick, so a file
// changed twice within one tick keeps its times, and its size may stay
// too. A state taken soon after such a time cannot tell: IsRacy says when
// a state is that young, and such a state is never trusted to stand for
// the contents read with it (git's "racily clean" index entries follow the
// same rule).
#ifndef GALLERY_RUNTIME_FILE_STATE_H_
#define GALLERY_RUNTIME_FILE_STATE_H_

#include <cstdint>
#include <string>

namespace gallery {

struct FileState {
  bool exists = false;  // false when stat failed, for whatever reason
  // stat was refused (EACCES): a path on the way may not be searched. Told
  // apart from a path that is not there, which a lookup beneath it reports
  // alike but without a line in the log (ThumbnailFinder).
  bool refused = false;
  bool folder = false;
  bool regular = false;
  bool link = false;  // a symbolic link itself (LinkStateOf only)
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t size = 0;
  int64_t modified_ns = 0;  // nanoseconds since 1970
  int64_t changed_ns = 0;

  bool operator==(const FileState&) const = default;
};

// The state of `path`, following links (a link's target is what the gallery
// reads). A path that cannot be looked at gives a state that does not
// exist.
FileState StateOf(const std::string& path) noexcept;

// `seconds` and `nanoseconds` (0 to 999,999,999) since 1970 as nanoseconds
// since 1970, the scale of the file times. A time beyond the year 2262 (or
// before 1677) does not fit; it is held at the edge, which keeps its order
// against every ordinary time, and a time held at the far edge still lies in
// the future.
int64_t NanosecondsSince1970(int64_t seconds, int64_t nanoseconds) noexcept;

// The state of `path` itself: a symbolic link's own (`link` set), never
// its target's. A link is never changed in place, only replaced, so its
// own times tell when it came to lead where it leads.
FileState LinkStateOf(const std::string& path) noexcept;

// The wall clock in nanoseconds since 1970, the scale of the file times.
int64_t WallClockNs() noexcept;

// How much younger than the moment of reading a modification or change
// time must be for the state to be trusted: two seconds, well above the
// coarsest tick of the file systems a site uses (one second; FAT's two
// seconds are covered too).
inline constexpr int64_t kRacyWindowNs = 2'000'000'000;

// True when `state`, taken at `taken_ns`, has a modification or change time
// less than kRacyWindowNs before that moment (or after it: a clock that
// went back, or a file dated in the future).
bool IsRacy(const FileState& state, int64_t taken_ns) noexcept;

}  // namespace gallery

#endif  // GALLERY_RUNTIME_FILE_STATE_H_
