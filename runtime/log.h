// The error log: one line on standard error per event, which the web
// server or process manager passes on to its own log. Only for what a site
// owner must act on or would want to know; the pages never depend on it.
#ifndef GALLERY_RUNTIME_LOG_H_
#define GALLERY_RUNTIME_LOG_H_

#include <string_view>

namespace gallery {

// Writes the program's name (as it was started, "gallery.cgi"), ": " and
// `message` as one line, in one write so that lines
// of concurrent processes sharing a log do not interleave. Control bytes in
// the message (it may hold a file name from disk) become spaces, so that
// one event is always one line. Never fails: a log that cannot be written
// is no reason to fail a request.
void LogLine(std::string_view message) noexcept;

}  // namespace gallery

#endif  // GALLERY_RUNTIME_LOG_H_
