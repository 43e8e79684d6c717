// The FastCGI responder mode of gallery.cgi: a long-running supervisor with
// worker processes (app/fastcgi_supervisor.h) that answer request after
// request over the listening socket a process manager (spawn-fcgi,
// lighttpd's mod_fastcgi, Apache's mod_fcgid) hands the program as standard
// input. Each request runs the very same request cycle as a CGI process,
// with its own request, response and web module, so the answers are the
// same to the byte; only a request over a size limit gets an answer of its
// own.
//
// libfcgi owns the protocol: accepting connections, FCGI_WEB_SERVER_ADDRS,
// reading and writing records, keeping a connection the peer keeps. Ours
// are the limits, the signals and the supervisor. A worker waits while
// libfcgi reads the next request (app/fastcgi_listener.h), answers it under
// the time and size limits (app/fastcgi_limits.h) through a request source
// and response sink over that request (app/fastcgi_request_io.h), and
// waits for the next one, on the same connection if the peer keeps it
// open.
#ifndef GALLERY_APP_FASTCGI_SERVER_H_
#define GALLERY_APP_FASTCGI_SERVER_H_

namespace gallery {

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
