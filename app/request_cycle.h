// One request, start to finish: request and response created, the gallery
// module created, the request dispatched, the answer or an error page
// written. Nothing escapes: every failure ends in one of the error pages.
#ifndef GALLERY_APP_REQUEST_CYCLE_H_
#define GALLERY_APP_REQUEST_CYCLE_H_

#include <string>

#include "app/cgi_io.h"

namespace gallery {

// `executable_path` is the running program's full path; the module finds
// its settings file and templates beside it.
void RunRequestCycle(RequestSource& source, ResponseSink& sink,
                     const std::string& executable_path) noexcept;

}  // namespace gallery

#endif  // GALLERY_APP_REQUEST_CYCLE_H_
