// The two pages a failed request ends with. Only the pages: the request
// cycle sends each with its status line (app/cgi_response.h).
#ifndef GALLERY_APP_ERROR_PAGES_H_
#define GALLERY_APP_ERROR_PAGES_H_

#include <string>
#include <string_view>

namespace gallery {

// The application error page, for a failure while a page is built. Both
// texts are HTML-escaped. It goes out with status 500 "Internal Server
// Error".
std::string ApplicationErrorPage(std::string_view message,
                                 std::string_view path_info);

// The server error page, for a failure before the module could answer (in
// practice a settings file that cannot be opened): the failure's kind and
// message, HTML-escaped. It goes out with status 500 and the message as the
// reason text, whatever SERVER_PROTOCOL holds.
std::string ServerErrorPage(std::string_view kind, std::string_view message);

// The page for a request over the FastCGI responder's size limits:
// `reason` (which limit, HTML-escaped). It goes out with status 413
// "Request Entity Too Large".
std::string RequestTooLargePage(std::string_view reason);

// The page of an address that names nothing the gallery answers (a
// thumbnail or preview of a name the list does not list). It goes out with
// status 404 "Not Found".
std::string NotFoundPage();

// The page of an answer that cannot be given now (the picture program is
// busy past the wait), with status 503 "Service Unavailable".
std::string UnavailablePage();

}  // namespace gallery

#endif  // GALLERY_APP_ERROR_PAGES_H_
