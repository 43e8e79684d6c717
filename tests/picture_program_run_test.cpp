// Running another program bounded in time and output (RunProgram), as the
// thumbnail action runs gallery-pictures.
#include <gtest/gtest.h>

#include <signal.h>

#include <cerrno>

#include "app/picture_program.h"

namespace gallery {
namespace {

TEST(RunProgram, BoundsTimeAndOutputAndTellsHowTheProgramEnded) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    ProgramLimits limits;
    bool started;
    int exit_status;
    int signal;
    bool killed_for_time;
    std::string output;
    std::string error_line;
    bool output_cut;
  } cases[] = {
      {"both outputs, first error line only",
       {"/bin/sh", "-c", "printf out; printf 'one\\ntwo\\n' >&2; exit 3"},
       {},
       true, 3, 0, false, "out", "one", false},
      {"output past its bound is read and dropped",
       {"/bin/sh", "-c", "head -c 100000 /dev/zero; echo done >&2"},
       {.most_output = 1000},
       true, 0, 0, false, std::string(1000, '\0'), "done", true},
      {"no environment passed on",
       {"/bin/sh", "-c", "printf '%s' \"$HOME$PATH_INFO\""},
       {},
       true, 0, 0, false, "", "", false},
      {"stopped past its time, though its output stays open",
       {"/bin/sh", "-c", "exec sleep 30"},
       {.seconds = 1},
       true, -1, SIGKILL, true, "", "", false},
      {"no such program", {"/nonexistent/gallery-pictures"}, {}, false, -1, 0, false, "", "",
       false},
  };
  for (const auto& c : cases) {
    const ProgramRun run = RunProgram(c.arguments[0], c.arguments, c.limits);
    EXPECT_EQ(run.started, c.started) << c.name;
    EXPECT_EQ(run.exit_status, c.exit_status) << c.name;
    EXPECT_EQ(run.signal, c.signal) << c.name;
    EXPECT_EQ(run.killed_for_time, c.killed_for_time) << c.name;
    EXPECT_EQ(run.output, c.output) << c.name;
    EXPECT_EQ(run.error_line, c.error_line) << c.name;
    EXPECT_EQ(run.output_cut, c.output_cut) << c.name;
    if (!c.started) {
      EXPECT_EQ(run.start_error, ENOENT) << c.name;
    }
  }
}

}  // namespace
}  // namespace gallery
