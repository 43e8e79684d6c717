// A throw-away cgi-bin folder: a copy of the built gallery.cgi, whatever
// settings, templates and pictures a test writes into it, and a way to run
// the program as a web server would and capture every byte it writes.
#ifndef GALLERY_TESTS_SUPPORT_CGI_FIXTURE_H_
#define GALLERY_TESTS_SUPPORT_CGI_FIXTURE_H_

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/bounded_run.h"
#include "tests/support/site.h"

namespace gallery::testing {

// A temporary folder, removed with everything in it on destruction.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + relative
  std::string Path(std::string_view relative) const;
  // Writes `content` to `relative`, creating parent folders.
  void Write(std::string_view relative, std::string_view content) const;
  void MakeDir(std::string_view relative) const;

 private:
  std::string path_;
};

class CgiFixture {
 public:
  // Copies the built executable into a new temporary folder as
  // `executable_name`.
  explicit CgiFixture(std::string_view executable_name = "gallery.cgi");

  const TempDir& dir() const { return dir_; }
  std::string executable() const { return dir_.Path(executable_name_); }

  // Runs the copy with RunBounded: exactly `env` as its environment,
  // `input` on standard input, the pipe closed after `hang_up_after`
  // bytes of its answer, and `args` as its arguments.
  BoundedResult Run(const Env& env, std::string_view input = {},
                    size_t hang_up_after = SIZE_MAX,
                    const std::vector<std::string>& args = {}) const;

  // What Run read, after expecting that the program ended by itself (no
  // hang, no signal) with status 0, as it must whatever it was asked.
  std::string Answer(const Env& env, std::string_view input = {},
                     size_t hang_up_after = SIZE_MAX) const;

  // When the tests run as root, later runs switch the program to the
  // unprivileged user "nobody" (uid and gid 65534), so that files made
  // unreadable stay unreadable to it. The fixture folder is opened to
  // others for that. Does nothing for other users.
  void RunWithoutRootPrivileges();

  // Later runs may hold no more than `count` descriptors open, the three
  // standard ones among them (RunBounded's `descriptors`); 0 lifts it.
  void LimitDescriptors(int count) { descriptors_ = count; }

 private:
  TempDir dir_;
  std::string executable_name_;
  bool drop_root_ = false;
  int descriptors_ = 0;
};

// A fixture folder per case of a table, made one after another, so that a
// single WaitOutRacyWindow serves them all.
class FixturePerCase {
 public:
  // A new fixture, to write the next case's site into.
  CgiFixture& Add();
  CgiFixture& operator[](size_t i) { return *fixtures_[i]; }
  // Every fixture's folder, in the order added.
  std::vector<const TempDir*> dirs() const;

 private:
  std::vector<std::unique_ptr<CgiFixture>> fixtures_;
};

// Writes dir/gallery.ini: `first_lines` (each ending in "\n"; the first
// line for a key wins, so they override the rest), then the SettingsText
// for the picture folder dir/pics.
void WriteSettings(const TempDir& dir, int images_page, int pics_row,
                   const Site& site = Site(), std::string_view first_lines = {});

// The base of a test around one fixture folder.
class CgiTest : public ::testing::Test {
 protected:
  const TempDir& dir() const { return cgi_.dir(); }
  // The whole answer, the program's ending checked: CgiFixture::Answer.
  std::string Run(const Env& env, std::string_view input = {},
                  size_t hang_up_after = SIZE_MAX) const {
    return cgi_.Answer(env, input, hang_up_after);
  }

  CgiFixture cgi_;
};

// A small site in `dir`: the settings of WriteSettings (two pictures a
// page, two a row, `site`, `first_lines` first), the two templates given,
// the pictures pics/a.jpg, pics/b.gif and pics/c.JPG, and for a.jpg the
// caption "cap" and a thumbnail.
void WriteSmallSite(const TempDir& dir, std::string_view list_template,
                    std::string_view picture_template, const Site& site = Site(),
                    std::string_view first_lines = {});

// Sleeps until every file, folder and link in `dirs` (a link's own times
// as well as its target's) is older than the racy window (kRacyWindowNs),
// so that the program trusts their states: it sends
// validators, and a FastCGI worker keeps what it read. Times in the future
// are left to their own cases (they never get old).
void WaitOutRacyWindow(const std::vector<const TempDir*>& dirs);

// A header block as the gallery writes it for a 200 page of `length` bytes.
std::string OkHeader(size_t length);

// Runs `probe` in a child process as the user nobody (uid and gid 65534)
// when the tests run as root, who may search and list any folder; returns
// what it returned. Folders it reads must let others in.
std::string AsUnprivileged(const std::function<std::string()>& probe);

}  // namespace gallery::testing

#endif  // GALLERY_TESTS_SUPPORT_CGI_FIXTURE_H_
