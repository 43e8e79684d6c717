#include "gallery/make_thumbnails.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

#include "gallery/album_walk.h"
#include "gallery/made_pictures.h"
#include "runtime/file_state.h"
#include "gallery/picture_batch.h"
#include "gallery/picture_folder.h"
#include "gallery/settings.h"
#include "gallery/site_check.h"
#include "gallery/site_check_report.h"
#include "runtime/child_program.h"
#include "runtime/errors.h"
#include "runtime/file_io.h"
#include "runtime/text_rules.h"

namespace gallery {
namespace {

using Clock = std::chrono::steady_clock;

// The progress line is rewritten no more often than this: a terminal over
// a slow link is not to be flooded with a line per picture.
constexpr auto kProgressEvery = std::chrono::milliseconds(250);

// "6 s", "4 min": about how long, for the progress line.
std::string Duration(double seconds) {
  if (seconds < 60) return std::to_string(static_cast<long>(seconds + 0.5)) + " s";
  return std::to_string(static_cast<long>(seconds / 60 + 0.5)) + " min";
}

// What the command writes: finding lines, each whole, and on a terminal a
// progress line that each of them first clears.
class MakeReport {
 public:
  MakeReport(int fd, bool progress) : fd_(fd), progress_(progress) {}

  // `text` shown printable: a picture's or album's name is its uploader's
  // choice, and must neither forge a line nor reach the terminal as an
  // escape sequence.
  void Line(std::string_view text) {
    std::string line = progress_shown_ ? "\r\x1b[K" : "";
    progress_shown_ = false;
    line.append(Printable(text));
    line += '\n';
    (void)WriteAll(fd_, line);
  }

  // `done` of `total` made or failed, since `start`.
  void Progress(size_t done, size_t total) {
    if (!progress_) return;
    const Clock::time_point now = Clock::now();
    if (progress_shown_ && done < total && now - last_ < kProgressEvery) return;
    last_ = now;
    const double seconds = std::chrono::duration<double>(now - start_).count();
    std::string line = "\r" + std::to_string(done) + " of " + std::to_string(total) + " made";
    if (done > 0 && seconds > 0) {
      const double rate = static_cast<double>(done) / seconds;
      char shown[32];
      std::snprintf(shown, sizeof shown, "%.1f", rate);
      line += std::string(", ") + shown + " a second, about " +
              Duration(static_cast<double>(total - done) / rate) + " left";
    }
    line += "\x1b[K";
    (void)WriteAll(fd_, line);
    progress_shown_ = true;
  }

 private:
  int fd_;
  bool progress_;
  bool progress_shown_ = false;
  Clock::time_point start_ = Clock::now();
  Clock::time_point last_;
};

// The made pictures that are missing or older than their pictures: the
// jobs for the picture program, and who each job is for.
struct MadeWork {
  std::vector<std::string> pictures;  // paths from the picture folder
  struct Job {
    size_t picture;  // in `pictures`
    MadeKind kind;
  };
  std::vector<Job> jobs;
  std::string jobs_text;  // every job, as the program reads them
  size_t current = 0;     // made pictures already there and current
  size_t unlisted = 0;    // albums that could not be listed
};

// Adds to `work` the jobs of the pictures in the walked folder `walked`.
// A made picture counts as current by IsCurrentMadePicture, as the list
// and the action count it.
void PlanFolder(const WalkedFolder& walked, const SiteSettings& settings, MadeWork& work,
                MakeReport& report) {
  if (walked.contents.error != 0) {
    const std::string shown = walked.prefix.empty()
                                  ? walked.path
                                  : walked.prefix.substr(0, walked.prefix.size() - 1);
    report.Line(shown + ": cannot be listed: " + std::strerror(walked.contents.error));
    ++work.unlisted;
  }
  PictureList& names = walked.contents.pictures;
  names.OrderAll();
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string name(names[i]);
    struct stat picture;
    // A folder named like a picture (a list without albums lists it) has
    // nothing to make; a picture gone since the folder was read, neither.
    if (::stat((walked.path + "/" + name).c_str(), &picture) != 0 ||
        !S_ISREG(picture.st_mode)) {
      continue;
    }
    std::optional<size_t> picture_index;
    for (const MadeKindNames& made : kMadeKinds) {
      const std::optional<MadeBox> box = BoxOf(made.kind, settings);
      if (!box) continue;
      const std::string kept = walked.path + "/" + std::string(made.store) + "/" + name;
      struct stat info;
      if (::lstat(kept.c_str(), &info) == 0 &&
          IsCurrentMadePicture(info, NanosecondsSince1970(picture.st_mtim.tv_sec,
                                                          picture.st_mtim.tv_nsec))) {
        ++work.current;
        continue;
      }
      if (!picture_index) {
        picture_index = work.pictures.size();
        work.pictures.push_back(walked.prefix + name);
      }
      work.jobs.push_back({*picture_index, made.kind});
      AppendJob(work.jobs_text,
                {work.pictures.back(), std::string(made.store), box->width, box->height});
    }
  }
}

// The picture program, started in its batch mode with a pipe each way.
// Its standard error is this command's own: a line it writes there (libvips
// that cannot start) is the site owner's to read, beside this report.
class PictureProgramRun {
 public:
  // Starts `program` on `picture_folder`; false, with `reason`, when it
  // could not be started.
  bool Start(const std::string& program, const std::string& picture_folder,
             std::string& reason) {
    const int error =
        child_.Start(program, {std::string(kPictureProgramName), "--many", picture_folder},
                     ChildStreams{.input_pipe = true, .error_pipe = false});
    if (error != 0) reason = std::strerror(error);
    return error == 0;
  }

