// The limits a FastCGI worker's connections and requests live under, and
// what enforces them. A connection that exceeds a time limit is cut off:
// whatever libfcgi is blocked in on it fails, nothing more is written to it,
// and it is closed, with one line in the error log; a request over a size
// limit is answered with status 413 and its connection closed, with one
// line in the error log; either way the worker goes on with the next
// connection.
#ifndef GALLERY_APP_FASTCGI_LIMITS_H_
#define GALLERY_APP_FASTCGI_LIMITS_H_

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/cgi_io.h"

namespace gallery {

// From the moment a connection is accepted, or the previous answer on a
// connection the peer keeps open (FCGI_KEEP_CONN) was sent, the request's
// FCGI_BEGIN_REQUEST and all of its FCGI_PARAMS must arrive within this.
inline constexpr std::chrono::seconds kFastCgiRequestLimit{5};
// Each piece of a request body that the gallery reads (up to 16 KiB) must
// arrive within this.
inline constexpr std::chrono::seconds kFastCgiBodyStallLimit{5};
// From the end of the parameters, reading the body, building the page and
// sending it must be done within this.
inline constexpr std::chrono::seconds kFastCgiAnswerLimit{30};
// A worker still on one request this long after its parameters came is
// killed by its supervisor and replaced. By then the answer limit has shut
// its connection down; a worker that goes on is held by what no shutdown
// ends, such as a read from a hung file system. The 5 s over the answer
// limit leave a worker on a busy machine the time to finish a page whose
// peer was cut off, and to write its log line.
inline constexpr std::chrono::seconds kFastCgiStuckLimit = kFastCgiAnswerLimit +
                                                           std::chrono::seconds{5};
// The names and values of a request's parameters together, in bytes;
// FCGI_ROLE, which libfcgi adds from the FCGI_BEGIN_REQUEST record,
// included.
inline constexpr size_t kFastCgiParametersLimit = size_t{1} << 20;
// The body length a request may announce (CONTENT_LENGTH, read as the
// request reads it). The gallery reads and drops the body.
inline constexpr int64_t kFastCgiBodyLimit = int64_t{8} << 20;
// Each worker's address space. libfcgi allocates what a record announces
// before the gallery sees any of it; a worker that runs out ends, and is
// replaced. A sanitizer build sets none: its shadow memory alone is larger.
inline constexpr uint64_t kFastCgiWorkerMemory = uint64_t{1} << 30;
// The exit status of a worker that ran out of memory with nothing kept to
// let go of (KeptBetweenRequests::exhausted): a new one takes its place.
inline constexpr int kWorkerExitOutOfMemory = 4;

using FastCgiClock = std::chrono::steady_clock;

// Which time limit is running, so that the log can say which one cut a
// peer off.
enum LimitKind : int { kNoLimit = 0, kRequestLimit, kBodyStallLimit, kAnswerLimit };

// How often SIGALRM comes again once a limit has passed, until the limit
// is set anew or cleared: a signal that lands between two system calls
// interrupts nothing, and the next one a moment later finds the wait.
inline constexpr std::chrono::milliseconds kCutOffRepeat{50};

// Makes SIGALRM the time limits' signal, without SA_RESTART, so that it
// breaks whatever libfcgi or the worker is blocked in (EINTR); libfcgi
// takes that as a failed read or write. `on_cut`, unless null, runs in the
// signal handler each time a SIGALRM finds a limit passed; it must be
// async-signal-safe. Once per worker, after FCGX_Init, which installs
// handlers of its own where none is set.
void InstallTimeLimitHandler(void (*on_cut)() noexcept);

// Makes SIGALRM come at once and every kCutOffRepeat after, so that a
// blocking call in progress or about to start is interrupted, without
// counting as a limit passed. Async-signal-safe: for a stop signal's
// handler, which runs only while the worker waits, never while it sets a
// limit.
void InterruptWaitsSoon() noexcept;

// The one timer of the worker (SIGALRM), running for the connection in
// hand. A limit knows no descriptor: from its time on, SIGALRM interrupts
// the worker every kCutOffRepeat, whatever libfcgi or the response sink is
// blocked in fails, and the limit counts as hit; the request's writes stop
// (FastCgiResponseSink) and its connection is closed without another
// byte. A SIGALRM before the limit's time (from InterruptWaitsSoon) counts
// for nothing.
class TimeLimit {
 public:
  // From now on, cuts the connection off at `when`, in place of any earlier
  // limit.
  void Set(LimitKind kind, FastCgiClock::time_point when);

  // Stops the limit.
  void Clear();

  // The limit that cut the connection off since the last TakeHit, if one
  // did.
  LimitKind Hit() const;
  // The same, and forgets it.
  LimitKind TakeHit();
};

// Writes the error log's line for a peer cut off by `hit`; nothing for
// kNoLimit.
void LogCutOff(LimitKind hit);

// Why a request is refused, or nothing when it is within the size limits.
// `parameters` are the request's parameters as libfcgi holds them (each
// "name=value", the array ended by a null pointer, or null itself); the
// body length is read from `source` by the request's own variable and
// number rules, and no body is read.
std::optional<std::string> OverSizeLimit(char* const* parameters,
                                         const RequestSource& source);

// Writes the answer to a request over a size limit: status 413 and a short
// page saying which limit, in one write with the header block whatever
// SERVER_PROTOCOL holds, as the server error page is written.
void AnswerTooLarge(ResponseSink& sink, std::string_view reason);

// Lowers the worker's address space limit to kFastCgiWorkerMemory where it
// is higher or unlimited; nothing in a sanitizer build.
void LimitWorkerMemory();

}  // namespace gallery

#endif  // GALLERY_APP_FASTCGI_LIMITS_H_
