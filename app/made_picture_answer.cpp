#include "app/made_picture_answer.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <optional>

#include "app/dispatch.h"
#include "app/error_pages.h"
#include "app/fastcgi_limits.h"
#include "app/http_caching.h"
#include "gallery/made_picture_action.h"
#include "runtime/child_program.h"
#include "runtime/file_io.h"
#include "runtime/file_state.h"
#include "runtime/log.h"

namespace gallery {
namespace {

static_assert(kMadeLockWaitSeconds + kMadeProgramSeconds + 2 <= kFastCgiAnswerLimit.count(),
              "a made picture's waits leave a worker time to answer within its limit");

// An answer that is no picture is kept by no cache: the next request may
// find the picture made, or mended.
void AnswerPage(TCGIResponse& response, int code, std::string_view reason, std::string page) {
  response.SetStatus(code, reason);
  response.AddHeader("Cache-Control", kErrorPageCacheControl);
  response.SetContent(std::move(page));
}

void AnswerFailure(TCGIResponse& response, const TCGIRequest& request, std::string_view what) {
  AnswerPage(response, 500, "Internal Server Error",
             ApplicationErrorPage(what, request.PathInfo()));
}

// The site-wide lock on making pictures: flock on the picture folder
// itself, which every process of the site (every worker, every CGI
// process, and every node that shares the folder over a file system with
// flock) opens alike, and which needs no file of its own. One picture is
// made at a time per site: a visitor opening a fresh album starts one
// decoder, not one per thumbnail.
class MakingLock {
 public:
  // Waits at most `seconds` for the lock.
  MakingLock(const std::string& folder, int seconds)
      : folder_(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    if (!folder_.valid()) {
      error_ = errno;
      return;
    }
    error_ = LockWithin(folder_.get(), std::chrono::seconds(seconds));
    held_ = error_ == 0;
    if (error_ == EWOULDBLOCK) error_ = 0;
  }
  ~MakingLock() {
    if (held_) ::flock(folder_.get(), LOCK_UN);
  }
  MakingLock(const MakingLock&) = delete;
  MakingLock& operator=(const MakingLock&) = delete;

  bool held() const noexcept { return held_; }
  // errno of a lock that could not be taken at all (not a wait that ran
  // out), or 0.
  int error() const noexcept { return error_; }

