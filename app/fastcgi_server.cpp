#include "app/fastcgi_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcgiapp.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>
#include <vector>

#include "app/cgi_io.h"
#include "app/cgi_request.h"
#include "app/cgi_response.h"
#include "app/error_pages.h"
#include "app/fastcgi_supervisor.h"
#include "app/request_cycle.h"
#include "runtime/log.h"
#include "runtime/text_rules.h"

#if defined(__SANITIZE_ADDRESS__)
#define GALLERY_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GALLERY_ADDRESS_SANITIZER 1
#endif
#endif

namespace gallery {
namespace {

using Clock = std::chrono::steady_clock;

// A pause after accept fails for want of descriptors or memory: long enough
// that a worker waiting for the condition to pass costs no CPU to speak of,
// short enough that the connections queued meanwhile are barely delayed.
constexpr std::chrono::milliseconds kAcceptRetryPause{100};

// --- time limits -----------------------------------------------------------

// Which limit the armed timer stands for, so that the log can say which one
// cut a peer off.
enum LimitKind : int { kNoLimit = 0, kRequestLimit, kBodyStallLimit, kAnswerLimit };

// Shared with the signal handlers below; written only while the signals
// that run them are blocked or cannot come.
volatile sig_atomic_t g_limited_connection = -1;
volatile sig_atomic_t g_limit_kind = kNoLimit;
volatile sig_atomic_t g_limit_hit = kNoLimit;
volatile sig_atomic_t g_stop_requested = 0;
volatile sig_atomic_t g_idle_connection = -1;

// A time limit ends a connection by shutting it down: whatever libfcgi is
// blocked in on it returns (a read sees the end of the stream, a write or
// select fails), libfcgi ends the request and closes the connection, and
// the worker goes on. The page being built, if any, is finished and its
// writes fail.
extern "C" void OnTimeLimit(int) {
  const int saved_errno = errno;
  const int fd = g_limited_connection;
  if (fd >= 0) {
    g_limit_hit = g_limit_kind;
    ::shutdown(fd, SHUT_RDWR);
  }
  errno = saved_errno;
}

// SIGTERM or SIGINT: the worker ends once the request in hand is answered.
// The signals are blocked while a request is read and answered, so that
// they never break a read or write half-way; they can arrive while the
// worker waits for a connection, or for the next request on a connection
// kept open, which is then closed at once.
extern "C" void OnStop(int) {
  const int saved_errno = errno;
  g_stop_requested = 1;
  const int fd = g_idle_connection;
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
  errno = saved_errno;
}

// The one timer of the worker (SIGALRM), armed for one connection at a time.
// Every request arms it for its request limit, then for its answer limit,
// and disarms it at the end: four setitimer calls, and no SIGALRM is ever
// blocked, which would take two sigprocmask calls each time. Instead a
// running limit is disarmed before the stores that name the next one: a
// SIGALRM it raised before that is handled as setitimer returns, under its
// own kind (the kernel delivers a pending signal on the way back from any
// system call), and none can come after it until the new limit is armed.
class TimeLimit {
 public:
  // From now on, shuts `fd` down at `when`, in place of any earlier limit.
  void Set(int fd, LimitKind kind, Clock::time_point when) {
    const auto left = std::max(std::chrono::duration_cast<std::chrono::microseconds>(
                                   when - Clock::now()),
                               std::chrono::microseconds{1});
    itimerval timer{};
    timer.it_value.tv_sec = static_cast<time_t>(left.count() / 1000000);
    timer.it_value.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
    if (armed_) Disarm();
    // The kind before the connection: a SIGALRM from elsewhere meanwhile
    // sees either no connection or this one with its kind.
    g_limit_kind = kind;
    g_limited_connection = fd;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    ::setitimer(ITIMER_REAL, &timer, nullptr);
    armed_ = true;
  }

  // Disarms the timer. Called as soon as libfcgi has closed the connection,
  // before the worker opens any descriptor that could take its number.
  void Clear() {
    Disarm();
    g_limited_connection = -1;
    armed_ = false;
  }

  // The limit that cut the connection off since the last call, if one did.
  LimitKind TakeHit() {
    const auto hit = static_cast<LimitKind>(g_limit_hit);
    g_limit_hit = kNoLimit;
    return hit;
  }

