#include "app/fastcgi_limits.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "app/cgi_request.h"
#include "app/cgi_response.h"
#include "app/error_pages.h"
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

// Shared with the signal handler below; written only while no SIGALRM of
// the worker's timer can come.
volatile sig_atomic_t g_limited_connection = -1;
volatile sig_atomic_t g_limit_kind = kNoLimit;
volatile sig_atomic_t g_limit_hit = kNoLimit;

extern "C" void OnTimeLimit(int) {
  const int saved_errno = errno;
  const int fd = g_limited_connection;
  if (fd >= 0) {
    g_limit_hit = g_limit_kind;
    ::shutdown(fd, SHUT_RDWR);
  }
  errno = saved_errno;
}

void DisarmTimer() {
  const itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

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

}  // namespace

void InstallTimeLimitHandler() {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnTimeLimit;
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGALRM, &action, nullptr);
}

// Every request sets its request limit, then its answer limit, and clears
// it at the end: four setitimer calls, and no SIGALRM is ever blocked,
// which would take two sigprocmask calls each time. Instead a running
// limit is disarmed before the stores that name the next one: a SIGALRM it
// raised before that is handled as setitimer returns, under its own kind
// (the kernel delivers a pending signal on the way back from any system
// call), and none can come after it until the new limit is armed.
void TimeLimit::Set(int fd, LimitKind kind, FastCgiClock::time_point when) {
  const auto left = std::max(std::chrono::duration_cast<std::chrono::microseconds>(
                                 when - FastCgiClock::now()),
                             std::chrono::microseconds{1});
  itimerval timer{};
  timer.it_value.tv_sec = static_cast<time_t>(left.count() / 1000000);
  timer.it_value.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
  if (armed_) DisarmTimer();
  // The kind before the connection: a SIGALRM from elsewhere meanwhile
  // sees either no connection or this one with its kind.
  g_limit_kind = kind;
  g_limited_connection = fd;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  ::setitimer(ITIMER_REAL, &timer, nullptr);
  armed_ = true;
}

void TimeLimit::Clear() {
  DisarmTimer();
  g_limited_connection = -1;
  armed_ = false;
}

LimitKind TimeLimit::TakeHit() {
  const auto hit = static_cast<LimitKind>(g_limit_hit);
  g_limit_hit = kNoLimit;
  return hit;
}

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

std::optional<std::string> OverSizeLimit(char* const* parameters,
                                         const RequestSource& source) {
  // "name=value": the sign between them is not counted.
  size_t size = 0;
  for (char* const* entry = parameters; entry != nullptr && *entry != nullptr; ++entry) {
    size += std::max<size_t>(std::strlen(*entry), 1) - 1;
  }
  if (size > kFastCgiParametersLimit) {
    return "Request parameters of " + std::to_string(size) + " bytes; at most " +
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

void AnswerTooLarge(ResponseSink& sink, std::string_view reason) {
  TCGIResponse response;
  response.SetStatus(413, "Request Entity Too Large");
  response.SetContent(RequestTooLargePage(reason));
  sink.Write(response.HeaderBlock() + response.Content());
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

}  // namespace gallery
