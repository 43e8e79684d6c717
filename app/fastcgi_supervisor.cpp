#include "app/fastcgi_supervisor.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "runtime/log.h"

namespace gallery {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using std::chrono::seconds;

// One word per worker slot, in memory the supervisor shares with its
// workers: the worker's process id in the high half, and in the low half
// 0 while it is between requests, or else the steady clock's second in
// which its request began, plus one (so never 0, and rounded up: a worker
// is never taken for stuck early). The process id lets the supervisor
// ignore what a worker it killed may still have written there in the
// instant before the kill took hold, once another runs in the slot.
using WatchWord = std::atomic<uint64_t>;
static_assert(WatchWord::is_always_lock_free, "shared between processes");

// The calling worker's word, set right after fork; null in any other
// process.
WatchWord* g_watch_word = nullptr;
uint64_t g_watch_pid = 0;

uint64_t SecondsNow() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<seconds>(Clock::now().time_since_epoch()).count());
}

struct Slot {
  pid_t pid = 0;  // 0 while no worker runs in this slot
  Clock::time_point started;
  Clock::time_point start_at;  // when an empty slot gets its worker
  milliseconds next_delay = kFirstRestartDelay;
  // Sent SIGTERM by a SIGHUP: its worker is replaced at once when it ends.
  bool retiring = false;
};

std::string Milliseconds(milliseconds delay) {
  return std::to_string(delay.count()) + " ms";
}

std::string HowItEnded(int status) {
  if (WIFSIGNALED(status)) {
    const int signal = WTERMSIG(status);
    const char* name = ::strsignal(signal);
    return "ended by signal " + std::to_string(signal) + " (" +
           (name != nullptr ? name : "unknown") + ")" +
           (WCOREDUMP(status) ? ", core dumped" : "");
  }
  return "exited with status " + std::to_string(WEXITSTATUS(status));
}

bool StillListening(int fd) {
  int listening = 0;
  socklen_t length = sizeof listening;
  return ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &length) == 0 &&
         listening != 0;
}

// A signal the caller of SuperviseWorkers had ignored stays ignored: a
// shell without job control starts a background program with SIGINT and
// SIGQUIT ignored, so that the keys meant for the foreground leave it
// running.
bool IgnoredFromTheStart(int signal) {
  struct sigaction current {};
  return ::sigaction(signal, nullptr, &current) == 0 && current.sa_handler == SIG_IGN;
}

// The words of the workers' slots, in an anonymous mapping shared with every
// worker forked after it was made.
class WatchPage {
 public:
  explicit WatchPage(size_t slots) : size_(slots * sizeof(WatchWord)) {
    void* page = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS,
                        -1, 0);
    if (page == MAP_FAILED) {
      LogLine("FastCGI: cannot watch the workers for stuck requests (" +
              std::string(std::strerror(errno)) + ")");
      return;
    }
    // A fresh anonymous mapping is zeros: every slot between requests.
    words_ = static_cast<WatchWord*>(page);
  }
  ~WatchPage() {
    if (words_ != nullptr) ::munmap(words_, size_);
  }
  WatchPage(const WatchPage&) = delete;
  WatchPage& operator=(const WatchPage&) = delete;

  // The word of slot `index`; null when there is no page.
  WatchWord* Word(size_t index) const { return words_ == nullptr ? nullptr : words_ + index; }

  // When the request of `pid`, the worker of slot `index`, began (rounded
  // up to the second), if it is on one.
  std::optional<Clock::time_point> RequestBegan(size_t index, pid_t pid) const {
    if (words_ == nullptr) return std::nullopt;
    const uint64_t word = words_[index].load(std::memory_order_relaxed);
    const uint64_t began = word & 0xffffffffu;
    if (began == 0 || word >> 32 != static_cast<uint64_t>(pid)) return std::nullopt;
    return Clock::time_point(seconds(static_cast<seconds::rep>(began)));
  }

 private:
  const size_t size_;
  WatchWord* words_ = nullptr;
};

class Supervisor {
 public:
  Supervisor(const SupervisorSettings& settings, const std::function<int()>& worker)
      : settings_(settings),
        worker_(worker),
        slots_(static_cast<size_t>(std::max(settings.workers, 1))),
        watch_(slots_.size()),
        self_(::getpid()) {}

