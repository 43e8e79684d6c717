// One FastCGI request as the request cycle sees it: a RequestSource and a
// ResponseSink over the request libfcgi has read (app/cgi_io.h has the CGI
// process's pair), and how the request ends.
//
// libfcgi owns the protocol: it reads the request's records and writes
// every record of the answer (FCGI_STDOUT, FCGI_STDERR, FCGI_END_REQUEST).
// What is ours is when to stop writing: once a write has failed (it may
// have sent part of a record) or a time limit has cut the connection off,
// nothing more is written to it, and the request ends with its connection
// closed (FCGX_Free). A limit can pass while nothing is being written (a
// body that stopped coming): libfcgi's streams are sound then, and
// FCGX_Finish_r would send the end of the answer to a peer cut off.
#ifndef GALLERY_APP_FASTCGI_REQUEST_IO_H_
#define GALLERY_APP_FASTCGI_REQUEST_IO_H_

#include <fcgiapp.h>
#include <optional>
#include <string>
#include <string_view>

#include "app/cgi_io.h"
#include "app/fastcgi_limits.h"

namespace gallery {

// The request's variables are its FastCGI parameters, never the process
// environment, so nothing of the process or of an earlier request can stand
// in for them. Its body is read under the body stall limit: each read sets
// `limit` to kFastCgiBodyStallLimit from now, unless the answer deadline
// comes first, and to the answer deadline again after it. A body that stops
// coming ends the read as a failed read does: the request keeps what came.
class FastCgiRequestSource : public RequestSource {
 public:
  FastCgiRequestSource(FCGX_Request& request, TimeLimit& limit,
                       FastCgiClock::time_point answer_deadline)
      : request_(request), limit_(limit), answer_deadline_(answer_deadline) {}

  std::optional<std::string> Variable(const std::string& name) const override;
  ssize_t ReadBody(char* buffer, size_t size) override;

 private:
  FCGX_Request& request_;
  TimeLimit& limit_;
  const FastCgiClock::time_point answer_deadline_;
};

// The answer, as FCGI_STDOUT of the request through libfcgi's stream, and
// the request's log lines, as its FCGI_STDERR. Once the connection has
// failed (a write of either stream failed: a client or web server that went
// away, a time limit that interrupted it) or `limit` has cut it off, no
// later write of the request is tried.
class FastCgiResponseSink : public ResponseSink {
 public:
  FastCgiResponseSink(FCGX_Request& request, const TimeLimit& limit)
      : request_(request), limit_(limit) {}

  void Write(std::string_view bytes) override;
  // One line of the request's error log.
  void WriteLogLine(std::string_view line);

  // True once the connection can take no more of the request.
  bool Failed() const;

 private:
  FCGX_Request& request_;
  const TimeLimit& limit_;
};

// How a request ends when nothing failed.
enum class AfterAnswer { kAsThePeerAsked, kClose };

// Ends the request answered through `sink`. Unless the sink failed, libfcgi
// ends it (the streams' last records and FCGI_END_REQUEST), and closes the
// connection unless the peer keeps it (FCGI_KEEP_CONN) and `after` allows;
// when it failed, nothing more is written and the connection is closed.
void FinishRequest(FCGX_Request& request, const FastCgiResponseSink& sink, AfterAnswer after);

}  // namespace gallery

#endif  // GALLERY_APP_FASTCGI_REQUEST_IO_H_
