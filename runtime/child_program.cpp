#include "runtime/child_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <ctime>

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

// A pipe whose two ends close on exec: the child gets its end only as the
// standard descriptor it is copied to.
struct Pipe {
  FileDescriptor read;
  FileDescriptor write;
};

int MakePipe(Pipe& pipe) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return errno;
  pipe.read = FileDescriptor(ends[0]);
  pipe.write = FileDescriptor(ends[1]);
  return 0;
}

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

ChildProgram::~ChildProgram() {
  if (pid_ > 0) {
    Kill();
    (void)Wait();
  }
}

int ChildProgram::Start(const std::string& program, const std::vector<std::string>& arguments,
                        const ChildStreams& streams) {
  Pipe in;
  Pipe out;
  Pipe err;
  if (streams.input_pipe) {
    if (const int error = MakePipe(in); error != 0) return error;
  }
  if (const int error = MakePipe(out); error != 0) return error;
  if (streams.error_pipe) {
    if (const int error = MakePipe(err); error != 0) return error;
  }

  // A server that started us with SIGCHLD ignored would have the child
  // reaped unseen, and its exit status with it.
  struct sigaction child_signal {};
  if (::sigaction(SIGCHLD, nullptr, &child_signal) == 0 && child_signal.sa_handler == SIG_IGN) {
    ::signal(SIGCHLD, SIG_DFL);
  }

  SpawnSetup setup;
  // A FastCGI worker blocks some signals and ignores SIGPIPE, and so does
  // `--make-thumbnails`; the program starts as one started from a shell.
  sigset_t none;
  sigset_t all;
  ::sigemptyset(&none);
  ::sigfillset(&all);
  ::posix_spawnattr_setsigmask(setup.attributes(), &none);
  ::posix_spawnattr_setsigdefault(setup.attributes(), &all);
  ::posix_spawnattr_setflags(setup.attributes(),
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  if (streams.input_pipe) {
    ::posix_spawn_file_actions_adddup2(setup.actions(), in.read.get(), STDIN_FILENO);
  } else {
    ::posix_spawn_file_actions_addopen(setup.actions(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  ::posix_spawn_file_actions_adddup2(setup.actions(), out.write.get(), STDOUT_FILENO);
  if (streams.error_pipe) {
    ::posix_spawn_file_actions_adddup2(setup.actions(), err.write.get(), STDERR_FILENO);
  }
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
  if (spawned != 0) return spawned;
  // The child's ends are closed here, so that each pipe ends when the
  // child is done with it.
  pid_ = child;
  input_ = std::move(in.write);
  output_ = std::move(out.read);
  error_ = std::move(err.read);
  return 0;
}

void ChildProgram::Kill() {
  if (pid_ > 0) ::kill(pid_, SIGKILL);
}

ChildEnd ChildProgram::Wait() {
  input_ = FileDescriptor();
  output_ = FileDescriptor();
  error_ = FileDescriptor();
  ChildEnd end;
  if (pid_ <= 0) return end;
  int status = 0;
  pid_t waited;
  while ((waited = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  pid_ = -1;
  if (waited < 0) {
    end.signal = -1;  // ended unseen: no status to go by
  } else if (WIFEXITED(status)) {
    end.exited = true;
    end.exit_status = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    end.signal = WTERMSIG(status);
  }
  return end;
}

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const ProgramLimits& limits) {
  ProgramRun run;
  ChildProgram child;
  run.start_error = child.Start(program, arguments, ChildStreams{});
  if (run.start_error != 0) return run;
  run.started = true;

  std::string error_output;
  bool error_cut = false;
  ::fcntl(child.output(), F_SETFL, O_NONBLOCK);
  ::fcntl(child.error(), F_SETFL, O_NONBLOCK);
  const int64_t deadline = MonotonicMs() + int64_t{limits.seconds} * 1000;
  bool out_open = true;
  bool err_open = true;
  while (out_open || err_open) {
    const int64_t left = deadline - MonotonicMs();
    if (left <= 0) {
      child.Kill();
      run.killed_for_time = true;
      break;
    }
    pollfd watched[2] = {{out_open ? child.output() : -1, POLLIN, 0},
                         {err_open ? child.error() : -1, POLLIN, 0}};
    // A signal (a FastCGI worker's time limit) only wakes the wait.
    if (::poll(watched, 2, static_cast<int>(std::min<int64_t>(left, 1000))) < 0) continue;
    if (out_open && (watched[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      out_open = Drain(child.output(), run.output, limits.most_output, run.output_cut);
    }
    if (err_open && (watched[1].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      err_open = Drain(child.error(), error_output, limits.most_error_output, error_cut);
    }
  }
  const ChildEnd end = child.Wait();
  run.exited = end.exited;
  run.exit_status = end.exit_status;
  run.signal = end.signal;
  const size_t line_end = error_output.find('\n');
  run.error_line = error_output.substr(0, line_end);
  return run;
}

}  // namespace gallery
