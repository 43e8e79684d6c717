// Finished answers that a FastCGI worker keeps from one request to the next.
//
// A page is made from the request's variables and from files; the same
// variables and the same files make the same bytes. So a worker keeps each
// answer it built, with the values of every variable the build read and the
// page's ReadRecord (every file and folder it read, with its state, and for
// what the worker's KeptSite gave, which kept item), and writes it again
// for a request with the same values while every item of that record
// holds, as checked against the file system on that request. An answer
// whose build wrote to the error log, failed, read something no state
// vouches for, or used anything too young to be trusted (IsRacy) is not
// kept, so the answer and the log stay what a fresh build would make. A
// CGI process keeps nothing.
#ifndef GALLERY_APP_ANSWER_CACHE_H_
#define GALLERY_APP_ANSWER_CACHE_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/cgi_io.h"
#include "app/cgi_response.h"
#include "gallery/kept_site.h"
#include "gallery/read_record.h"

namespace gallery {

// Passes a request source through, noting the first value each variable
// had when read, in the order read, until Stop.
class RecordingRequestSource : public RequestSource {
 public:
  using Reads = std::vector<std::pair<std::string, std::optional<std::string>>>;

  // Notes nothing when `recording` is false.
  RecordingRequestSource(RequestSource& source, bool recording)
      : source_(source), recording_(recording) {}

  std::optional<std::string> Variable(const std::string& name) const override;
  ssize_t ReadBody(char* buffer, size_t size) override {
    return source_.ReadBody(buffer, size);
  }

  // Reads after this are passed through without being noted.
  void Stop() noexcept { recording_ = false; }
  const Reads& reads() const noexcept { return reads_; }

 private:
  RequestSource& source_;
  bool recording_;
  mutable Reads reads_;
};

class AnswerCache {
 public:
  // An answer as the module left it, before the caching headers, which
  // depend on the request's own validators and are applied each time.
  struct Answer {
    TCGIResponse response;
    int32_t cache_seconds = 0;
    ReadRecord record;
    std::string etag;  // EntityTagOf the content, when cache_seconds > 0
  };

  // No more bytes than this are kept of answers (pages, keys, the paths of
  // what they were made from, and the request shapes they are kept under):
  // beyond it, all are let go and the cache fills again with what is asked.
  // An answer that alone passes it is not kept.
  static constexpr size_t kMaxBytes = size_t{64} << 20;

  // Answers whose records name items of `site`, which must outlive the
  // cache; no more than `max_bytes` of them (as bytes() counts them).
  explicit AnswerCache(const KeptSite& site, size_t max_bytes = kMaxBytes) noexcept
      : site_(site), max_bytes_(max_bytes) {}

  // The kept answer for a request to the program at `executable_path`
  // whose variables `source` gives, when one was built by that program from
  // the same values of every variable its build read and every item it was
  // built from still holds; null otherwise (a kept answer that no longer
  // holds is let go).
  std::shared_ptr<const Answer> Find(const std::string& executable_path,
                                     const RequestSource& source);

  // Starts watching a build: the log lines it writes from now on.
  void StartBuild();

  // Ends the build watched since StartBuild and keeps `answer`, which it
  // made from the variable values `reads`, when it wrote no log line, its
  // record is keepable and every item of it still holds and is older than
  // the two-second rule asks, counted from the build's start. Sets the
  // answer's etag first.
  void EndBuild(const std::string& executable_path, const RecordingRequestSource::Reads& reads,
                std::shared_ptr<Answer> answer);
  // Ends the build watched since StartBuild, keeping nothing.
  void AbandonBuild();

  // Lets go of every answer and request shape, and of the build watched.
  void Forget() noexcept;

  // The bytes of every kept answer and request shape, as counted against
  // the bound; 0 exactly when nothing is kept.
  size_t bytes() const noexcept { return bytes_; }

  // How many answers Find has given: what tells a kept answer from a new
  // build, where the bytes are the same by design.
  uint64_t answers_given() const noexcept { return answers_given_; }

 private:
  // Whether every item of `record` holds now: the same state, and for an
  // item given from the KeptSite, still the kept item, which still stands;
  // and every link on their way is the same link.
  bool Holds(const ReadRecord& record) const;
  // The key of a request to `executable_path` whose variables `value_of`
  // gives, under the shape numbered `shape` (its index in shapes_), which
  // reads the variables `names`: the program (whose settings and templates
  // lie beside it), the shape and each variable's value.
  using ValueOf = std::function<std::optional<std::string>(const std::string& name)>;
  static std::string KeyOf(const std::string& executable_path, size_t shape,
                           const std::vector<std::string>& names, const ValueOf& value_of);

  // No more answers than this are kept: beyond it, all are let go.
  static constexpr size_t kMaxAnswers = 1024;
  // Builds read the same few variables in one of a few orders (a list
  // page, a picture page): a shape beyond this many lets all go, shapes
  // and the answers kept under them.
  static constexpr size_t kMaxShapes = 32;

  struct Entry {
    std::shared_ptr<const Answer> answer;
    size_t bytes;  // what it counts against the bound, its key included
  };

  const KeptSite& site_;
  const size_t max_bytes_;
  std::vector<std::vector<std::string>> shapes_;
  std::map<std::string, Entry> entries_;
  size_t bytes_ = 0;
  uint64_t answers_given_ = 0;

  bool building_ = false;
  int64_t build_started_ns_ = 0;
  uint64_t build_log_lines_ = 0;
};

}  // namespace gallery

#endif  // GALLERY_APP_ANSWER_CACHE_H_
