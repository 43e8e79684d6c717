#include "app/picture_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "runtime/file_io.h"

namespace gallery {
namespace {

int64_t MonotonicMs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// posix_spawn's attributes and file actions, released on every way out.
class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawnattr_init(&attributes_);
    ::posix_spawn_file_actions_init(&actions_);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions_);
    ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawnattr_t* attributes() { return &attributes_; }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawnattr_t attributes_;
  posix_spawn_file_actions_t actions_;
};

// Reads what is there on `fd` into `into` up to `most` bytes (the rest is
// read and dropped, so that the child never blocks on a full pipe); false
// at the end of the input.
bool Drain(int fd, std::string& into, size_t most, bool& cut) {
  char buffer[65536];
  const ssize_t n = ReadSome(fd, buffer, sizeof buffer);
  if (n <= 0) return n < 0 && errno == EAGAIN;
  const size_t room = most - std::min(most, into.size());
  const size_t kept = std::min(room, static_cast<size_t>(n));
  into.append(buffer, kept);
  if (kept < static_cast<size_t>(n)) cut = true;
  return true;
}

}  // namespace

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const ProgramLimits& limits) {
  ProgramRun run;
  int out[2];
  int err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) {
    run.start_error = errno;
    return run;
  }
  FileDescriptor out_read(out[0]);
  FileDescriptor out_write(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) {
    run.start_error = errno;
    return run;
  }
  FileDescriptor err_read(err[0]);
  FileDescriptor err_write(err[1]);

  // A server that started us with SIGCHLD ignored would have the child
  // reaped unseen, and its exit status with it.
  struct sigaction child_signal {};
  if (::sigaction(SIGCHLD, nullptr, &child_signal) == 0 && child_signal.sa_handler == SIG_IGN) {
    ::signal(SIGCHLD, SIG_DFL);
  }

  SpawnSetup setup;
  // A FastCGI worker blocks some signals and ignores SIGPIPE; the program
  // starts as a program started from a shell does.
  sigset_t none;
  sigset_t all;
  ::sigemptyset(&none);
  ::sigfillset(&all);
  ::posix_spawnattr_setsigmask(setup.attributes(), &none);
  ::posix_spawnattr_setsigdefault(setup.attributes(), &all);
  ::posix_spawnattr_setflags(setup.attributes(),
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  ::posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  ::posix_spawn_file_actions_adddup2(setup.actions(), out_write.get(), STDOUT_FILENO);
  ::posix_spawn_file_actions_adddup2(setup.actions(), err_write.get(), STDERR_FILENO);
  // The worker's listening socket and its connection are no business of
  // the program's, whatever their close-on-exec flag.
  ::posix_spawn_file_actions_addclosefrom_np(setup.actions(), STDERR_FILENO + 1);

  std::vector<char*> argv;
  for (const std::string& argument : arguments) {
    argv.push_back(const_cast<char*>(argument.c_str()));
  }
  argv.push_back(nullptr);
  char* envp[] = {nullptr};
  pid_t child = -1;
  const int spawned = ::posix_spawn(&child, program.c_str(), setup.actions(),
                                    setup.attributes(), argv.data(), envp);
  out_write = FileDescriptor();
  err_write = FileDescriptor();
  if (spawned != 0) {
    run.start_error = spawned;
    return run;
  }
  run.started = true;

  std::string error_output;
  bool error_cut = false;
  ::fcntl(out_read.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(err_read.get(), F_SETFL, O_NONBLOCK);
  const int64_t deadline = MonotonicMs() + int64_t{limits.seconds} * 1000;
  bool out_open = true;
  bool err_open = true;
  while (out_open || err_open) {
    const int64_t left = deadline - MonotonicMs();
    if (left <= 0) {
      ::kill(child, SIGKILL);
      run.killed_for_time = true;
      break;
    }
    pollfd watched[2] = {{out_open ? out_read.get() : -1, POLLIN, 0},
                         {err_open ? err_read.get() : -1, POLLIN, 0}};
    // A signal (a FastCGI worker's time limit) only wakes the wait.
    if (::poll(watched, 2, static_cast<int>(std::min<int64_t>(left, 1000))) < 0) continue;
    if (out_open && (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      out_open = Drain(out_read.get(), run.output, limits.most_output, run.output_cut);
    }
    if (err_open && (watched[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      err_open = Drain(err_read.get(), error_output, limits.most_error_output, error_cut);
    }
  }
  int status = 0;
  pid_t waited;
  while ((waited = ::waitpid(child, &status, 0)) < 0 && errno == EINTR) {
  }
  if (waited != child) {
    run.signal = -1;  // ended unseen: no status to go by
  } else if (WIFEXITED(status)) {
    run.exited = true;
    run.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    run.signal = WTERMSIG(status);
  }
  const size_t line_end = error_output.find('\n');
  run.error_line = error_output.substr(0, line_end);
  return run;
}

}  // namespace gallery
