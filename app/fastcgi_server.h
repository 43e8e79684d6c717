// The FastCGI responder mode of gallery.cgi: a long-running supervisor with
// worker processes (app/fastcgi_supervisor.h) that answer request after
// request over the listening socket a process manager (spawn-fcgi,
// lighttpd's mod_fastcgi, Apache's mod_fcgid) hands the program as standard
// input. Each request runs the very same request cycle as a CGI process,
// with its own request, response and web module, so the answers are the
// same to the byte; only a request over a size limit gets an answer of its
// own.
#ifndef GALLERY_APP_FASTCGI_SERVER_H_
#define GALLERY_APP_FASTCGI_SERVER_H_

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace gallery {

// The limits every connection and request lives under. A connection that
// exceeds a time limit is shut down and closed, with one line in the error
// log; a request over a size limit is answered with status 413 and the
// connection closed, with one line in the error log; either way the worker
// goes on with the next connection.
//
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
// The number of worker processes, 1 to kFastCgiMostWorkers; unset or
// anything else, DefaultWorkerCount().
inline constexpr const char* kFastCgiWorkersVariable = "GALLERY_FASTCGI_WORKERS";
inline constexpr int kFastCgiMostWorkers = 1024;

// True when standard input is a listening socket, which is how FastCGI
// process managers start a responder. A web server starting a CGI process
// gives it a pipe, a file or nothing there instead.
bool StartedAsFastCgiResponder() noexcept;

// Becomes the supervisor of the workers that accept and answer requests on
// standard input, until SIGTERM or SIGINT, or until the listening socket
// itself is gone. Returns the process exit status: 0 after a stop signal,
// 1 when the socket is gone or libfcgi cannot start.
int ServeFastCgi();

}  // namespace gallery

#endif  // GALLERY_APP_FASTCGI_SERVER_H_
