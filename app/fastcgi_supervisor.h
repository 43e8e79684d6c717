// The process management of the FastCGI responder, after php-fpm's master
// and workers: the process that a process manager starts on a listening
// socket becomes a small supervisor that keeps a fixed number of worker
// processes running, each accepting and answering connections on the socket
// they share. A worker that dies, whatever the cause (libfcgi aborting on a
// hostile record, the memory limit, an operator's kill), costs at most the
// request it was answering: the other workers go on, and the supervisor
// starts another in its place. A worker stuck on one request past the
// time limits, where no socket shutdown reaches it (a read from a hung file
// system), is killed and replaced, as php-fpm's request_terminate_timeout
// does.
#ifndef GALLERY_APP_FASTCGI_SUPERVISOR_H_
#define GALLERY_APP_FASTCGI_SUPERVISOR_H_

#include <chrono>
#include <functional>

#include "app/fastcgi_limits.h"

namespace gallery {

// The exit status by which a worker says that the listening socket itself
// failed (closed, not a socket, no longer listening), as opposed to one
// connection failing. The supervisor then checks the socket itself.
inline constexpr int kWorkerExitSocketGone = 3;

// A worker that died is started again after a pause: 100 ms, doubled for
// each further death of a worker that had run for less than
// kQuickWorkerDeath, up to kLongestRestartDelay. So a worker that dies on
// every start (a crash loop) cannot keep a CPU busy with forks, while a
// worker killed now and then is back at once.
inline constexpr std::chrono::milliseconds kFirstRestartDelay{100};
inline constexpr std::chrono::milliseconds kLongestRestartDelay{5000};
inline constexpr std::chrono::milliseconds kQuickWorkerDeath{1000};

struct SupervisorSettings {
  int workers = 2;  // at least 1
  // The socket the workers accept on; checked when a worker reports it gone.
  int listening_fd = 0;
  // After SIGTERM, how long the workers get to finish the request in hand
  // before SIGKILL.
  std::chrono::milliseconds stop_grace{5000};
  // A worker whose request (see RequestUnderWatch) has lasted this long
  // gets SIGKILL, and another takes its place at once.
  std::chrono::seconds stuck_limit = kFastCgiStuckLimit;
};

// Runs `worker` in `settings.workers` child processes, the return value of
// `worker` being the child's exit status, and starts a new child whenever
// one ends, writing one line to the error log for each that ended. Each
// child gets SIGKILL when the supervisor dies, so no worker outlives it.
// A child that stays inside one RequestUnderWatch for
// `settings.stuck_limit` gets SIGKILL and is replaced at once, with one
// line in the error log. Children start with the signal mask the caller
// had, SIGTERM and SIGINT blocked as well (a child lets them in where it
// is ready for them), SIGHUP and SIGQUIT ignored; `worker` must not throw.
//
// The signals, to the supervisor:
// - SIGTERM, or SIGINT (unless SIGINT was ignored when this was called):
//   every worker gets SIGTERM, and SIGKILL after the grace period or on a
//   second SIGTERM or SIGINT; then returns 0.
// - SIGQUIT (unless ignored when this was called): every worker gets
//   SIGTERM, and is waited for as long as it takes (the stuck limit still
//   holds); then returns 0. SIGTERM or SIGINT meanwhile start the grace
//   period.
// - SIGHUP: every worker gets SIGTERM, and each that then exits with status
//   0 is replaced at once, without a line in the log: the workers are
//   renewed, each after the request in hand.
// - SIGUSR1 and SIGUSR2 are ignored, by the workers too.
// Returns 1 once a worker reported the listening socket gone and the
// supervisor found it so too, after stopping the workers as on SIGTERM.
// Every worker has ended and been reaped by the time it returns. Blocks
// SIGTERM, SIGINT, SIGQUIT, SIGHUP and SIGCHLD in the caller for as long
// as it runs. Only for a single-threaded process: it forks.
int SuperviseWorkers(const SupervisorSettings& settings,
                     const std::function<int()>& worker);

// While it lives, the calling worker is on a request, as far as its
// supervisor's stuck limit is concerned. A worker makes one from the end of
// a request's parameters to the end of its answer: before that it only
// reads from its connection, which its own time limits end. Nothing in a process
// that SuperviseWorkers did not start.
class RequestUnderWatch {
 public:
  RequestUnderWatch() noexcept;
  ~RequestUnderWatch();
  RequestUnderWatch(const RequestUnderWatch&) = delete;
  RequestUnderWatch& operator=(const RequestUnderWatch&) = delete;
};

// The number of workers when nothing else is asked for: the CPUs this
// process may run on, and at least 2, so that one worker held up by a slow
// peer never leaves the socket without a worker to accept.
int DefaultWorkerCount() noexcept;

}  // namespace gallery

#endif  // GALLERY_APP_FASTCGI_SUPERVISOR_H_
