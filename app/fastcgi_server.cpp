#include "app/fastcgi_server.h"

#include <algorithm>
#include <climits>
#include <string>

#include <fcgiapp.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include "app/cgi_io.h"
#include "app/request_cycle.h"

namespace gallery {
namespace {

// The request's variables are the FastCGI parameters of that request, never
// the process environment, so nothing of the process or of an earlier
// request can stand in for them.
class FastCgiRequestSource : public RequestSource {
 public:
  explicit FastCgiRequestSource(FCGX_Request& request) : request_(request) {}

  std::optional<std::string> Variable(const std::string& name) const override {
    const char* value = FCGX_GetParam(name.c_str(), request_.envp);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  ssize_t ReadBody(char* buffer, size_t size) override {
    int n = FCGX_GetStr(buffer, static_cast<int>(std::min<size_t>(size, INT_MAX)),
                        request_.in);
    return n;  // 0 at the end of the body
  }

 private:
  FCGX_Request& request_;
};

class FastCgiResponseSink : public ResponseSink {
 public:
  explicit FastCgiResponseSink(FCGX_Request& request) : request_(request) {}

  // A client that went away makes the stream fail; the request then simply
  // ends, and the process goes on to the next one.
  void Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      int chunk = static_cast<int>(std::min<size_t>(bytes.size(), 1 << 20));
      if (FCGX_PutStr(bytes.data(), chunk, request_.out) != chunk) return;
      bytes.remove_prefix(static_cast<size_t>(chunk));
    }
  }

 private:
  FCGX_Request& request_;
};

}  // namespace

bool StartedAsFastCgiResponder() noexcept {
  int listening = 0;
  socklen_t length = sizeof listening;
  return ::getsockopt(STDIN_FILENO, SOL_SOCKET, SO_ACCEPTCONN, &listening,
                      &length) == 0 &&
         listening != 0;
}

int ServeFastCgi() {
  if (FCGX_Init() != 0) return 1;
  // Taken once, while the program file is still in place: an install that
  // puts a new copy there leaves this process running the old one, which
  // the kernel then names with " (deleted)" appended, and the settings and
  // templates would be looked for beside a file that does not exist. The
  // folder's files themselves are still read anew for every request.
  const std::string executable_path = RunningExecutablePath();
  FCGX_Request request;
  if (FCGX_InitRequest(&request, STDIN_FILENO, 0) != 0) return 1;
  while (FCGX_Accept_r(&request) >= 0) {
    FastCgiRequestSource source(request);
    FastCgiResponseSink sink(request);
    RunRequestCycle(source, sink, executable_path);
    FCGX_Finish_r(&request);
  }
  FCGX_Free(&request, 1);
  return 0;
}

}  // namespace gallery

#ifdef GALLERY_STATIC_LINK
// libfcgi's helper that opens a listening socket of its own looks host
// names up with gethostbyname. This program never calls it (the process
// manager hands over the socket), but in a static link the reference alone
// would pull in glibc's name-service code, which needs the shared libraries
// of the very glibc version it was built with at run time, and makes the
// linker warn about it. This stand-in keeps that code out; a call would fail
// as a lookup of an unknown host does.
extern "C" struct hostent* gethostbyname(const char* /*name*/) {
  h_errno = HOST_NOT_FOUND;
  return nullptr;
}
#endif
