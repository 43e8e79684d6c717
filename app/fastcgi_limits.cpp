#include "app/fastcgi_limits.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <sys/resource.h>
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

// Shared with the signal handler below. The deadline is written only while
// the kind says no limit, so that the handler never sees a kind with
// another limit's deadline.
volatile sig_atomic_t g_limit_kind = kNoLimit;
std::atomic<int64_t> g_deadline_ns{0};
volatile sig_atomic_t g_limit_hit = kNoLimit;
void (*g_on_cut)() noexcept = nullptr;
static_assert(std::atomic<int64_t>::is_always_lock_free, "read in a signal handler");

// Nanoseconds on FastCgiClock, as the signal handler can read it.
int64_t Nanoseconds(FastCgiClock::time_point when) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch())
      .count();
}

extern "C" void OnTimeLimit(int) {
  const int saved_errno = errno;
  const int kind = g_limit_kind;
  timespec now{};
  // steady_clock is CLOCK_MONOTONIC on Linux.
  if (kind != kNoLimit && ::clock_gettime(CLOCK_MONOTONIC, &now) == 0 &&
      int64_t{now.tv_sec} * 1000000000 + now.tv_nsec >=
          g_deadline_ns.load(std::memory_order_relaxed)) {
    if (g_limit_hit == kNoLimit) g_limit_hit = kind;
    if (g_on_cut != nullptr) g_on_cut();
  }
  errno = saved_errno;
}

timeval ToTimeval(std::chrono::microseconds span) {
  return {static_cast<time_t>(span.count() / 1000000),
          static_cast<suseconds_t>(span.count() % 1000000)};
}

// The timer: first at `first`, then every kCutOffRepeat.
void StartTimer(std::chrono::microseconds first) {
  itimerval timer{};
  timer.it_value = ToTimeval(std::max(first, std::chrono::microseconds{1}));
  timer.it_interval = ToTimeval(kCutOffRepeat);
  ::setitimer(ITIMER_REAL, &timer, nullptr);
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

void InstallTimeLimitHandler(void (*on_cut)() noexcept) {
  g_on_cut = on_cut;
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnTimeLimit;
  action.sa_flags = 0;  // no SA_RESTART: the signal is there to break waits
  ::sigaction(SIGALRM, &action, nullptr);
}

void InterruptWaitsSoon() noexcept { StartTimer(std::chrono::microseconds{1}); }

// Two setitimer calls a request phase at most, and no SIGALRM is ever
// blocked. One of an earlier limit that comes while the stores below are
// made finds no limit, or this one with its own deadline, not yet passed:
// it counts for nothing.
void TimeLimit::Set(LimitKind kind, FastCgiClock::time_point when) {
  g_limit_kind = kNoLimit;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_deadline_ns.store(Nanoseconds(when), std::memory_order_relaxed);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_limit_kind = kind;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  StartTimer(std::chrono::duration_cast<std::chrono::microseconds>(when - FastCgiClock::now()));
}

void TimeLimit::Clear() {
  const itimerval off{};
  ::setitimer(ITIMER_REAL, &off, nullptr);
  g_limit_kind = kNoLimit;
  std::atomic_signal_fence(std::memory_order_seq_cst);
}

LimitKind TimeLimit::Hit() const { return static_cast<LimitKind>(g_limit_hit); }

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
