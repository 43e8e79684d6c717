#include "app/fastcgi_listener.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "runtime/log.h"

namespace gallery {
namespace {

// A pause after accept fails for want of descriptors or memory: long enough
// that a worker waiting for the condition to pass costs no CPU to speak of,
// short enough that the connections queued meanwhile are barely delayed.
constexpr std::chrono::milliseconds kAcceptRetryPause{100};

// Shared with the signal handlers, which can act on them only while the
// worker waits in Listener::NextRequest.
volatile sig_atomic_t g_stop_requested = 0;
// Whether the worker is inside FCGX_Accept_r, where a stop signal may land
// between two of libfcgi's system calls and interrupt nothing.
volatile sig_atomic_t g_in_accept = 0;
// libfcgi's copy of the listening socket, and a socket that accepts
// nothing, put in its place by StopAccepting.
volatile sig_atomic_t g_accept_fd = -1;
volatile sig_atomic_t g_closed_door = -1;
volatile sig_atomic_t g_accepting_stopped = 0;

extern "C" void OnStop(int) {
  const int saved_errno = errno;
  g_stop_requested = 1;
  Listener::StopAccepting();
  if (g_in_accept) InterruptWaitsSoon();
  errno = saved_errno;
}

std::string Worker() { return "FastCGI worker " + std::to_string(::getpid()); }

}  // namespace

sigset_t BlockStopSignals() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnStop;
  action.sa_flags = 0;
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  for (int signal : {SIGTERM, SIGINT}) {
    struct sigaction current {};
    if (signal == SIGINT && ::sigaction(SIGINT, nullptr, &current) == 0 &&
        current.sa_handler == SIG_IGN) {
      continue;
    }
    ::sigaction(signal, &action, nullptr);
    sigaddset(&stop_signals, signal);
  }
  sigset_t waiting_mask;
  ::sigprocmask(SIG_BLOCK, &stop_signals, &waiting_mask);
  // The supervisor starts a worker with them blocked already.
  for (int signal : {SIGTERM, SIGINT}) {
    if (sigismember(&stop_signals, signal)) sigdelset(&waiting_mask, signal);
  }
  return waiting_mask;
}

void LeaveQuietConnectionsToTheRequestLimit() {
  // Read by libfcgi's FCGX_Init (as packaged by Debian and its derivatives):
  // its wait for a Unix-socket connection's first byte, in milliseconds,
  // where -1 waits for as long as it takes; the request limit's SIGALRM
  // ends that wait as it ends a read. A libfcgi without the setting keeps
  // its own 2 s.
  ::setenv("LIBFCGI_IS_AF_UNIX_KEEPER_POLL_TIMEOUT", "-1", 1);
}

Listener::Listener(int listening_fd, const sigset_t& waiting_mask)
    : listening_fd_(listening_fd), waiting_mask_(waiting_mask) {
  const int door = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int copy = ::fcntl(listening_fd, F_DUPFD_CLOEXEC, 0);
  if (door < 0 || copy < 0) {
    if (door >= 0) ::close(door);
    if (copy >= 0) ::close(copy);
    return;
  }
  accept_fd_ = copy;
  g_closed_door = door;
  g_accept_fd = copy;
}

Listener::~Listener() {
  if (accept_fd_ < 0) return;
  g_accept_fd = -1;
  ::close(accept_fd_);
  ::close(g_closed_door);
  g_closed_door = -1;
}

void Listener::StopAccepting() noexcept {
  const int copy = g_accept_fd;
  const int door = g_closed_door;
  // A socket that never listened: accept fails on it with EINVAL, which
  // libfcgi passes on at once.
  if (copy >= 0 && door >= 0 && ::dup2(door, copy) == copy) g_accepting_stopped = 1;
}

void Listener::ResumeAccepting() {
  if (g_accepting_stopped && ::dup2(listening_fd_, accept_fd_) == accept_fd_) {
    g_accepting_stopped = 0;
  }
}

int Listener::AcceptLettingStopsIn(FCGX_Request& request) {
  sigset_t blocked;
  g_in_accept = 1;
  // A stop signal that is pending comes here, before the check.
  ::sigprocmask(SIG_SETMASK, &waiting_mask_, &blocked);
  const int accepted = g_stop_requested ? 1 : FCGX_Accept_r(&request);
  ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
  g_in_accept = 0;
  return accepted;
}

Listener::Next Listener::NextRequest(FCGX_Request& request, TimeLimit& limit) {
  for (;;) {
    if (g_stop_requested) return Next::kStopped;
    // A limit that cut the last answer off closed the door as well: libfcgi
    // would fail to accept with EINVAL, taken for a socket gone.
    ResumeAccepting();
    limit.Set(kRequestLimit, FastCgiClock::now() + kFastCgiRequestLimit);
    const int accepted = AcceptLettingStopsIn(request);
    const int error = accepted < 0 ? -accepted : 0;
    // Cleared first: after it, no SIGALRM can stop accepting again.
    limit.Clear();
    const LimitKind hit = limit.TakeHit();
    ResumeAccepting();
    if (hit != kNoLimit) {
      // Cut off, though libfcgi may have read the request by the time the
      // signal came: too late either way.
      if (accepted == 0) FCGX_Free(&request, 1);
      Recovered();
      LogCutOff(hit);
      continue;
    }
    if (accepted == 0) {
      Recovered();
      return Next::kRequest;
    }
    if (g_stop_requested) return Next::kStopped;
    switch (error) {
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
        // No connection waiting (another worker took it, or libfcgi
        // dropped a connection it could not read a request from).
        if (!WaitForConnection()) return Next::kSocketGone;
        break;
      case EINTR:
        break;
      case EBADF:
      case ENOTSOCK:
      case EINVAL:
      case EFAULT:
        return Next::kSocketGone;
      default:
        // Out of descriptors (EMFILE, ENFILE) or memory (ENOBUFS, ENOMEM),
        // or something unforeseen: it passes, so wait and try again, with
        // one line in the log when it starts. (libfcgi goes on by itself
        // after a connection that failed on its way in.)
        if (!failing_) {
          failing_ = true;
          LogLine(Worker() + ": cannot accept connections (" +
                  std::string(error > 0 ? std::strerror(error) : "libfcgi error") +
                  "); trying again every " + std::to_string(kAcceptRetryPause.count()) +
                  " ms");
        }
        Pause();
    }
  }
}

bool Listener::WaitForConnection() {
  pollfd listening{listening_fd_, POLLIN, 0};
  // The stop signals are let in only while waiting.
  if (::ppoll(&listening, 1, nullptr, &waiting_mask_) < 0) {
    if (errno != EINTR) Pause();
    return true;
  }
  return (listening.revents & POLLNVAL) == 0;
}

void Listener::Pause() {
  timespec pause{0, static_cast<long>(std::chrono::nanoseconds(kAcceptRetryPause).count())};
  ::ppoll(nullptr, 0, &pause, &waiting_mask_);
}

void Listener::Recovered() {
  if (failing_) {
    failing_ = false;
    LogLine(Worker() + ": accepting connections again");
  }
}

}  // namespace gallery
