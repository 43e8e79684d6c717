// Answers the thumbnail and preview actions (gallery/made_picture_action.h
// says which picture a request names): the kept made picture when it is
// fresh, else one made by the picture program under a site-wide lock, with
// its type, validators and Cache-Control; 304 for a client that holds it,
// and an error page with one log line for what cannot be answered.
#ifndef GALLERY_APP_MADE_PICTURE_ANSWER_H_
#define GALLERY_APP_MADE_PICTURE_ANSWER_H_

#include <string>

#include "app/cgi_request.h"
#include "app/cgi_response.h"
#include "gallery/Zorvane_main.h"

namespace gallery {

// How long a request waits for another one's making before it gives up
// with 503, and how long the program may run. Together they stay inside a
// FastCGI worker's answer limit (app/fastcgi_limits.h), so that a worker
// answers its 503 or its 500 itself rather than being cut off and, past
// the stuck limit, killed. One thumbnail of a 12-megapixel photo takes
// about 0.3 s, so 10 s of waiting is some thirty made before; a
// 50-megapixel PNG takes about 1.2 s of CPU.
inline constexpr int kMadeLockWaitSeconds = 10;
inline constexpr int kMadeProgramSeconds = 18;

// When the action the request goes to is a made-picture action of
// `module` (its table has them only with Thumbnails=make), answers it into
// `response` (not sent) and returns true; false for every other request,
// which the caller dispatches as before. Statuses:
// - 200: the picture's bytes, Content-Type by MadeFormatFor, ETag and
//   Last-Modified (the picture's), Cache-Control "public, max-age=N" with
//   CacheSeconds, else "no-cache" (kept, but asked after each time);
//   "private, no-store" and no validators for an address taken from a
//   client's header (AddressFromClient); "no-store" and no validators for
//   any method but GET and HEAD;
// - 304: a GET or HEAD whose client holds it (ClientHolds), before
//   anything is made, with the picture's Content-Type and validators;
// - 404: a name the list would not list, or no regular file there;
//   nothing is made or written;
// - 500: the program is missing, could not start, or could not make it
//   (an unreadable picture, not an image, a decompression bomb): the
//   site's failure, which the visitor cannot mend, with one log line;
// - 503 with Retry-After: the lock was not had within
//   kMadeLockWaitSeconds (others are making pictures), so the visitor may
//   try again.
bool AnswerMadePicture(TwmVelmo& module, TCGIRequest& request, TCGIResponse& response);

}  // namespace gallery

#endif  // GALLERY_APP_MADE_PICTURE_ANSWER_H_