 private:
  FileDescriptor folder_;
  bool held_ = false;
  int error_ = 0;
};

std::string MadeWhat(const MadeRequest& made) {
  return std::string(NamesOf(made.kind).action) + " of " + made.path;
}

// The program's run as one log line, or empty for a picture made and kept.
std::string RunProblem(const ProgramRun& run, const std::string& program) {
  if (!run.started) return "cannot start " + program + ": " + std::strerror(run.start_error);
  if (run.killed_for_time) {
    return program + " took longer than " + std::to_string(kMadeProgramSeconds) +
           " seconds and was stopped";
  }
  if (!run.exited) return program + " ended by signal " + std::to_string(run.signal);
  if (run.exit_status != kMade) {
    return std::string(kPictureProgramName) + ": " +
           (run.error_line.empty() ? "exit status " + std::to_string(run.exit_status)
                                   : run.error_line);
  }
  if (run.output.empty() || run.output_cut) {
    return std::string(kPictureProgramName) + ": no picture, or one past the size limit";
  }
  return {};
}

}  // namespace

bool AnswerMadePicture(TwmVelmo& module, TCGIRequest& request, TCGIResponse& response) {
  const TWebActionItem* action = ChooseAction(module, request);
  if (action == nullptr || action->Producer != nullptr || !action->PathPrefix) return false;
  const std::string path_info = request.PathInfo();
  const std::optional<MadeKind> kind = MadeKindOfPath(path_info);
  if (!kind || !AnswersMadeAction(*kind, module)) return false;

  const std::optional<MadeRequest> made = MadeRequestOf(*kind, path_info, module);
  const std::string& root = module.PicFilePath;
  const std::optional<PictureState> picture =
      made ? PictureStateOf(root, *made) : std::nullopt;
  if (!picture) {
    AnswerPage(response, 404, "Not Found", NotFoundPage());
    return true;
  }

  // The made picture stands for its picture in its box: their validators
  // are its own, and a client holding it needs nothing made.
  const std::string etag = MadeEntityTag(*made, *picture);
  // Floor division: a time before 1970 stays in its own second.
  const int64_t last_modified = picture->modified_ns / 1'000'000'000 -
                                (picture->modified_ns % 1'000'000'000 < 0 ? 1 : 0);
  // The type goes on a 304 too: a cache that takes the header fields of
  // a 304 over those it stored would otherwise keep the picture as a page.
  response.SetContentType(MadeFormatFor(made->name).content_type);
  // An address a client's header chose is no address a cache may key on
  // (AddressFromClient): answered, but neither kept nor validated. Nor is
  // the answer to a POST (or any other method but GET and HEAD), as for
  // a page: it stands for nothing a cache may show for a GET.
  const bool from_client = AddressFromClient(request);
  const bool validated = !from_client && (request.Method() == MethodType::mtGet ||
                                          request.Method() == MethodType::mtHead);
  if (from_client) {
    response.AddHeader("Cache-Control", kClientAddressCacheControl);
  } else if (!validated) {
    response.AddHeader("Cache-Control", kErrorPageCacheControl);
  } else {
    response.AddHeader("Cache-Control",
                       module.CacheSeconds > 0
                           ? "public, max-age=" + std::to_string(module.CacheSeconds)
                           : std::string("no-cache"));
    response.AddHeader("ETag", etag);
    response.AddHeader("Last-Modified", FormatHttpDate(last_modified));
  }
  if (validated && ClientHolds(request, etag, last_modified, WallClockNs())) {
    response.SetStatus(304, "Not Modified");
    return true;
  }

  std::optional<std::string> bytes = KeptMadePicture(root, *made, *picture);
  if (!bytes) {
    const MakingLock lock(root, kMadeLockWaitSeconds);
    // A folder that cannot be locked (a file system without flock) still
    // gets its picture, made without the bound on how many at once.
    if (lock.error() != 0) {
      LogLine(MadeWhat(*made) + ": cannot lock " + root + ": " + std::strerror(lock.error()));
    } else if (!lock.held()) {
      LogLine(MadeWhat(*made) + ": not made, others were making pictures for " +
              std::to_string(kMadeLockWaitSeconds) + " seconds");
      response = TCGIResponse();
      AnswerPage(response, 503, "Service Unavailable", UnavailablePage());
      response.AddHeader("Retry-After", "5");
      return true;
    }
    // Another request may have made it while this one waited.
    bytes = KeptMadePicture(root, *made, *picture);
    if (!bytes) {
      const std::string program = module.AppPath + std::string(kPictureProgramName);
      const MadeKindNames& names = NamesOf(made->kind);
      ProgramRun run = RunProgram(
          program, {program, root, made->path, std::string(names.store),
                    std::to_string(made->box.width), std::to_string(made->box.height)},
          ProgramLimits{.seconds = kMadeProgramSeconds});
      const std::string problem = RunProblem(run, program);
      if (!problem.empty()) {
        LogLine(MadeWhat(*made) + ": " + problem);
        response = TCGIResponse();
        AnswerFailure(response, request,
                      "The " + std::string(names.action) + " could not be made");
        return true;
      }
      // Made but not kept (a store folder that cannot be written): the
      // program's line says why, and the next request makes it again.
      if (!run.error_line.empty()) LogLine(MadeWhat(*made) + ": " + run.error_line);
      bytes = std::move(run.output);
    }
  }
  response.SetContent(std::move(*bytes));
  return true;
}

}  // namespace gallery
