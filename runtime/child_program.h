// Starting another program as a child of the gallery: the one place the
// gallery does. Its one such program is the picture program,
// gallery-pictures, which the thumbnail action runs for one picture
// (RunProgram, bounded in time and output) and `--make-thumbnails` runs
// once for a whole site, talking to it through pipes (ChildProgram).
// Either way the child starts as a program started from a clean shell,
// with nothing of the caller's: an empty environment, every signal at its
// default and let in, and no descriptor of the caller's but the standard
// ones it is given. A FastCGI worker's listening socket and connection,
// its blocked signals and the web server's variables are no business of
// the child's, whatever their close-on-exec flags say.
#ifndef GALLERY_RUNTIME_CHILD_PROGRAM_H_
#define GALLERY_RUNTIME_CHILD_PROGRAM_H_

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <vector>

#include "runtime/file_io.h"

namespace gallery {

// Where the child's standard input and standard error lead. Its standard
// output is always a pipe to the caller.
struct ChildStreams {
  bool input_pipe = false;  // a pipe from the caller; else /dev/null
  bool error_pipe = true;   // a pipe to the caller; else the caller's own standard error
};

// How a child ended: `exit_status` when it exited, else the signal that
// ended it (-1 when its end could not be seen: reaped by someone else).
struct ChildEnd {
  bool exited = false;
  int exit_status = -1;
  int signal = 0;
};

// One child program, started, talked to through its pipes, and waited for.
// A child still running when its ChildProgram goes (an exception on the
// way) is killed and reaped, so that none is left behind.
class ChildProgram {
 public:
  ChildProgram() = default;
  ~ChildProgram();
  ChildProgram(const ChildProgram&) = delete;
  ChildProgram& operator=(const ChildProgram&) = delete;

  // Starts `program` (a path, not looked up in PATH) with `arguments`
  // (argv[0] included) by posix_spawn, its standard descriptors as
  // `streams` says. Returns 0, or the errno that kept it from starting
  // (the program missing or not executable among them). Once only.
  int Start(const std::string& program, const std::vector<std::string>& arguments,
            const ChildStreams& streams);

  // The caller's ends of the pipes, -1 for one not asked for (or closed).
  int input() const { return input_.get(); }
  int output() const { return output_.get(); }
  int error() const { return error_.get(); }

  // Closes the child's standard input: it reads its end.
  void CloseInput() { input_ = FileDescriptor(); }

  // Ends the child at once (SIGKILL); Wait still reaps it.
  void Kill();

  // Closes the caller's ends of every pipe, then waits for the child to
  // end, through signals that interrupt the wait.
  ChildEnd Wait();

 private:
  pid_t pid_ = -1;
  FileDescriptor input_;
  FileDescriptor output_;
  FileDescriptor error_;
};

struct ProgramLimits {
  int seconds = 60;                   // killed (SIGKILL) once past
  size_t most_output = 64u << 20;     // standard output kept
  size_t most_error_output = 4096;    // standard error kept
};

struct ProgramRun {
  // The program could not be started: `start_error` holds errno.
  bool started = false;
  int start_error = 0;
  // How it ended: `exit_status` when it exited, else the signal that
  // ended it (`killed_for_time` when that was the time limit; -1 when its
  // end could not be seen).
  bool exited = false;
  int exit_status = -1;
  int signal = 0;
  bool killed_for_time = false;
  // Its standard output, and of its standard error the first line; each
  // cut at its limit (`output_cut` then set).
  std::string output;
  std::string error_line;
  bool output_cut = false;
};

// Runs `program` with `arguments` (argv[0] included) as a ChildProgram
// with standard input from /dev/null and both outputs through pipes, and
// collects them under `limits`. Waits for it to end; never throws for the
// program's doing, only std::bad_alloc.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const ProgramLimits& limits = {});

}  // namespace gallery

#endif  // GALLERY_RUNTIME_CHILD_PROGRAM_H_
