// Runs a program as a web server runs a CGI program, and captures every
// byte it writes, with a bound: a program that has not ended when the time
// is up is killed and reported as hung, so that a hang fails its test
// instead of stopping the whole suite. It can also hang up after the first
// bytes of the answer, as a client that goes away mid-response.
#ifndef GALLERY_TESTS_SUPPORT_BOUNDED_RUN_H_
#define GALLERY_TESTS_SUPPORT_BOUNDED_RUN_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace gallery::testing {

struct BoundedResult {
  std::string output;    // what was read from standard output
  int exit_status = -1;  // -1 unless the program exited normally
  int signal = 0;        // the signal that ended it, if one did
  bool hung = false;     // killed when the time was up
  std::string errors;    // what it wrote to standard error
  long peak_rss_kib = 0;  // its peak resident size (ru_maxrss), in KiB
};

// Far more than any answer takes, even under the sanitizers; only a
// program that waits for something that never comes reaches it.
inline constexpr std::chrono::seconds kHangLimit{120};

// Runs `program` (a path) with exactly `env` as its environment, nothing
// inherited, and `input` on standard input (a memory file, so the program
// can read it at any pace, all of it or none). Stops reading after
// `hang_up_after` bytes and closes the pipe; with 0, before the program
// writes. With `drop_root`, a program started by root runs as the user
// nobody (uid and gid 65534). `args` follow the program's path in its
// argument list: a web server passes none, except (Apache) the words of a
// query string without "=". With `descriptors` above 0 the program starts
// with its three standard descriptors alone and may hold no more than
// `descriptors` open (RLIMIT_NOFILE, as `prlimit --nofile=N:N` sets it).
BoundedResult RunBounded(const std::string& program,
                         const std::map<std::string, std::string>& env,
                         std::string_view input = {}, size_t hang_up_after = SIZE_MAX,
                         bool drop_root = false, std::chrono::seconds limit = kHangLimit,
                         const std::vector<std::string>& args = {}, int descriptors = 0);

// The lines of `text` (a program's output), each without its line feed;
// a last line without one counts too.
std::vector<std::string> LinesOf(const std::string& text);

}  // namespace gallery::testing

#endif  // GALLERY_TESTS_SUPPORT_BOUNDED_RUN_H_
