// Running another program: bounded in time and output (RunProgram), as the
// thumbnail action runs gallery-pictures, and talked to through pipes
// (ChildProgram), as `--make-thumbnails` runs gallery-pictures --many.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "runtime/child_program.h"
#include "runtime/file_io.h"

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

std::string ReadToEnd(int fd) {
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = ReadSome(fd, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(n));
  return text;
}

// The long-running child starts as RunProgram's does (no environment, no
// descriptor of the caller's beyond its standard ones), reads what it is
// given until its input is closed, and is reaped however it ends.
TEST(ChildProgram, TalksThroughPipesAndStartsWithNothingOfTheCallers) {
  // A descriptor of the caller's that would pass to a child by its flags.
  const FileDescriptor held(::open("/dev/null", O_RDONLY));
  ASSERT_TRUE(held.valid());
  const std::string script =
      "cat; [ -e /proc/$$/fd/" + std::to_string(held.get()) +
      " ] && printf open || printf closed; printf '[%s%s]' \"$HOME\" \"$PATH_INFO\"; exit 4";
  ChildProgram child;
  ASSERT_EQ(child.Start("/bin/sh", {"sh", "-c", script},
                        ChildStreams{.input_pipe = true, .error_pipe = false}),
            0);
  EXPECT_EQ(child.error(), -1);
  ASSERT_TRUE(WriteAll(child.input(), "jobs\n"));
  child.CloseInput();
  EXPECT_EQ(child.input(), -1);
  EXPECT_EQ(ReadToEnd(child.output()), "jobs\nclosed[]");
  const ChildEnd end = child.Wait();
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.exit_status, 4);

  ChildProgram missing;
  EXPECT_EQ(missing.Start("/nonexistent/gallery-pictures", {"gallery-pictures"}, {}), ENOENT);
  EXPECT_EQ(missing.output(), -1);
  EXPECT_EQ(missing.Wait().signal, 0);

  // Killed, and one left running when its owner goes: both reaped.
  ChildProgram killed;
  ASSERT_EQ(killed.Start("/bin/sh", {"sh", "-c", "exec sleep 30"}, {}), 0);
  killed.Kill();
  const ChildEnd killed_end = killed.Wait();
  EXPECT_FALSE(killed_end.exited);
  EXPECT_EQ(killed_end.signal, SIGKILL);
  pid_t left = 0;
  {
    ChildProgram running;
    ASSERT_EQ(running.Start("/bin/sh", {"sh", "-c", "echo $$; exec sleep 30"}, {}), 0);
    std::string line;
    char c;
    while (ReadSome(running.output(), &c, 1) == 1 && c != '\n') line += c;
    left = static_cast<pid_t>(std::stol(line));
  }
  EXPECT_EQ(::kill(left, 0), -1);
  EXPECT_EQ(errno, ESRCH);
}

}  // namespace
}  // namespace gallery
