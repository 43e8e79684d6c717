// File times as the caching tests handle them: set to a moment of the
// test's choosing, or kept while a file's bytes change, so that a case can
// say which of a file's times tells the program of a change.
#ifndef GALLERY_TESTS_SUPPORT_FILE_TIMES_H_
#define GALLERY_TESTS_SUPPORT_FILE_TIMES_H_

#include <time.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace gallery::testing {

// `time` in nanoseconds since 1970, as the program compares times.
int64_t TimeNs(const timespec& time);

// Sets the access and modification times of `path` (of a link's target) to
// `seconds` and `nanoseconds` since 1970; a failure fails the test.
void SetFileTime(const std::string& path, int64_t seconds, long nanoseconds = 0);

// Writes `text` over the bytes of the existing file `path`, in the same
// file, then puts its access and modification times back: only its change
// time tells.
void RewriteKeepingTimes(const std::string& path, std::string_view text);

}  // namespace gallery::testing

#endif  // GALLERY_TESTS_SUPPORT_FILE_TIMES_H_
