/*
 * Builds throw-away sites on disk and runs the copied program in them. A CgiFixture owns its
 * TempDir and remembers the privilege and descriptor settings, which Run hands to RunBounded, so
 * they affect only runs made after they are set. WaitOutRacyWindow belongs after the last write to
 * a site, because a later write brings fresh file times. AsUnprivileged stands apart: it runs test
 * code, not the program, under another user.
 */
#include "tests/support/cgi_fixture.h"

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "runtime/file_state.h"
#include "tests/support/file_times.h"

namespace gallery::testing {
namespace fs = std::filesystem;

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "gallery-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer, and
  // creates the folder open to its owner alone.
  if (::mkdtemp(pattern.data()) == nullptr) {
    throw std::runtime_error("mkdtemp failed");
  }
  path_ = pattern;
}

TempDir::~TempDir() {
  // Every file system call here reports into this code instead of throwing, because an exception
  // leaving a destructor would end the test process.
  std::error_code ignored;
  // Tests may have made entries unreadable; give the owner access back.
  for (auto it = fs::recursive_directory_iterator(
           path_, fs::directory_options::skip_permission_denied, ignored);
       it != fs::recursive_directory_iterator(); it.increment(ignored)) {
    // A folder gets its permissions back before the iterator steps into it. Links are skipped
    // because fs::permissions would follow them and change a target that may lie outside this
    // folder. Plain files need nothing: removing them depends on their folder's permissions.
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
  // Replaces the copied mode with 0700, so other users cannot run the copy until
  // RunWithoutRootPrivileges opens it.
  fs::permissions(executable(), fs::perms::owner_all);
}

BoundedResult CgiFixture::Run(const Env& env, std::string_view input,
                              size_t hang_up_after,
                              const std::vector<std::string>& args) const {
  return RunBounded(executable(), env, input, hang_up_after, drop_root_, kHangLimit,
                    args, descriptors_);
}

std::string CgiFixture::Answer(const Env& env, std::string_view input,
                               size_t hang_up_after) const {
  // A hang fails two of these checks, hung and exit_status (-1), and a signal fails the last two.
  // None of them stops the test, so the caller still gets the output that was read.
  BoundedResult result = Run(env, input, hang_up_after);
  EXPECT_FALSE(result.hung) << "killed after " << kHangLimit.count() << "s";
  EXPECT_EQ(result.signal, 0);
  EXPECT_EQ(result.exit_status, 0);
  return std::move(result.output);
}

void CgiFixture::RunWithoutRootPrivileges() {
  if (::geteuid() != 0) return;
  drop_root_ = true;
  // TempDir's folder starts as 0700; this adds reading and searching for others, making it 0755,
  // without letting them write to it.
  fs::permissions(dir_.path(), fs::perms::others_read | fs::perms::others_exec |
                                   fs::perms::group_read | fs::perms::group_exec,
                  fs::perm_options::add);
  fs::permissions(executable(), fs::perms::all & ~fs::perms::group_write &
                                    ~fs::perms::others_write);
}

void WriteSettings(const TempDir& dir, int images_page, int pics_row, const Site& site,
                   std::string_view first_lines) {
  dir.Write("gallery.ini", std::string(first_lines) +
                               SettingsText(dir.Path("pics"), images_page, pics_row, site));
}

std::string OkHeader(size_t length) {
  std::string header = "Status: 200 OK\r\nContent-Type: text/html\r\n";
  // A length of 0 leaves the Content-Length line out altogether.
  if (length > 0) header += "Content-Length: " + std::to_string(length) + "\r\n";
  return header + "Content:\r\n\r\n";
}

CgiFixture& FixturePerCase::Add() {
  // Fixtures are held by pointer, so references returned earlier stay valid when the vector grows;
  // a CgiFixture could not be moved anyway, as its TempDir cannot be copied.
  fixtures_.push_back(std::make_unique<CgiFixture>());
  return *fixtures_.back();
}

std::vector<const TempDir*> FixturePerCase::dirs() const {
  std::vector<const TempDir*> dirs;
  for (const auto& fixture : fixtures_) dirs.push_back(&fixture->dir());
  return dirs;
}

void WriteSmallSite(const TempDir& dir, std::string_view list_template,
                    std::string_view picture_template, const Site& site,
                    std::string_view first_lines) {
  // Two pictures a page spreads the three pictures below over two list pages.
  WriteSettings(dir, 2, 2, site, first_lines);
  dir.Write("listtemplate.html", list_template);
  dir.Write("picturetemplate.html", picture_template);
  for (const char* name : {"a.jpg", "b.gif", "c.JPG"}) {
    dir.Write(std::string("pics/") + name, "picture");
  }
  dir.Write("pics/a.html", "cap");
  dir.Write("pics/thumbnails/a.jpg", "thumbnail");
}

void WaitOutRacyWindow(const std::vector<const TempDir*>& dirs) {
  const int64_t start = WallClockNs();
  int64_t newest = 0;
  const auto take = [&](const fs::path& path) {
    // stat sees a link's target and lstat the link itself. A dangling link fails only the first,
    // and its own times still count.
    for (const auto look : {::stat, ::lstat}) {
      struct stat info;
      if (look(path.c_str(), &info) != 0) continue;
      // The change time counts as well, since a chmod or rename can renew it while the
      // modification time stays old.
      for (const int64_t time : {TimeNs(info.st_mtim), TimeNs(info.st_ctim)}) {
        // Times after the start are passed over; one set a year ahead would otherwise make the
        // wait last that year.
        if (time <= start) newest = std::max(newest, time);
      }
    }
  };
  for (const TempDir* dir : dirs) {
    take(dir->path());
    for (const auto& entry : fs::recursive_directory_iterator(dir->path())) take(entry.path());
  }
  // A margin for the coarse clock that stamps file times.
  const int64_t until = newest + kRacyWindowNs + 100'000'000;
  // The clock is read again after each sleep, in case it was set back meanwhile. The extra
  // millisecond carries the sleep past `until`, as being equal to it is not enough.
  while (WallClockNs() <= until) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(until - WallClockNs() + 1'000'000));
  }
}

std::string AsUnprivileged(const std::function<std::string()>& probe) {
  if (::geteuid() != 0) return probe();
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return "no pipe";
  // Dropping root cannot be undone, so a child does it and sends the result through the pipe.
  // Anything else the probe changes in memory, a recorded test failure included, is lost with the
  // child.
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) {
      ::_exit(2);
    }
    const std::string out = probe();
    const bool written = ::write(pipe_ends[1], out.data(), out.size()) ==
                         static_cast<ssize_t>(out.size());
    ::_exit(written ? 0 : 3);
  }
  ::close(pipe_ends[1]);
  std::string out;
  char buffer[4096];
  // The pipe is emptied before waitpid: a result larger than the pipe holds would block the
  // child's write while the parent waited for its exit. The loop ends only because the parent
  // closed its own write end.
  for (ssize_t n; (n = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<size_t>(n));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Status 2 means the privileges could not be dropped, and 3 that the result was not written
  // whole.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
  return out;
}

}  // namespace gallery::testing