  int Run() {
    sigemptyset(&waited_);
    for (int signal : {SIGTERM, SIGCHLD, SIGHUP}) sigaddset(&waited_, signal);
    for (int signal : {SIGINT, SIGQUIT}) {
      if (!IgnoredFromTheStart(signal)) sigaddset(&waited_, signal);
    }
    // Signals that other daemons take for "reopen the logs" or "reload",
    // which the default action would make the end of every worker.
    ::signal(SIGUSR1, SIG_IGN);
    ::signal(SIGUSR2, SIG_IGN);
    // The signals are taken with sigtimedwait, which needs them blocked, and
    // a SIGCHLD ignored by whoever started us would make the workers
    // unwaitable.
    ::signal(SIGCHLD, SIG_DFL);
    ::sigprocmask(SIG_BLOCK, &waited_, &worker_mask_);
    // A new worker has its stop signals blocked until it is ready for them,
    // so that one sent at once ends it as it would end it later.
    for (int signal : {SIGTERM, SIGINT}) {
      if (sigismember(&waited_, signal)) sigaddset(&worker_mask_, signal);
    }

    const Clock::time_point now = Clock::now();
    for (Slot& slot : slots_) slot.start_at = now;
    for (;;) {
      if (!stopping_) StartDueWorkers();
      KillStuckWorkers();
      if (stopping_) {
        if (!Running()) return status_;
        if (stop_deadline_ && Clock::now() >= *stop_deadline_) return KillTheRest();
      }
      const int signal = WaitForSignal(NextWake());
      switch (signal) {
        case SIGTERM:
        case SIGINT:
          if (stop_deadline_) return KillTheRest();  // asked twice: no more waiting
          BeginStop(Clock::now() + settings_.stop_grace);
          break;
        case SIGQUIT:
          if (!stopping_) BeginStop(std::nullopt);
          break;
        case SIGHUP:
          if (!stopping_) RetireWorkers();
          break;
        default:
          break;
      }
      if (ReapAndSchedule()) {
        LogLine("FastCGI: the listening socket is gone; stopping");
        status_ = 1;
        BeginStop(Clock::now() + settings_.stop_grace);
      }
    }
  }

 private:
  void StartDueWorkers() {
    const Clock::time_point now = Clock::now();
    for (size_t index = 0; index < slots_.size(); ++index) {
      Slot& slot = slots_[index];
      if (slot.pid != 0 || slot.start_at > now) continue;
      const pid_t pid = ::fork();
      if (pid == 0) RunWorker(index);  // never returns
      if (pid < 0) {
        // Out of processes or memory for now: tried again later, as after a
        // quick death.
        const int error = errno;
        const milliseconds delay = NextDelay(slot, /*quick=*/true);
        LogLine("FastCGI: cannot start a worker (" + std::string(std::strerror(error)) +
                "); trying again in " + Milliseconds(delay));
        slot.start_at = now + delay;
        continue;
      }
      slot.pid = pid;
      slot.started = now;
    }
  }

  [[noreturn]] void RunWorker(size_t index) {
    // A worker must not outlive the supervisor: nobody would stop it, and it
    // would hold the socket. The kernel sends SIGKILL when the parent ends,
    // but only from this call on; a parent that ended before it has handed
    // us to another process already.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != self_) ::_exit(1);
    g_watch_word = watch_.Word(index);
    g_watch_pid = static_cast<uint64_t>(::getpid());
    // Replacing and stopping the workers is the supervisor's part: sent to
    // the whole process group, these signals must not end a worker.
    ::signal(SIGHUP, SIG_IGN);
    ::signal(SIGQUIT, SIG_IGN);
    ::sigprocmask(SIG_SETMASK, &worker_mask_, nullptr);
    // exit, not _exit: the sanitizer build checks the worker for leaks there.
    std::exit(worker_());
  }

  // How long to wait before the slot's next start, and the wait after that.
  static milliseconds NextDelay(Slot& slot, bool quick) {
    if (!quick) slot.next_delay = kFirstRestartDelay;
    const milliseconds delay = slot.next_delay;
    slot.next_delay = std::min(slot.next_delay * 2, kLongestRestartDelay);
    return delay;
  }

  // When the supervisor must look again without a signal: an empty slot's
  // start, the end of the grace period, or a request turning stuck. A
  // request that begins after this look cannot turn stuck before now plus
  // the limit, and is seen by then.
  std::optional<Clock::time_point> NextWake() const {
    std::optional<Clock::time_point> next = stop_deadline_;
    const auto sooner = [&next](Clock::time_point when) {
      if (!next || when < *next) next = when;
    };
    if (Running()) sooner(Clock::now() + settings_.stuck_limit);
    for (size_t index = 0; index < slots_.size(); ++index) {
      const Slot& slot = slots_[index];
      if (slot.pid == 0) {
        if (!stopping_) sooner(slot.start_at);
      } else if (const auto began = watch_.RequestBegan(index, slot.pid)) {
        sooner(*began + settings_.stuck_limit);
      }
    }
    return next;
  }

