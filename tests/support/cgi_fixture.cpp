#include "tests/support/cgi_fixture.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace gallery::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "gallery-test-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  // Tests may have made entries unreadable; give the owner access back.
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    if (it->is_directory(ignored) && !it->is_symlink(ignored)) {
      fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add,
                      ignored);
    }
  }
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ignored);
  fs::remove_all(path_, ignored);
}

std::string TempDir::Path(std::string_view relative) const {
  return path_ + "/" + std::string(relative);
}

void TempDir::Write(std::string_view relative, std::string_view content) const {
  fs::path target = Path(relative);
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  if (!out) throw std::runtime_error("cannot write " + target.string());
}

void TempDir::MakeDir(std::string_view relative) const {
  fs::create_directories(Path(relative));
}

CgiFixture::CgiFixture(std::string_view executable_name)
    : executable_name_(executable_name) {
  fs::copy_file(GALLERY_CGI_PATH, executable(),
                fs::copy_options::overwrite_existing);
  fs::permissions(executable(), fs::perms::owner_all);
}

CgiResult CgiFixture::Run(const std::map<std::string, std::string>& env,
                          std::string_view input, bool close_output) const {
  return RunProgram(executable(), env, input, close_output, drop_root_);
}

void CgiFixture::RunWithoutRootPrivileges() {
  if (::geteuid() != 0) return;
  drop_root_ = true;
  fs::permissions(dir_.path(), fs::perms::others_read | fs::perms::others_exec |
                                   fs::perms::group_read | fs::perms::group_exec,
                  fs::perm_options::add);
  fs::permissions(executable(), fs::perms::all & ~fs::perms::group_write &
                                    ~fs::perms::others_write);
}

CgiResult CgiFixture::RunProgram(const std::string& program_path,
                                 const std::map<std::string, std::string>& env,
                                 std::string_view input, bool close_output,
                                 bool drop_root) {
  std::vector<std::string> env_strings;
  for (const auto& [name, value] : env) env_strings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::string program = program_path;
  char* argv[] = {program.data(), nullptr};

  int in_pipe[2];
  int out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  pid_t pid = ::fork();
  if (pid == 0) {
    // The test process ignores SIGPIPE; the program must cope on its own.
    ::signal(SIGPIPE, SIG_DFL);
    if (drop_root && (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 ||
                      ::setuid(65534) != 0)) {
      ::_exit(126);
    }
    ::dup2(in_pipe[0], STDIN_FILENO);
    ::dup2(out_pipe[1], STDOUT_FILENO);
    ::execve(program.c_str(), argv, envp.data());
    ::_exit(127);
  }
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (close_output) ::close(out_pipe[0]);

  // Feed standard input from a thread so that a program that reads less
  // than we offer, or writes a lot first, cannot deadlock the test.
  std::string body(input);
  int writer_fd = in_pipe[1];
  std::thread writer([writer_fd, &body] {
    ::signal(SIGPIPE, SIG_IGN);
    std::string_view rest(body);
    while (!rest.empty()) {
      ssize_t n = ::write(writer_fd, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      rest.remove_prefix(static_cast<size_t>(n));
    }
    ::close(writer_fd);
  });

  CgiResult result;
  char buffer[65536];
  while (!close_output) {
    ssize_t n = ::read(out_pipe[0], buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.output.append(buffer, static_cast<size_t>(n));
  }
  if (!close_output) ::close(out_pipe[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  writer.join();
  result.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string OkHeader(size_t length) {
  std::string header = "Status: 200 OK\r\nContent-Type: text/html\r\n";
  if (length > 0) header += "Content-Length: " + std::to_string(length) + "\r\n";
  return header + "Content:\r\n\r\n";
}

}  // namespace gallery::testing
