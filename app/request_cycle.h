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
};

// `executable_path` is the running program's full path; the module finds
// its settings file and templates beside it. With `kept`, the page is read
// through a KeepingReader over it and may be a kept answer; without, as a
// CGI process answers its one request, everything is read afresh.
void RunRequestCycle(RequestSource& source, ResponseSink& sink,
                     const std::string& executable_path,
                     KeptBetweenRequests* kept = nullptr) noexcept;

}  // namespace gallery

#endif  // GALLERY_APP_REQUEST_CYCLE_H_
