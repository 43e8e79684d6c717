#include "app/fastcgi_supervisor.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sched.h>
#include <string>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "runtime/log.h"

namespace gallery {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

struct Slot {
  pid_t pid = 0;  // 0 while no worker runs in this slot
  Clock::time_point started;
  Clock::time_point start_at;  // when an empty slot gets its worker
  milliseconds next_delay = kFirstRestartDelay;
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

class Supervisor {
 public:
  Supervisor(const SupervisorSettings& settings, const std::function<int()>& worker)
      : settings_(settings),
        worker_(worker),
        slots_(static_cast<size_t>(std::max(settings.workers, 1))),
        self_(::getpid()) {}

  int Run() {
    sigemptyset(&waited_);
    sigaddset(&waited_, SIGTERM);
    sigaddset(&waited_, SIGCHLD);
    // A program started in the background by a shell without job control
    // has SIGINT ignored, so that a Ctrl-C meant for the foreground leaves
    // it running; so it stays.
    struct sigaction current {};
    if (::sigaction(SIGINT, nullptr, &current) != 0 || current.sa_handler != SIG_IGN) {
      sigaddset(&waited_, SIGINT);
    }
    // The signals are taken with sigtimedwait, which needs them blocked, and
    // a SIGCHLD ignored by whoever started us would make the workers
    // unwaitable.
    ::signal(SIGCHLD, SIG_DFL);
    ::sigprocmask(SIG_BLOCK, &waited_, &worker_mask_);

    const Clock::time_point now = Clock::now();
    for (Slot& slot : slots_) slot.start_at = now;
    for (;;) {
      StartDueWorkers();
      const int signal = WaitForSignal(NextStart());
      if (signal == SIGTERM || signal == SIGINT) {
        StopWorkers();
        return 0;
      }
      if (ReapAndSchedule()) {
        LogLine("FastCGI: the listening socket is gone; stopping");
        StopWorkers();
        return 1;
      }
    }
  }

 private:
  void StartDueWorkers() {
    const Clock::time_point now = Clock::now();
    for (Slot& slot : slots_) {
      if (slot.pid != 0 || slot.start_at > now) continue;
      const pid_t pid = ::fork();
      if (pid == 0) RunWorker();  // never returns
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

  [[noreturn]] void RunWorker() {
    // A worker must not outlive the supervisor: nobody would stop it, and it
    // would hold the socket. The kernel sends SIGKILL when the parent ends,
    // but only from this call on; a parent that ended before it has handed
    // us to another process already.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != self_) ::_exit(1);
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

  std::optional<Clock::time_point> NextStart() const {
    std::optional<Clock::time_point> next;
    for (const Slot& slot : slots_) {
      if (slot.pid == 0 && (!next || slot.start_at < *next)) next = slot.start_at;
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
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
    timespec timeout{};
    timeout.tv_sec = static_cast<time_t>(seconds.count());
    timeout.tv_nsec = static_cast<long>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(left - seconds).count());
    const int signal = ::sigtimedwait(&waited_, &info, &timeout);
    return signal > 0 ? signal : 0;
  }

  // Reaps every worker that ended and schedules its restart. True when one
  // reported the listening socket gone and it is.
  bool ReapAndSchedule() {
    bool socket_gone = false;
    int status = 0;
    pid_t pid;
    while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) {
      auto slot = std::find_if(slots_.begin(), slots_.end(),
                               [pid](const Slot& s) { return s.pid == pid; });
      if (slot == slots_.end()) continue;  // not one of ours
      const Clock::time_point now = Clock::now();
      slot->pid = 0;
      if (WIFEXITED(status) && WEXITSTATUS(status) == kWorkerExitSocketGone &&
          !StillListening(settings_.listening_fd)) {
        socket_gone = true;
        continue;
      }
      const milliseconds delay = NextDelay(*slot, now - slot->started < kQuickWorkerDeath);
      slot->start_at = now + delay;
      LogLine("FastCGI worker " + std::to_string(pid) + " " + HowItEnded(status) +
              "; starting another in " + Milliseconds(delay));
    }
    return socket_gone;
  }

  void StopWorkers() {
    for (const Slot& slot : slots_) {
      if (slot.pid != 0) ::kill(slot.pid, SIGTERM);
    }
    const Clock::time_point deadline = Clock::now() + settings_.stop_grace;
    while (Running() && Clock::now() < deadline) {
      const int signal = WaitForSignal(deadline);
      if (signal == SIGTERM || signal == SIGINT) break;  // asked twice: no more waiting
      int status = 0;
      pid_t pid;
      while ((pid = ::waitpid(-1, &status, WNOHANG)) > 0) Forget(pid);
    }
    for (Slot& slot : slots_) {
      if (slot.pid == 0) continue;
      LogLine("FastCGI worker " + std::to_string(slot.pid) +
              " still running after SIGTERM; killed");
      ::kill(slot.pid, SIGKILL);
      int status = 0;
      while (::waitpid(slot.pid, &status, 0) < 0 && errno == EINTR) {
      }
      slot.pid = 0;
    }
  }

  bool Running() const {
    return std::any_of(slots_.begin(), slots_.end(),
                       [](const Slot& slot) { return slot.pid != 0; });
  }

  void Forget(pid_t pid) {
    for (Slot& slot : slots_) {
      if (slot.pid == pid) slot.pid = 0;
    }
  }

  const SupervisorSettings& settings_;
  const std::function<int()>& worker_;
  std::vector<Slot> slots_;
  const pid_t self_;
  sigset_t waited_{};
  sigset_t worker_mask_{};
};

}  // namespace

int SuperviseWorkers(const SupervisorSettings& settings,
                     const std::function<int()>& worker) {
  return Supervisor(settings, worker).Run();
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
