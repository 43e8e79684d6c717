// One request, start to finish: request and response created, the gallery
// module created, the request dispatched, the answer or an error page
// written. Nothing escapes: every failure ends in one of the error pages.
#ifndef GALLERY_APP_REQUEST_CYCLE_H_
#define GALLERY_APP_REQUEST_CYCLE_H_

#include <string>

#include "app/answer_cache.h"
#include "app/cgi_io.h"
#include "gallery/kept_site.h"

namespace gallery {

// What a process that answers request after request (a FastCGI worker)
// keeps between them: what it read of the site, and finished answers.
struct KeptBetweenRequests {
  KeptSite site;
  AnswerCache answers{site};
  // Set once a request that found nothing kept ran out of memory: with
  // nothing to let go of, the process cannot answer, and is to end so that
  // another takes its place.
  bool exhausted = false;

  bool Empty() const noexcept { return site.bytes() == 0 && answers.bytes() == 0; }
  void Forget() noexcept {
    answers.Forget();
    site.Forget();
  }
};

// `executable_path` is the running program's full path; the module finds
// its settings file and templates beside it. With `kept`, the page is read
// through a KeepingReader over it and may be a kept answer; without, as a
// CGI process answers its one request, everything is read afresh.
//
// With `kept`, a request that runs out of memory (std::bad_alloc) lets go
// of everything kept, which is what fills a worker's memory over time. When
// it had left no trace yet (nothing written, nothing logged) it is answered
// once more, afresh, after one line in the log; otherwise it gets its error
// page, and the next request starts afresh. One that runs out of memory
// with nothing kept sets `kept->exhausted`.
void RunRequestCycle(RequestSource& source, ResponseSink& sink,
                     const std::string& executable_path,
                     KeptBetweenRequests* kept = nullptr) noexcept;

}  // namespace gallery

#endif  // GALLERY_APP_REQUEST_CYCLE_H_
