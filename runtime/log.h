// The error log: one line on standard error per event, which the web
// server or process manager passes on to its own log. Only for what a site
// owner must act on or would want to know; the pages never depend on it.
#ifndef GALLERY_RUNTIME_LOG_H_
#define GALLERY_RUNTIME_LOG_H_

#include <cstdint>
#include <string_view>

namespace gallery {

// Writes the program's name (as it was started, "gallery.cgi"), ": " and
// `message` as one line, in one write so that lines
// of concurrent processes sharing a log do not interleave. Control bytes in
// the message (it may hold a file name from disk) become spaces, so that
// one event is always one line. Never fails: a log that cannot be written
// is no reason to fail a request.
void LogLine(std::string_view message) noexcept;

// How many lines LogLine has been asked to write so far in this process.
// A FastCGI worker keeps a finished page only when building it wrote none:
// a page served again would not write them again, and the error log must
// say what a fresh build says.
uint64_t LogLinesSoFar() noexcept;

// Where log lines go instead of standard error while an object of this
// class lives: a FastCGI request's own error stream, which the web server
// writes to its error log, where the process's standard error may lead
// nowhere. Not nested and not shared between threads: one request at a
// time per process.
class LogRedirect {
 public:
  using Writer = void (*)(void* context, std::string_view line) noexcept;
  LogRedirect(Writer writer, void* context) noexcept;
  ~LogRedirect();
  LogRedirect(const LogRedirect&) = delete;
  LogRedirect& operator=(const LogRedirect&) = delete;
};

}  // namespace gallery

#endif  // GALLERY_RUNTIME_LOG_H_