 private:
  static void Disarm() {
    const itimerval off{};
    ::setitimer(ITIMER_REAL, &off, nullptr);
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }

  // Whether a limit may be running: set by Set, cleared by Clear.
  bool armed_ = false;
};

void LogCutOff(LimitKind hit) {
  const std::string worker = "FastCGI worker " + std::to_string(::getpid());
  switch (hit) {
    case kRequestLimit:
      LogLine(worker + ": peer cut off: no whole request within " +
              std::to_string(kFastCgiRequestLimit.count()) + " s");
      break;
    case kBodyStallLimit:
      LogLine(worker + ": peer cut off: the request body stalled for " +
              std::to_string(kFastCgiBodyStallLimit.count()) + " s");
      break;
    case kAnswerLimit:
      LogLine(worker + ": peer cut off: request not answered within " +
              std::to_string(kFastCgiAnswerLimit.count()) + " s");
      break;
    case kNoLimit:
      break;
  }
}

// --- one request ------------------------------------------------------------

// The request's variables are the FastCGI parameters of that request, never
// the process environment, so nothing of the process or of an earlier
// request can stand in for them.
class FastCgiRequestSource : public RequestSource {
 public:
  FastCgiRequestSource(FCGX_Request& request, TimeLimit& limit,
                       Clock::time_point answer_deadline)
      : request_(request), limit_(limit), answer_deadline_(answer_deadline) {}

