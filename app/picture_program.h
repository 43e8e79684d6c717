// Runs a program (the picture program, gallery-pictures) as a child of the
// gallery, bounded in time and in what it may write back: the one place
// gallery.cgi starts another program.
#ifndef GALLERY_APP_PICTURE_PROGRAM_H_
#define GALLERY_APP_PICTURE_PROGRAM_H_

#include <cstddef>
#include <string_view>
#include <string>
#include <vector>

namespace gallery {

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

// Runs `program` with `arguments` (argv[0] included) by posix_spawn, with
// an empty environment, standard input from /dev/null, every descriptor
// of the caller above 2 closed and every signal at its default and let in,
// and collects its two outputs through pipes under `limits`. Waits for it
// to end; never throws for the program's doing, only std::bad_alloc.
ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const ProgramLimits& limits = {});

}  // namespace gallery

#endif  // GALLERY_APP_PICTURE_PROGRAM_H_
