// gallery.cgi: answers one CGI request and exits with status 0.
#include <csignal>
#include <unistd.h>

#include "app/cgi_io.h"
#include "app/request_cycle.h"

int main() {
  // A client that goes away closes our standard output; the write then
  // fails quietly instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  gallery::ProcessRequestSource source;
  gallery::FdResponseSink sink(STDOUT_FILENO);
  gallery::RunRequestCycle(source, sink, gallery::RunningExecutablePath());
  return 0;
}
