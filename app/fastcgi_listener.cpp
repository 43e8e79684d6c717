#include "app/fastcgi_listener.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <unistd.h>

#include "runtime/log.h"
#include "runtime/text_rules.h"

namespace gallery {
namespace {

// A pause after accept fails for want of descriptors or memory: long enough
// that a worker waiting for the condition to pass costs no CPU to speak of,
// short enough that the connections queued meanwhile are barely delayed.
constexpr std::chrono::milliseconds kAcceptRetryPause{100};

// Shared with the signal handler below, which can run only while the
// worker waits.
volatile sig_atomic_t g_stop_requested = 0;
volatile sig_atomic_t g_idle_connection = -1;

extern "C" void OnStop(int) {
  const int saved_errno = errno;
  g_stop_requested = 1;
  const int fd = g_idle_connection;
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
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

bool StopRequested() { return g_stop_requested != 0; }

IdleOnKeptConnection::IdleOnKeptConnection(int fd, const sigset_t& waiting_mask) {
  g_idle_connection = fd;
  ::sigprocmask(SIG_SETMASK, &waiting_mask, &blocked_);
}

IdleOnKeptConnection::~IdleOnKeptConnection() {
  ::sigprocmask(SIG_SETMASK, &blocked_, nullptr);
  g_idle_connection = -1;
}

PeerFilter::PeerFilter() {
  const char* list = std::getenv("FCGI_WEB_SERVER_ADDRS");
  if (list == nullptr || *list == '\0') return;
  active_ = true;
  ItemReader items(list, ',');
  while (const std::optional<std::string_view> item = items.Next()) {
    in_addr address{};
    if (::inet_aton(std::string(*item).c_str(), &address) != 0) {
      allowed_.push_back(address.s_addr);
    }
  }
}

bool PeerFilter::Allows(const sockaddr_storage& peer) const {
  if (!active_ || peer.ss_family != AF_INET) return true;
  sockaddr_in ipv4{};
  std::memcpy(&ipv4, &peer, sizeof ipv4);
  return std::find(allowed_.begin(), allowed_.end(), ipv4.sin_addr.s_addr) !=
         allowed_.end();
}

Listener::Listener(int listening_fd, const sigset_t& waiting_mask)
    : fd_(listening_fd), waiting_mask_(waiting_mask) {}

int Listener::Accept() {
  for (;;) {
    if (g_stop_requested) return kStopped;
    pollfd listening{fd_, POLLIN, 0};
    // The stop signals are let in only while waiting here.
    if (::ppoll(&listening, 1, nullptr, &waiting_mask_) < 0) {
      if (errno != EINTR) Pause();
      continue;
    }
    if (listening.revents & POLLNVAL) return kSocketGone;
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    const int connection =
        ::accept4(fd_, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (connection >= 0) {
      if (failing_) {
        failing_ = false;
        LogLine(Worker() + ": accepting connections again");
      }
      if (!filter_.Allows(peer)) {
        ::close(connection);
        continue;
      }
      if (peer.ss_family == AF_INET || peer.ss_family == AF_INET6) {
        // The answer goes out in a few writes and the last record must
        // not wait for the peer to acknowledge the one before.
        const int on = 1;
        ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
      }
      return connection;
    }
    const int error = errno;
    switch (error) {
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
      case EINTR:
        continue;  // another worker took it, or a signal came
      case EBADF:
      case ENOTSOCK:
      case EINVAL:
      case EFAULT:
        return kSocketGone;
      case ECONNABORTED:
      case EPROTO:
      case ENETDOWN:
      case ENOPROTOOPT:
      case EHOSTDOWN:
      case ENONET:
      case EHOSTUNREACH:
      case EOPNOTSUPP:
      case ENETUNREACH:
      case ETIMEDOUT:
        continue;  // that connection failed on its way; the next may not
      default:
        // Out of descriptors (EMFILE, ENFILE) or memory (ENOBUFS, ENOMEM),
        // or something unforeseen: it passes, so wait and try again, with
        // one line in the log when it starts.
        if (!failing_) {
          failing_ = true;
          LogLine(Worker() + ": cannot accept connections (" +
                  std::string(std::strerror(error)) + "); trying again every " +
                  std::to_string(kAcceptRetryPause.count()) + " ms");
        }
        Pause();
    }
  }
}

void Listener::Pause() {
  timespec pause{0, static_cast<long>(std::chrono::nanoseconds(kAcceptRetryPause).count())};
  ::ppoll(nullptr, 0, &pause, &waiting_mask_);
}

}  // namespace gallery
