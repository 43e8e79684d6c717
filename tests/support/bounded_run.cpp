/*
 * Forks the program with memory files as its standard input and error and a pipe as its standard
 * output, so the pipe is the one stream it can block on. The parent first drains that pipe, then
 * waits for the process to end, both under a single deadline, and reads the error file last.
 * LinesOf works apart from this, on text already captured.
 */
#include "tests/support/bounded_run.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>
#include <thread>
#include <vector>

namespace gallery::testing {

BoundedResult RunBounded(const std::string& program,
                         const std::map<std::string, std::string>& env,
                         std::string_view input, size_t hang_up_after, bool drop_root,
                         std::chrono::seconds limit, const std::vector<std::string>& args,
                         int descriptors) {
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  // Pointers are taken only once env_strings is complete: a later push_back could reallocate it
  // and leave them dangling.
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> arg_strings = {program};
  arg_strings.insert(arg_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& s : arg_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  const int body = ::memfd_create("request-body", MFD_CLOEXEC);
  if (body < 0) throw std::runtime_error("memfd_create failed");
  // A write may be partial, so the rest is retried. The child shares this descriptor's offset, so
  // without the rewind after the loop it would find itself at the end of the file.
  for (std::string_view rest = input; !rest.empty();) {
    const ssize_t n = ::write(body, rest.data(), rest.size());
    if (n <= 0) throw std::runtime_error("cannot write the request body");
    rest.remove_prefix(static_cast<size_t>(n));
  }
  ::lseek(body, 0, SEEK_SET);
  // Standard error goes to a memory file too: the program can write any
  // amount without waiting for a reader, and it is read after the end.
  const int errors = ::memfd_create("standard-error", MFD_CLOEXEC);
  if (errors < 0) throw std::runtime_error("memfd_create failed");
  int out[2];
  // Close-on-exec keeps the read end out of the program; otherwise it would hold its own pipe open
  // and never notice the parent hanging up. The dup2 copies made below do not carry the flag.
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");

  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_DFL);  // the program must cope on its own
    // The user goes last, because after setuid the process may no longer change its groups.
    if (drop_root && ::geteuid() == 0 &&
        (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)) {
      ::_exit(126);
    }
    ::dup2(body, STDIN_FILENO);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(errors, STDERR_FILENO);
    if (descriptors > 0) {
      // Whatever the test process left open would count against the limit.
      ::close_range(3, ~0u, 0);
      const rlimit only = {static_cast<rlim_t>(descriptors), static_cast<rlim_t>(descriptors)};
      if (::setrlimit(RLIMIT_NOFILE, &only) != 0) ::_exit(126);
    }
    ::execve(program.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(body);
  ::close(out[1]);

  const auto deadline = std::chrono::steady_clock::now() + limit;
  auto left_ms = [&deadline] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    // Clamped to 0, since poll takes a negative timeout as "wait for ever".
    return static_cast<int>(std::max<int64_t>(left.count(), 0));
  };
  BoundedResult result;
  char buffer[65536];
  bool open = true;
  while (open && result.output.size() < hang_up_after && left_ms() > 0) {
    pollfd ready = {out[0], POLLIN, 0};
    if (::poll(&ready, 1, left_ms()) <= 0) continue;
    // Keeps the output from passing the bound: with hang_up_after 70000, a full first read takes
    // 65536 bytes and the next asks for at most 4464.
    const size_t want = std::min(sizeof buffer, hang_up_after - result.output.size());
    const ssize_t n = ::read(out[0], buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) open = false;
    else result.output.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);

  int status = 0;
  struct rusage usage {};
  // A closed pipe does not prove that the process ended, so its end is polled for until the same
  // deadline. Each pass looks for the end before the time, so a program found finished is not
  // called hung.
  for (;;) {
    const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (left_ms() == 0) {
      result.hung = true;
      ::kill(pid, SIGKILL);
      ::wait4(pid, &status, 0, &usage);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.peak_rss_kib = usage.ru_maxrss;
  ::lseek(errors, 0, SEEK_SET);
  for (ssize_t n; (n = ::read(errors, buffer, sizeof buffer)) > 0;) {
    result.errors.append(buffer, static_cast<size_t>(n));
  }
  ::close(errors);
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  // After a hang the SIGKILL was sent from here, so signal stays 0 and exit_status stays -1.
  if (WIFSIGNALED(status) && !result.hung) result.signal = WTERMSIG(status);
  return result;
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  // "a\n\nb" gives "a", "" and "b", while "a\n" gives just "a".
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace gallery::testing
