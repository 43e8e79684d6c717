#include "app/request_cycle.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <new>
#include <string_view>

#include "app/answer_cache.h"
#include "app/cgi_request.h"
#include "app/cgi_response.h"
#include "app/dispatch.h"
#include "app/error_pages.h"
#include "app/http_caching.h"
#include "app/made_picture_answer.h"
#include "gallery/Zorvane_main.h"
#include "runtime/errors.h"
#include "runtime/file_state.h"
#include "runtime/log.h"

namespace gallery {
namespace {

constexpr int kServerFailure = 500;
constexpr std::string_view kServerFailureReason = "Internal Server Error";

// Passes writes on, noting whether any was made.
class WatchedSink : public ResponseSink {
 public:
  explicit WatchedSink(ResponseSink& sink) : sink_(sink) {}
  void Write(std::string_view bytes) override {
    written_ = true;
    sink_.Write(bytes);
  }
  bool written() const noexcept { return written_; }

 private:
  ResponseSink& sink_;
  bool written_ = false;
};

// One try at answering a request. A try that ran out of memory may give its
// failure back unanswered, to be tried again afresh, but only while it has
// left no trace: nothing written, nothing logged.
class Attempt {
 public:
  // `may_give_back`: whether a failure for want of memory may be given back.
  Attempt(const WatchedSink& sink, bool may_give_back) noexcept
      : sink_(sink), may_give_back_(may_give_back), log_lines_(LogLinesSoFar()) {}

  // Notes the failure `e`; true when it is given back, to be left unanswered.
  bool GivesBack(const std::exception& e) noexcept {
    if (dynamic_cast<const std::bad_alloc*>(&e) == nullptr) return false;
    out_of_memory_ = true;
    given_back_ = may_give_back_ && !sink_.written() && LogLinesSoFar() == log_lines_;
    return given_back_;
  }
  bool out_of_memory() const noexcept { return out_of_memory_; }
  bool given_back() const noexcept { return given_back_; }

