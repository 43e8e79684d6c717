// One FastCGI request as the request cycle sees it: a RequestSource and a
// ResponseSink over the request libfcgi has read (app/cgi_io.h has the CGI
// process's pair), and how the request ends.
//
// libfcgi owns the protocol: it reads the request's records and writes
// the answer's records (FCGI_STDOUT, FCGI_STDERR, FCGI_END_REQUEST), with
// one exception that pays for itself. libfcgi's FCGI_STDOUT records are its
// 8 KB buffer, a write each, and a web server pays per record: lighttpd 1.4
// stores the records of a large answer in a temporary file with one write
// per record, and at 100,000 pictures (a 369 KB list page) its CPU per
// request fell from 433 to 266 us with records of 64 KB (BENCHMARKS.md). So
// a write of kOwnRecordsFrom bytes or more goes out as FCGI_STDOUT records
// of our own on the request's connection, after FCGX_FFlush has sent what
// libfcgi holds. That reads the connection's descriptor from the request
// (ipcFd, which fcgiapp.h leaves undocumented: there is no call that gives
// it); nothing of libfcgi's is ever written.
//
// What is ours besides is when to stop writing: once a write has failed (it may
// have sent part of a record) or a time limit has cut the connection off,
// nothing more is written to it, and the request ends with its connection
// closed (FCGX_Free). A limit can pass while nothing is being written (a
// body that stopped coming): libfcgi's streams are sound then, and
// FCGX_Finish_r would send the end of the answer to a peer cut off.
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
// to 64 records to a writev, going on after a partial write, and after
// EINTR unless `cut_off()` says a time limit has passed. Never sends an
// empty record, which would end the stream. Returns false when the
// connection fails or is cut off, possibly within a record.
bool WriteStdoutRecords(int fd, int request_id, std::string_view bytes,
                        bool (*cut_off)(const void* context), const void* context);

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
// the request's log lines, as its FCGI_STDERR; large writes as records of
// our own (see the top of this file). Once the connection has failed (a
// write of either stream or of ours failed: a client or web server that
// went away, a time limit that interrupted it) or `limit` has cut it off,
// no later write of the request is tried.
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
  // One of our own writes failed: libfcgi's streams do not know it.
  bool own_write_failed_ = false;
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