  // Writes every job and closes the program's input: the program reads
  // them all before it answers (pictures/many_pictures.h). A program that
  // ended early takes no more; its results tell.
  void Give(std::string_view jobs) {
    (void)WriteAll(child_.input(), jobs);
    child_.CloseInput();
  }

  // The next result line, without its "\n"; nothing at the end.
  std::optional<std::string> NextLine() {
    for (;;) {
      const size_t end = buffer_.find('\n');
      if (end != std::string::npos) {
        std::string line = buffer_.substr(0, end);
        buffer_.erase(0, end + 1);
        return line;
      }
      char chunk[4096];
      const ssize_t n = ReadSome(child_.output(), chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Waits for the program; how it ended, in words when not by exit 0.
  std::optional<std::string> Wait() {
    const ChildEnd end = child_.Wait();
    if (end.exited && end.exit_status == 0) return std::nullopt;
    if (end.signal > 0) return "ended by signal " + std::to_string(end.signal);
    if (end.exited) return "ended with exit status " + std::to_string(end.exit_status);
    return "ended unseen";
  }

 private:
  ChildProgram child_;
  std::string buffer_;
};

// Reads the results of `run` for `work`, reporting each failure once: a
// picture once whichever of its made pictures failed, a store folder once
// whichever of its pictures, and a thumbnails folder whose dates taken
// were not recorded once, counted in `unrecorded`. Returns how many were
// made.
size_t ReadResults(PictureProgramRun& run, const MadeWork& work, MakeReport& report,
                   size_t& failed, size_t& unrecorded) {
  std::vector<bool> answered(work.jobs.size());
  std::set<size_t> pictures_told;
  std::set<std::string> folders_told;
  std::set<std::string> dates_told;
  size_t made = 0;
  size_t done = 0;
  report.Progress(0, work.jobs.size());
  while (const std::optional<std::string> line = run.NextLine()) {
    const std::optional<JobResult> result = ReadResultLine(*line);
    if (!result || result->index >= work.jobs.size()) continue;
    const MadeWork::Job& job = work.jobs[result->index];
    const std::string& picture = work.pictures[job.picture];
    const size_t slash = picture.rfind('/');
    const std::string folder = (slash == std::string::npos ? "" : picture.substr(0, slash + 1)) +
                               std::string(NamesOf(job.kind).store);
    // The thumbnails were made and kept all the same: their dates are
    // read again when they are next made.
    if (result->outcome == JobOutcome::kDatesNotRecorded) {
      if (dates_told.insert(folder).second) {
        report.Line(folder + ": dates taken not recorded: " + result->text);
        ++unrecorded;
      }
      continue;
    }
    if (answered[result->index]) continue;
    answered[result->index] = true;
    ++done;
    if (result->outcome == JobOutcome::kMade) {
      ++made;
    } else if (result->outcome == JobOutcome::kNotKept) {
      if (folders_told.insert(folder).second) {
        report.Line(folder + ": cannot be written: " + result->text);
      }
    } else if (pictures_told.insert(job.picture).second) {
      report.Line(picture +
                  (result->outcome == JobOutcome::kTooManyPixels ? ": too large: "
                                                                 : ": cannot be read: ") +
                  result->text);
    }
    report.Progress(done, work.jobs.size());
  }
  failed += work.jobs.size() - made;
  return made;
}

std::string Counted(size_t count, std::string_view one, std::string_view many) {
  return std::to_string(count) + " " + std::string(count == 1 ? one : many);
}

}  // namespace

bool IsMakeThumbnailsCommand(int argc, const char* const* argv) {
  return argc == 2 && std::string_view(argv[1]) == "--make-thumbnails" && StartedFromShell();
}

int RunMakeThumbnails(const std::string& executable_path, int out, bool progress) {
  MakeReport report(out, progress);
  const std::string folder_of_program = FolderOf(executable_path);
  const std::string ending =
      executable_path.substr(folder_of_program.size()) + " --make-thumbnails: ";
  const auto fail = [&report, &ending](const std::string& why) {
    report.Line(ending + why + ": nothing made");
    return 2;
  };

  const std::string settings_file = SettingsFileNameFor(executable_path);
  SiteSettings settings;
  try {
    ReadSettings(LoadText(settings_file), settings);
  } catch (const std::exception& e) {
    const std::string reason = ReasonOf(e);
    return fail("the settings file " + settings_file + " cannot be read" +
                (reason.empty() ? "" : ": " + reason));
  }
  const std::string program = folder_of_program + std::string(kPictureProgramName);
  if (::access(program.c_str(), X_OK) != 0) {
    return fail("the picture program " + program + " is missing (" + std::strerror(errno) +
                "; it is built only with libvips-dev)");
  }
  const std::string& folder = settings.PicFilePath;
  struct stat info;
  if (folder.empty()) return fail("PicFilePath is empty in " + settings_file);
  if (::stat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
    return fail("the picture folder " + folder + " is not a folder");
  }
  std::unique_ptr<char, decltype(&std::free)> root(::realpath(folder.c_str(), nullptr),
                                                   &std::free);
  if (!root) return fail("the picture folder " + folder + ": " + std::strerror(errno));

  const ListRules rules = settings.Rules();
  FolderContents contents = ReadFolder(folder, rules);
  MadeWork work;
  // Every album the list shows, the owner's links to folders elsewhere
  // too: a visitor's request would make their pictures there all the same.
  const bool too_deep = WalkAlbums(
      folder, root.get(), contents, rules,
      [&](const WalkedFolder& walked) { PlanFolder(walked, settings, work, report); },
      /*into_links_leading_outside=*/true);
  if (too_deep) {
    report.Line("albums more than " + std::to_string(kAlbumLevelsWalked) +
                " levels deep were left");
  }

  size_t made = 0;
  size_t failed = 0;
  size_t unrecorded = 0;
  if (!work.jobs.empty()) {
    // A program that ends early must not end this one too.
    std::signal(SIGPIPE, SIG_IGN);
    PictureProgramRun run;
    std::string reason;
    if (!run.Start(program, folder, reason)) {
      return fail("the picture program " + program + " cannot be started: " + reason);
    }
    run.Give(work.jobs_text);
    made = ReadResults(run, work, report, failed, unrecorded);
    const std::optional<std::string> ended = run.Wait();
    if (ended) report.Line("the picture program " + *ended);
  }
  report.Line(ending + std::to_string(made) + " made, " + std::to_string(work.current) +
              " already current, " + std::to_string(failed) + " not made" +
              (work.unlisted > 0
                   ? ", " + Counted(work.unlisted, "album", "albums") + " not listed"
                   : ""));
  return failed > 0 || work.unlisted > 0 || unrecorded > 0 ? 1 : 0;
}

}  // namespace gallery
