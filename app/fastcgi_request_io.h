// One FastCGI request as the request cycle sees it: a RequestSource and a
// ResponseSink over the request libfcgi has read (app/cgi_io.h has the CGI
// process's pair), and how the request ends.
//
// libfcgi owns the protocol: it reads the request's records and writes
// FCGI_STDERR, FCGI_END_REQUEST and the answer's small writes. One thing is
// written here instead, through its public API alone: a write of
// kOwnRecordsFrom bytes or more goes out as FCGI_STDOUT records of our own
// on the request's connection, after FCGX_FFlush has sent what libfcgi
// holds. libfcgi's records are its 8 KB buffer, a write each, and a web
// server pays per record (lighttpd 1.4 stores the records of a large answer
// in a temporary file with a write per record); these are up to eight times
// as large, up to 4 MB of them to a writev. Nothing here writes into
// libfcgi's streams: a failure of our own writes is kept in the sink, and
// FinishRequest closes the connection itself.
#ifndef GALLERY_APP_FASTCGI_REQUEST_IO_H_
#define GALLERY_APP_FASTCGI_REQUEST_IO_H_

#include <cstddef>
#include <fcgiapp.h>
#include <optional>
#include <string>
#include <string_view>

#include "app/cgi_io.h"
#include "app/fastcgi_limits.h"

namespace gallery {

// The most content one record of ours carries: the largest multiple of 8
// that a record's 16-bit content length can say, so that no record needs
// padding to keep the next one aligned.
inline constexpr size_t kRecordContentMost = 65528;
// A write of at least this goes out in records of its own; a smaller one
// is copied into libfcgi's buffer (8 KB), whose one record then carries it
// with whatever else is small, the header block say, in one write.
inline constexpr size_t kOwnRecordsFrom = 8192;

// Sends `bytes` on the connection `fd` as FCGI_STDOUT records of request
// `request_id`, each of at most kRecordContentMost bytes and unpadded, up
// to 64 records to a writev, going on after a partial write or EINTR.
// Never sends an empty record, which would end the stream. Returns false,
// with errno set, when the connection fails, possibly within a record.
bool WriteStdoutRecords(int fd, int request_id, std::string_view bytes);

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

// The answer, as FCGI_STDOUT of the request: small writes through libfcgi's
// stream, large ones as records of our own (see the top of this file). Once
// a write fails, whether libfcgi's or ours (a client or web server that
// went away, a time limit that shut the connection down), no later write of
// the request is tried.
class FastCgiResponseSink : public ResponseSink {
 public:
  explicit FastCgiResponseSink(FCGX_Request& request) : request_(request) {}

  void Write(std::string_view bytes) override;

  // True once one of our own writes failed: the connection may end within
  // a record, and libfcgi does not know it.
  bool Failed() const { return failed_; }

 private:
  FCGX_Request& request_;
  bool failed_ = false;
};

// Ends the request answered through `sink`. Normally libfcgi ends it
// (FCGX_Finish_r: the streams' last records and FCGI_END_REQUEST) and closes
// the connection unless the peer keeps it and nothing failed. When one of
// our own writes failed, nothing more is written, since what was sent may
// end within a record: the request's streams are freed and its connection
// closed (FCGX_Free). Either way request.ipcFd is negative afterwards when
// the connection was closed.
void FinishRequest(FCGX_Request& request, const FastCgiResponseSink& sink);

}  // namespace gallery

#endif  // GALLERY_APP_FASTCGI_REQUEST_IO_H_