  // The signal taken, or 0 when `until` came first.
  int WaitForSignal(std::optional<Clock::time_point> until) {
    siginfo_t info;
    if (!until) {
      const int signal = ::sigwaitinfo(&waited_, &info);
      return signal > 0 ? signal : 0;
    }
    const auto left = std::max(Clock::duration::zero(), *until - Clock::now());
    const auto whole = std::chrono::duration_cast<seconds>(left);
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(whole.count());
    timeout.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(left - whole).count());
    const int signal = ::sigtimedwait(&waited_, &info, &timeout);
    return signal > 0 ? signal : 0;
  }

  // SIGKILL for every worker whose request has reached the stuck limit, and
  // its slot free for another at once. The killed process may linger in the
  // kernel for as long as what holds it (a FUSE read is only given up when
  // its file system answers); it is reaped whenever it ends, without a
  // second line.
  void KillStuckWorkers() {
    const Clock::time_point now = Clock::now();
    for (size_t index = 0; index < slots_.size(); ++index) {
      Slot& slot = slots_[index];
      if (slot.pid == 0) continue;
      const auto began = watch_.RequestBegan(index, slot.pid);
      if (!began || now < *began + settings_.stuck_limit) continue;
      ::kill(slot.pid, SIGKILL);
      LogLine("FastCGI worker " + std::to_string(slot.pid) + " still on one request after " +
              std::to_string(settings_.stuck_limit.count()) + " s; killed");
      killed_.push_back(slot.pid);
      slot.pid = 0;
      slot.retiring = false;
      slot.start_at = now;
    }
  }

  // SIGHUP: each worker ends after the request in hand, and a fresh one,
  // reading everything afresh, takes its place.
  void RetireWorkers() {
    for (Slot& slot : slots_) {
      if (slot.pid == 0 || slot.retiring) continue;
      ::kill(slot.pid, SIGTERM);
      slot.retiring = true;
    }
  }

  // Reaps every worker that ended and schedules its restart. True when one
  // reported the listening socket gone and it is.
  bool ReapAndSchedule() {
    bool socket_gone = false;
    int status = 0;
    pid_t pid;
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
      const auto killed = std::find(killed_.begin(), killed_.end(), pid);
      if (killed != killed_.end()) {
        killed_.erase(killed);  // its line was written when it was killed
        continue;
      }
      auto slot = std::find_if(slots_.begin(), slots_.end(),
                               [pid](const Slot& s) { return s.pid == pid; });
      if (slot == slots_.end()) continue;  // not one of ours
      const Clock::time_point now = Clock::now();
      slot->pid = 0;
      const bool retired = std::exchange(slot->retiring, false);
      if (stopping_) continue;
      if (WIFEXITED(status) && WEXITSTATUS(status) == kWorkerExitSocketGone &&
          !StillListening(settings_.listening_fd)) {
        socket_gone = true;
        continue;
      }
      if (retired && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        slot->start_at = now;
        continue;
      }
      const milliseconds delay = NextDelay(*slot, now - slot->started < kQuickWorkerDeath);
      slot->start_at = now + delay;
      LogLine("FastCGI worker " + std::to_string(pid) + " " + HowItEnded(status) +
              "; starting another in " + Milliseconds(delay));
    }
    return socket_gone;
  }

  // Asks every worker to end after the request in hand; with a deadline,
  // those still running then get SIGKILL.
  void BeginStop(std::optional<Clock::time_point> deadline) {
    if (!stopping_) {
      for (const Slot& slot : slots_) {
        if (slot.pid != 0) ::kill(slot.pid, SIGTERM);
      }
    }
    stopping_ = true;
    stop_deadline_ = deadline;
  }

  // SIGKILL for every worker still running, which is reaped; returns the
  // supervisor's exit status.
  int KillTheRest() {
    for (Slot& slot : slots_) {
      if (slot.pid == 0) continue;
      LogLine("FastCGI worker " + std::to_string(slot.pid) +
              " still running after SIGTERM; killed");
      ::kill(slot.pid, SIGKILL);
      killed_.push_back(slot.pid);
      slot.pid = 0;
    }
    for (const pid_t pid : killed_) {
      int status = 0;
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
    }
    killed_.clear();
    return status_;
  }

  bool Running() const {
    return !killed_.empty() || std::any_of(slots_.begin(), slots_.end(),
                                           [](const Slot& slot) { return slot.pid != 0; });
  }

  const SupervisorSettings& settings_;
  const std::function<int()>& worker_;
  std::vector<Slot> slots_;
  const WatchPage watch_;
  const pid_t self_;
  // Workers killed for a stuck request, not yet reaped.
  std::vector<pid_t> killed_;
  bool stopping_ = false;
  // When the workers still running get SIGKILL, once a stop has one.
  std::optional<Clock::time_point> stop_deadline_;
  int status_ = 0;
  sigset_t waited_{};
  sigset_t worker_mask_{};
};

}  // namespace

int SuperviseWorkers(const SupervisorSettings& settings,
                     const std::function<int()>& worker) {
  return Supervisor(settings, worker).Run();
}

RequestUnderWatch::RequestUnderWatch() noexcept {
  if (g_watch_word == nullptr) return;
  g_watch_word->store(g_watch_pid << 32 | (SecondsNow() + 1), std::memory_order_relaxed);
}

RequestUnderWatch::~RequestUnderWatch() {
  if (g_watch_word == nullptr) return;
  g_watch_word->store(g_watch_pid << 32, std::memory_order_relaxed);
}

int DefaultWorkerCount() noexcept {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  int count = 0;
  if (::sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    count = CPU_COUNT(&cpus);
  } else {
    count = static_cast<int>(::sysconf(_SC_NPROCESSORS_ONLN));
  }
  return std::max(count, 2);
}

}  // namespace gallery
