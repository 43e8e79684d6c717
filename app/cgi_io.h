// Where a request comes from and where its answer goes. The request cycle
// only talks to these two interfaces, so the same cycle can answer a request
// from the process environment, one built in a test, or one that arrives
// over another channel.
#ifndef GALLERY_APP_CGI_IO_H_
#define GALLERY_APP_CGI_IO_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace gallery {

class RequestSource {
 public:
  virtual ~RequestSource() = default;
  // The variable's value, or nullopt when it is unset.
  virtual std::optional<std::string> Variable(const std::string& name) const = 0;
  // Reads up to `size` bytes of the request body: the count read, 0 at the
  // end of the body, -1 on error.
  virtual ssize_t ReadBody(char* buffer, size_t size) = 0;
};

class ResponseSink {
 public:
  virtual ~ResponseSink() = default;
  // Writes all of `bytes` as one piece. A failure is not reported: a client
  // that went away must not change what the program does next.
  virtual void Write(std::string_view bytes) = 0;
};

// The CGI process: variables from the environment, body from standard input.
class ProcessRequestSource : public RequestSource {
 public:
  std::optional<std::string> Variable(const std::string& name) const override;
  ssize_t ReadBody(char* buffer, size_t size) override;
};

// Writes to a file descriptor (standard output for the CGI process).
// SIGPIPE must be ignored by the process so that a closed pipe is an error
// return here and not a signal.
class FdResponseSink : public ResponseSink {
 public:
  explicit FdResponseSink(int fd) : fd_(fd) {}
  void Write(std::string_view bytes) override;

 private:
  int fd_;
};

// The full path of the running executable as the kernel records it
// (/proc/self/exe), never argv[0]. Empty when it cannot be read.
std::string RunningExecutablePath();

}  // namespace gallery

#endif  // GALLERY_APP_CGI_IO_H_