  std::optional<std::string> Variable(const std::string& name) const override {
    const char* value = FCGX_GetParam(name.c_str(), request_.envp);
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  // A body that stops coming ends the read as a failed read does: the
  // request keeps what came, and libfcgi closes the connection after the
  // answer.
  ssize_t ReadBody(char* buffer, size_t size) override {
    const Clock::time_point stall = Clock::now() + kFastCgiBodyStallLimit;
    if (stall < answer_deadline_) {
      limit_.Set(request_.ipcFd, kBodyStallLimit, stall);
    }
    const int n = FCGX_GetStr(buffer, static_cast<int>(std::min<size_t>(size, INT_MAX)),
                              request_.in);
    limit_.Set(request_.ipcFd, kAnswerLimit, answer_deadline_);
    return n;  // 0 at the end of the body
  }

 private:
  FCGX_Request& request_;
  TimeLimit& limit_;
  const Clock::time_point answer_deadline_;
};

// --- the answer's records ---------------------------------------------------

// The most content one record of ours carries: the largest multiple of 8
// that a record's 16-bit content length can say, so that no record needs
// padding to keep the next one aligned.
constexpr size_t kRecordContentMost = 65528;
// A write of at least this goes out in records of its own; a smaller one
// is copied into libfcgi's buffer (8 KB), whose one record then carries it
// with whatever else is small, the header block say, in one write.
constexpr size_t kOwnRecordsFrom = 8192;
// Records handed to one writev: 64 full records are 4 MB in 128 pieces,
// well within IOV_MAX.
constexpr size_t kRecordsPerWrite = 64;
constexpr unsigned char kFastCgiVersion = 1;
constexpr unsigned char kFastCgiStdout = 6;

// Writes all of `pieces` with as few writev calls as the kernel allows,
// going on after a partial write or EINTR. False, with errno set, when the
// connection fails. Changes the pieces as it goes.
bool WriteAll(int fd, iovec* pieces, size_t count) {
  while (count > 0) {
    const ssize_t written = ::writev(fd, pieces, static_cast<int>(count));
    if (written < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (written == 0) {  // no progress on a socket: treat it as a failure
      errno = EIO;
      return false;
    }
    size_t left = static_cast<size_t>(written);
    while (count > 0 && left >= pieces->iov_len) {
      left -= pieces->iov_len;
      ++pieces;
      --count;
    }
    if (count > 0) {
      pieces->iov_base = static_cast<char*>(pieces->iov_base) + left;
      pieces->iov_len -= left;
    }
  }
  return true;
}

// Sends `bytes` on the connection `fd` as FCGI_STDOUT records of request
// `request_id`, each of at most kRecordContentMost bytes and unpadded,
// many records to a writev. Never sends an empty record, which would end
// the stream. Returns false, with errno set, when the connection fails,
// possibly in the middle of a record.
//
// Why it exists: libfcgi sends a stream as records of its own 8 KB buffer,
// one write each, and a web server pays per record (lighttpd 1.4 stores
// the records of a large answer in a temporary file with a write per
// record). A large page goes out here in records eight times as large, up
// to 4 MB of them in one writev, where libfcgi would write every 8 KB.
bool WriteStdoutRecords(int fd, int request_id, std::string_view bytes) {
  while (!bytes.empty()) {
    std::array<std::array<unsigned char, 8>, kRecordsPerWrite> headers;
    std::array<iovec, 2 * kRecordsPerWrite> pieces;
    size_t records = 0;
    size_t taken = 0;
    while (records < kRecordsPerWrite && taken < bytes.size()) {
      const size_t length = std::min(bytes.size() - taken, kRecordContentMost);
      headers[records] = {kFastCgiVersion,
                          kFastCgiStdout,
                          static_cast<unsigned char>((request_id >> 8) & 0xff),
                          static_cast<unsigned char>(request_id & 0xff),
                          static_cast<unsigned char>((length >> 8) & 0xff),
                          static_cast<unsigned char>(length & 0xff),
                          0,   // padding length
                          0};  // reserved
      pieces[2 * records] = {headers[records].data(), headers[records].size()};
      pieces[2 * records + 1] = {const_cast<char*>(bytes.data() + taken), length};
      taken += length;
      ++records;
    }
    if (!WriteAll(fd, pieces.data(), 2 * records)) return false;
    bytes.remove_prefix(taken);
  }
  return true;
}

// Fails the stream as libfcgi fails it on a write error of its own: the
// first error kept, the stream closed. FCGX_GetError then tells, FCGX_PutStr
// fails once it needs to write, and FCGX_Finish_r, finding the error,
// closes the connection even when the peer asked to keep it, since what was
// sent on it may end within a record.
void FailStream(FCGX_Stream* stream, int error) {
  if (stream->FCGI_errno == 0) stream->FCGI_errno = error != 0 ? error : EIO;
  stream->isClosed = 1;
}

class FastCgiResponseSink : public ResponseSink {
 public:
  explicit FastCgiResponseSink(FCGX_Request& request) : request_(request) {}

  // A client or web server that went away, or a time limit that shut the
  // connection down, makes the stream fail; no later write of the request
  // is tried, and the request simply ends, its connection closed.
  void Write(std::string_view bytes) override {
    FCGX_Stream* out = request_.out;
    if (FCGX_GetError(out) != 0) return;
    if (bytes.size() < kOwnRecordsFrom) {
      // A failure fails the stream within libfcgi.
      FCGX_PutStr(bytes.data(), static_cast<int>(bytes.size()), out);
      return;
    }
    // What libfcgi holds goes first, so that the bytes keep their order.
    if (FCGX_FFlush(out) != 0) return;
    if (!WriteStdoutRecords(request_.ipcFd, request_.requestId, bytes)) {
      FailStream(out, errno);
    }
  }

 private:
  FCGX_Request& request_;
};

// Reads nothing: lets a TCGIRequest be made only to read a variable by its
// rules, before the request proper reads the body.
class VariablesOnly : public RequestSource {
 public:
  explicit VariablesOnly(const RequestSource& source) : source_(source) {}
  std::optional<std::string> Variable(const std::string& name) const override {
    return source_.Variable(name);
  }
  ssize_t ReadBody(char*, size_t) override { return 0; }

 private:
  const RequestSource& source_;
};

// Why the request is refused, or nothing when it is within the limits.
std::optional<std::string> OverLimit(const FCGX_Request& request,
                                     const RequestSource& source) {
  // libfcgi holds each parameter as "name=value".
  size_t parameters = 0;
  for (char** entry = request.envp; entry != nullptr && *entry != nullptr; ++entry) {
    parameters += std::max<size_t>(std::strlen(*entry), 1) - 1;
  }
  if (parameters > kFastCgiParametersLimit) {
    return "Request parameters of " + std::to_string(parameters) + " bytes; at most " +
           std::to_string(kFastCgiParametersLimit) + " bytes are accepted.";
  }
  // The length the request would read the body by: the same variable rule
  // (HTTP_CONTENT_LENGTH, falling back to CONTENT_LENGTH) and number rule.
  VariablesOnly variables(source);
  const TCGIRequest probe(variables);
  const int64_t body = ParseInteger(probe.Variable("HTTP_CONTENT_LENGTH")).value_or(-1);
  if (body > kFastCgiBodyLimit) {
    return "Request body of " + std::to_string(body) + " bytes; at most " +
           std::to_string(kFastCgiBodyLimit) + " bytes are accepted.";
  }
  return std::nullopt;
}

// Status 413 and a short page saying which limit, in one write with the
// header block whatever SERVER_PROTOCOL holds, as the server error page.
void AnswerTooLarge(ResponseSink& sink, std::string_view reason) {
  TCGIResponse response;
  response.SetStatus(413, "Request Entity Too Large");
  response.SetContent(RequestTooLargePage(reason));
  sink.Write(response.HeaderBlock() + response.Content());
}

// --- connections ------------------------------------------------------------

// libfcgi's rule for FCGI_WEB_SERVER_ADDRS, which its own accept applies
// and which therefore must be applied here now that the workers accept the
// connections themselves. When the variable is set and not empty, an IPv4
// peer must be at one of its comma-separated addresses, each read as
// inet_aton reads it (a blank before an address spoils it, one after does
// not), or is disconnected at once. Peers on other sockets (Unix, IPv6)
// pass, as with libfcgi.
class PeerFilter {
 public:
  PeerFilter() {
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

  bool Allows(const sockaddr_storage& peer) const {
    if (!active_ || peer.ss_family != AF_INET) return true;
    sockaddr_in ipv4{};
    std::memcpy(&ipv4, &peer, sizeof ipv4);
    return std::find(allowed_.begin(), allowed_.end(), ipv4.sin_addr.s_addr) !=
           allowed_.end();
  }

 private:
  bool active_ = false;
  std::vector<in_addr_t> allowed_;
};

constexpr int kStopped = -1;
constexpr int kSocketGone = -2;

// Waits for connections on the listening socket that every worker shares.
// The socket is non-blocking: all idle workers wake for a connection and
// only one gets it; the others see EAGAIN and wait again.
class Listener {
 public:
  Listener(int fd, const sigset_t& waiting_mask) : fd_(fd), waiting_mask_(waiting_mask) {}

  // The next connection, kStopped once a stop signal came, or kSocketGone
  // when the listening socket itself failed.
  int Accept() {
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

 private:
  void Pause() {
    timespec pause{0, static_cast<long>(
                          std::chrono::nanoseconds(kAcceptRetryPause).count())};
    ::ppoll(nullptr, 0, &pause, &waiting_mask_);
  }

  static std::string Worker() { return "FastCGI worker " + std::to_string(::getpid()); }

  const int fd_;
  const sigset_t waiting_mask_;
  const PeerFilter filter_;
  bool failing_ = false;
};

// Reads, checks and answers one request on the request's connection, which
// libfcgi closes on the way unless the peer asked to keep it open.
void AnswerOneRequest(FCGX_Request& request, TimeLimit& limit, bool kept,
                      const sigset_t& waiting_mask, const std::string& executable_path,
                      KeptBetweenRequests& kept_between_requests) {
  const int connection = request.ipcFd;
  limit.Set(connection, kRequestLimit, Clock::now() + kFastCgiRequestLimit);
  sigset_t blocked;
  if (kept) {
    // Between two requests of a kept connection the worker is idle: a stop
    // signal closes the connection instead of waiting for the next request.
    g_idle_connection = connection;
    ::sigprocmask(SIG_SETMASK, &waiting_mask, &blocked);
  }
  // libfcgi reads the request's records, or closes the connection and then
  // fails to accept on listening socket -1 (FCGX_InitRequest below).
  const int accepted = FCGX_Accept_r(&request);
  if (kept) {
    ::sigprocmask(SIG_SETMASK, &blocked, nullptr);
    g_idle_connection = -1;
  }
  if (accepted < 0) {
    limit.Clear();
    LogCutOff(limit.TakeHit());
    return;
  }
  const Clock::time_point answer_deadline = Clock::now() + kFastCgiAnswerLimit;
  limit.Set(connection, kAnswerLimit, answer_deadline);
  FastCgiRequestSource source(request, limit, answer_deadline);
  FastCgiResponseSink sink(request);
  if (std::optional<std::string> refusal = OverLimit(request, source)) {
    LogLine("FastCGI worker " + std::to_string(::getpid()) +
            ": request refused: " + *refusal);
    AnswerTooLarge(sink, *refusal);
    // The body is left unread: the connection cannot carry another request.
    request.keepConnection = 0;
  } else {
    // What the request has to say about the site goes to its own error
    // stream, which the web server writes to its error log; a process
    // manager may have left this process's standard error nowhere.
    const LogRedirect to_request(
        [](void* stream, std::string_view line) noexcept {
          FCGX_PutStr(line.data(), static_cast<int>(line.size()),
                      static_cast<FCGX_Stream*>(stream));
        },
        request.err);
    RunRequestCycle(source, sink, executable_path, &kept_between_requests);
  }
  FCGX_Finish_r(&request);
  limit.Clear();
  LogCutOff(limit.TakeHit());
}

void LimitWorkerMemory() {
#ifndef GALLERY_ADDRESS_SANITIZER
  rlimit memory{};
  if (::getrlimit(RLIMIT_AS, &memory) != 0) return;
  if (memory.rlim_cur == RLIM_INFINITY || memory.rlim_cur > kFastCgiWorkerMemory) {
    memory.rlim_cur = std::min<rlim_t>(kFastCgiWorkerMemory, memory.rlim_max);
    ::setrlimit(RLIMIT_AS, &memory);
  }
#endif
}

// One worker: accepts a connection, answers its requests, and again, until
// asked to stop. Returns the worker's exit status.
int RunWorker(int listening_fd, const std::string& executable_path) {
  LimitWorkerMemory();
  // A worker answers many requests: what they read is kept between them,
  // checked against the file system before each use.
  KeptBetweenRequests kept_between_requests;
  if (FCGX_Init() != 0) return 1;
  // After FCGX_Init, which installs handlers of its own where none is set.
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnTimeLimit;
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGALRM, &action, nullptr);
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  action.sa_handler = OnStop;
  action.sa_flags = 0;
  for (int signal : {SIGTERM, SIGINT}) {
    struct sigaction current {};
    // A SIGINT ignored from the start stays ignored (see the supervisor).
    if (signal == SIGINT && ::sigaction(SIGINT, nullptr, &current) == 0 &&
        current.sa_handler == SIG_IGN) {
      continue;
    }
    ::sigaction(signal, &action, nullptr);
    sigaddset(&stop_signals, signal);
  }
  sigset_t waiting_mask;
  ::sigprocmask(SIG_BLOCK, &stop_signals, &waiting_mask);

  TimeLimit limit;
  Listener listener(listening_fd, waiting_mask);
  FCGX_Request request;
  // Listening socket -1: the worker accepts each connection itself and hands
  // it to libfcgi in ipcFd, so that the time limits hold from the start.
  // libfcgi only accepts when ipcFd is negative, which after a failed
  // connection it is; accepting on -1 then fails at once and returns here.
  if (FCGX_InitRequest(&request, -1, 0) != 0) return 1;
  int status = 0;
  for (;;) {
    const bool kept = request.ipcFd >= 0;
    if (!kept) {
      const int connection = listener.Accept();
      if (connection == kStopped) break;
      if (connection == kSocketGone) {
        status = kWorkerExitSocketGone;
        break;
      }
      request.ipcFd = connection;
      // FCGX_Accept_r first finishes the previous request, which closes
      // ipcFd unless the connection is kept; this one must stay open. The
      // peer's FCGI_BEGIN_REQUEST then says whether it is kept after.
      request.keepConnection = 1;
    }
    AnswerOneRequest(request, limit, kept, waiting_mask, executable_path,
                     kept_between_requests);
    if (g_stop_requested && request.ipcFd >= 0) break;
  }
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
