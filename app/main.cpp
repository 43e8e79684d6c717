// gallery.cgi: answers one CGI request and exits with status 0, or, when a
// FastCGI process manager starts it on a listening socket, answers request
// after request the same way.
#include <csignal>
#include <unistd.h>

#include "app/cgi_io.h"
#include "app/request_cycle.h"
#ifdef GALLERY_HAVE_FASTCGI
#include "app/fastcgi_server.h"
#endif

int main() {
  // A client that goes away closes our output; the write then fails
  // quietly instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
#ifdef GALLERY_HAVE_FASTCGI
  if (gallery::StartedAsFastCgiResponder()) return gallery::ServeFastCgi();
#endif
  gallery::ProcessRequestSource source;
  gallery::FdResponseSink sink(STDOUT_FILENO);
  gallery::RunRequestCycle(source, sink, gallery::RunningExecutablePath());
  return 0;
}