 private:
  const WatchedSink& sink_;
  const bool may_give_back_;
  const uint64_t log_lines_;
  bool out_of_memory_ = false;
  bool given_back_ = false;
};

bool WantsHeaderBlock(const TWebRequest& request) {
  return !request.Variable("SERVER_PROTOCOL").empty();
}

// Every failure that ends in an error page is on the site's side (the
// visitor's own mistakes are answered with pages), so each leaves a line in
// the error log with the system's reason, which the page does not show.
void LogFailure(std::string_view message, std::string_view reason) noexcept {
  try {
    std::string line(message);
    if (!reason.empty()) {
      line += ": ";
      line += reason;
    }
    LogLine(line);
  } catch (...) {
  }
}

// A failure while the module builds the page: the page so far is dropped
// and the application error page goes out with status 500, unless the
// response already went out. The log has `message`; the page has
// `without_paths` in its place on a site with HidePaths=1.
void AnswerWithApplicationError(const TwmVelmo& module, const TWebRequest& request,
                                TCGIResponse& response, ResponseSink& sink,
                                const std::string& message, const std::string& reason,
                                const std::string& without_paths) {
  LogFailure(message, reason);
  response.SetContent(
      ApplicationErrorPage(module.HidePaths ? without_paths : message, request.PathInfo()));
  if (response.Sent()) return;
  response.SetStatus(kServerFailure, kServerFailureReason);
  // A site with caches in front: no cache may keep a failure.
  if (module.CacheSeconds > 0) response.AddHeader("Cache-Control", kErrorPageCacheControl);
  response.Send(sink, WantsHeaderBlock(request));
}

// Sends `response`, a page built from what `record` says, with the caching headers
// of `request` when the site has CacheSeconds (`seconds` > 0); `etag` is the
// page's entity tag when already made. A built page and a kept one go out
// the same way.
void SendWithCachingHeaders(TCGIResponse& response, int32_t seconds, const ReadRecord& record,
                            std::string_view etag, TCGIRequest& request, ResponseSink& sink) {
  const bool header_block = WantsHeaderBlock(request);
  // Validators live in the header block: without one there is nothing to
  // say them in.
  if (seconds > 0 && header_block) {
    ApplyHttpCaching(request, record, seconds, WallClockNs(), response, etag);
  }
  response.Send(sink, header_block);
}

// `answers` is the worker's answer cache, watching this build, or null. A
// failure that `attempt` gives back escapes, unanswered.
void DispatchAndAnswer(TwmVelmo& module, TCGIRequest& request, TCGIResponse& response,
                       ResponseSink& sink, RecordingRequestSource& recorded,
                       AnswerCache* answers, const std::string& executable_path,
                       Attempt& attempt) {
  module.AttachRequest(&request);
  try {
    // A made picture is no page: it is answered as it is, never kept as a
    // worker's answer, and carries validators of its own.
    if (AnswerMadePicture(module, request, response)) {
      response.Send(sink, WantsHeaderBlock(request));
      if (answers != nullptr) answers->AbandonBuild();
      module.AttachRequest(nullptr);
      return;
    }
    bool handled = Dispatch(module, request, response);
    // What the caching headers read below is no part of the page.
    recorded.Stop();
    if (handled && !response.Sent()) {
      std::string_view etag;
      std::shared_ptr<AnswerCache::Answer> kept;
      if (answers != nullptr) {
        kept = std::make_shared<AnswerCache::Answer>();
        kept->response = response;
        kept->cache_seconds = module.CacheSeconds;
        kept->record = module.Record();
        answers->EndBuild(executable_path, recorded.reads(), kept);
        etag = kept->etag;
      }
      SendWithCachingHeaders(response, module.CacheSeconds, module.Record(), etag, request, sink);
    }
  } catch (const std::exception& e) {
    if (attempt.GivesBack(e)) throw;
    AnswerWithApplicationError(module, request, response, sink, MessageOf(e), ReasonOf(e),
                               MessageWithoutPathsOf(e));
  } catch (...) {
    AnswerWithApplicationError(module, request, response, sink, "Unknown failure", "",
                               "Unknown failure");
  }
  if (answers != nullptr) answers->AbandonBuild();
  module.AttachRequest(nullptr);
}

// A failure before the module could answer: the server error page, its
// message as the status line's reason, in one write whatever
// SERVER_PROTOCOL holds. In practice the settings file could not be
// opened, so no HidePaths line can be known: its path is shown. Nothing
// may escape: this is the last resort.
void AnswerWithServerError(ResponseSink& sink, std::string_view kind,
                           std::string_view message,
                           std::string_view reason) noexcept {
  LogFailure(message, reason);
  try {
    TCGIResponse response;
    response.SetStatus(kServerFailure, message);
    response.SetContent(ServerErrorPage(kind, message));
    sink.Write(response.HeaderBlock() + response.Content());
  } catch (...) {
  }
}

// Answers the request once, as RunRequestCycle says, but for a failure
// that `attempt` gives back.
void AnswerOnce(RequestSource& source, ResponseSink& sink, const std::string& executable_path,
                KeptBetweenRequests* kept, Attempt& attempt) noexcept {
  // The module outlives the request and response, as it would in a
  // process that keeps it until exit; the reader outlives the module.
  std::unique_ptr<SiteReader> reader;
  std::unique_ptr<TwmVelmo> module;
  AnswerCache* const answers = kept != nullptr ? &kept->answers : nullptr;
  try {
    // Only a worker keeps answers, and only it needs to know what was read.
    RecordingRequestSource recorded(source, answers != nullptr);
    TCGIRequest request(recorded);
    if (answers != nullptr) {
      if (const auto answer = answers->Find(executable_path, source)) {
        // A copy shares the page's bytes; this request's headers go on it.
        TCGIResponse response = answer->response;
        SendWithCachingHeaders(response, answer->cache_seconds, answer->record, answer->etag,
                               request, sink);
        return;
      }
      answers->StartBuild();
    }
    TCGIResponse response;
    if (kept != nullptr) {
      reader = std::make_unique<KeepingReader>(kept->site);
    } else {
      reader = std::make_unique<DirectReader>();
    }
    module = std::make_unique<TwmVelmo>(executable_path, *reader);
    DispatchAndAnswer(*module, request, response, sink, recorded, answers, executable_path,
                      attempt);
  } catch (const std::exception& e) {
    if (answers != nullptr) answers->AbandonBuild();
    if (attempt.GivesBack(e)) return;
    AnswerWithServerError(sink, KindOf(e), MessageOf(e), ReasonOf(e));
  } catch (...) {
    if (answers != nullptr) answers->AbandonBuild();
    AnswerWithServerError(sink, kException, "Unknown failure", "");
  }
}

}  // namespace

void RunRequestCycle(RequestSource& source, ResponseSink& sink,
                     const std::string& executable_path, KeptBetweenRequests* kept) noexcept {
  WatchedSink watched(sink);
  const bool kept_something = kept != nullptr && !kept->Empty();
  Attempt first(watched, kept_something);
  AnswerOnce(source, watched, executable_path, kept, first);
  if (kept == nullptr || !first.out_of_memory()) return;
  // What a worker keeps is what fills its memory over time, and a failure
  // halfway through keeping something may have left it miscounted: all of
  // it goes.
  kept->Forget();
  if (!kept_something) {
    kept->exhausted = true;
    return;
  }
  if (!first.given_back()) return;
  LogLine("out of memory (std::bad_alloc): everything kept between requests let go; "
          "answering afresh");
  Attempt second(watched, false);
  AnswerOnce(source, watched, executable_path, kept, second);
  if (second.out_of_memory()) {
    kept->Forget();
    kept->exhausted = true;
  }
}

}  // namespace gallery
