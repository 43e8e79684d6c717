#include "app/fastcgi_server.h"

#include <charconv>
#include <csignal>
#include <cstdlib>
#include <fcgiapp.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

#include "app/cgi_io.h"
#include "app/fastcgi_limits.h"
#include "app/fastcgi_listener.h"
#include "app/fastcgi_request_io.h"
#include "app/fastcgi_supervisor.h"
#include "app/request_cycle.h"
#include "runtime/log.h"

namespace gallery {
namespace {

// Checks and answers the request libfcgi has read, and ends it: its
// connection is closed on the way unless the peer asked to keep it.
void AnswerOneRequest(FCGX_Request& request, TimeLimit& limit,
                      const std::string& executable_path,
                      KeptBetweenRequests& kept_between_requests) {
  const FastCgiClock::time_point answer_deadline = FastCgiClock::now() + kFastCgiAnswerLimit;
  limit.Set(kAnswerLimit, answer_deadline);
  // What the answer limit cannot end (a read from a hung file system), the
  // supervisor does: it kills a worker stuck here (fastcgi_supervisor.h).
  const RequestUnderWatch watched;
  FastCgiRequestSource source(request, limit, answer_deadline);
  FastCgiResponseSink sink(request, limit);
  AfterAnswer after = AfterAnswer::kAsThePeerAsked;
  if (std::optional<std::string> refusal = OverSizeLimit(request.envp, source)) {
    LogLine("FastCGI worker " + std::to_string(::getpid()) +
            ": request refused: " + *refusal);
    AnswerTooLarge(sink, *refusal);
    // The body is left unread: the connection cannot carry another request.
    after = AfterAnswer::kClose;
  } else {
    // What the request has to say about the site goes to its own error
    // stream, which the web server writes to its error log; a process
    // manager may have left this process's standard error nowhere.
    const LogRedirect to_request(
        [](void* context, std::string_view line) noexcept {
          static_cast<FastCgiResponseSink*>(context)->WriteLogLine(line);
        },
        &sink);
    RunRequestCycle(source, sink, executable_path, &kept_between_requests);
  }
  FinishRequest(request, sink, after);
  limit.Clear();
  LogCutOff(limit.TakeHit());
}

// One worker: answers request after request, until asked to stop. Returns
// the worker's exit status.
int RunWorker(int listening_fd, const std::string& executable_path) {
  LimitWorkerMemory();
  // A worker answers many requests: what they read is kept between them,
  // checked against the file system before each use.
  KeptBetweenRequests kept_between_requests;
  LeaveQuietConnectionsToTheRequestLimit();
  if (FCGX_Init() != 0) return 1;
  // After FCGX_Init, which installs handlers of its own. Its SIGUSR1
  // handler would make every later accept fail (FCGX_ShutdownPending);
  // SIGUSR1 changes nothing here, as the supervisor has it.
  ::signal(SIGUSR1, SIG_IGN);
  InstallTimeLimitHandler(&Listener::StopAccepting);
  const sigset_t waiting_mask = BlockStopSignals();

  TimeLimit limit;
  Listener listener(listening_fd, waiting_mask);
  FCGX_Request request;
  if (!listener.Ready() || FCGX_InitRequest(&request, listener.accept_fd(), 0) != 0) return 1;
  int status = 0;
  for (;;) {
    const Listener::Next next = listener.NextRequest(request, limit);
    if (next == Listener::Next::kStopped) break;
    if (next == Listener::Next::kSocketGone) {
      status = kWorkerExitSocketGone;
      break;
    }
    AnswerOneRequest(request, limit, executable_path, kept_between_requests);
    if (kept_between_requests.exhausted) {
      LogLine("FastCGI worker " + std::to_string(::getpid()) +
              ": out of memory with nothing kept; ending, for another to take its place");
      status = kWorkerExitOutOfMemory;
      break;
    }
  }
  // Closes a connection the peer kept open.
  FCGX_Free(&request, 1);
  return status;
}

int WorkerCount() {
  const char* setting = std::getenv(kFastCgiWorkersVariable);
  if (setting == nullptr) return DefaultWorkerCount();
  const std::string_view text = setting;
  int count = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), count);
  if (error == std::errc() && end == text.data() + text.size() && count >= 1 &&
      count <= kFastCgiMostWorkers) {
    return count;
  }
  const int fallback = DefaultWorkerCount();
  LogLine(std::string(kFastCgiWorkersVariable) + "=" + std::string(text) +
          " is not a number from 1 to " + std::to_string(kFastCgiMostWorkers) +
          "; starting " + std::to_string(fallback) + " workers");
  return fallback;
}

}  // namespace

bool StartedAsFastCgiResponder() noexcept {
  int listening = 0;
  socklen_t length = sizeof listening;
  return ::getsockopt(STDIN_FILENO, SOL_SOCKET, SO_ACCEPTCONN, &listening,
                      &length) == 0 &&
         listening != 0;
}

int ServeFastCgi() {
  // Taken once, while the program file is still in place: an install that
  // puts a new copy there leaves these processes running the old one, which
  // the kernel then names with " (deleted)" appended, and the settings and
  // templates would be looked for beside a file that does not exist. Workers
  // started later inherit it. The folder's files are checked for changes
  // on every request (gallery/kept_site.h).
  const std::string executable_path = RunningExecutablePath();
  const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
  if (flags < 0 || ::fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK) != 0) return 1;
  // Every connection accepted on a TCP socket takes it over from the
  // listening socket (Linux): the answer goes out in a few writes, and the
  // last record must not wait for the peer to acknowledge the one before.
  // libfcgi sets it on IPv4 connections only. On a Unix socket it fails,
  // and means nothing there.
  const int on = 1;
  ::setsockopt(STDIN_FILENO, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  SupervisorSettings settings;
  settings.workers = WorkerCount();
  settings.listening_fd = STDIN_FILENO;
  return SuperviseWorkers(settings, [&executable_path] {
    return RunWorker(STDIN_FILENO, executable_path);
  });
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
