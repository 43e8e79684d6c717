// A throw-away cgi-bin folder: a copy of the built gallery.cgi, whatever
// settings, templates and pictures a test writes into it, and a way to run
// the program as a web server would and capture every byte it writes.
#ifndef GALLERY_TESTS_SUPPORT_CGI_FIXTURE_H_
#define GALLERY_TESTS_SUPPORT_CGI_FIXTURE_H_

#include <map>
#include <string>
#include <string_view>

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

struct CgiResult {
  std::string output;  // everything written to standard output
  int exit_status = -1;  // -1 when the process did not exit normally
};

class CgiFixture {
 public:
  // Copies the built executable into a new temporary folder as
  // `executable_name`.
  explicit CgiFixture(std::string_view executable_name = "gallery.cgi");

  const TempDir& dir() const { return dir_; }
  std::string executable() const { return dir_.Path(executable_name_); }

  // Runs the program with exactly `env` as its environment (nothing
  // inherited) and `input` on standard input. With `close_output` the
  // reading end of standard output is closed before the program writes, as
  // when a client goes away.
  CgiResult Run(const std::map<std::string, std::string>& env,
                std::string_view input = {}, bool close_output = false) const;

  // When the tests run as root, later runs switch the program to the
  // unprivileged user "nobody" (uid and gid 65534), so that files made
  // unreadable stay unreadable to it. The fixture folder is opened to
  // others for that. Does nothing for other users.
  void RunWithoutRootPrivileges();

  // Runs `program` (an absolute path) the same way.
  static CgiResult RunProgram(const std::string& program,
                              const std::map<std::string, std::string>& env,
                              std::string_view input = {},
                              bool close_output = false,
                              bool drop_root = false);

 private:
  TempDir dir_;
  std::string executable_name_;
  bool drop_root_ = false;
};

// A header block as the gallery writes it for a 200 page of `length` bytes.
std::string OkHeader(size_t length);

}  // namespace gallery::testing

#endif  // GALLERY_TESTS_SUPPORT_CGI_FIXTURE_H_
