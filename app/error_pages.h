// The two pages a failed request ends with.
#ifndef GALLERY_APP_ERROR_PAGES_H_
#define GALLERY_APP_ERROR_PAGES_H_

#include <string>
#include <string_view>

namespace gallery {

// Content of the application error page, for a failure while a page is
// built. Both texts are HTML-escaped. The caller sends it with status 500.
std::string ApplicationErrorPage(std::string_view message,
                                 std::string_view path_info);

// The complete server error response, header block included, for a failure
// before the module could answer (in practice a settings file that cannot
// be opened). It goes out whatever SERVER_PROTOCOL holds. The message
// stands in the status line as the reason text (control bytes there become
// spaces, since a header line cannot hold them) and, HTML-escaped, on the
// page together with the failure's kind.
std::string ServerErrorResponse(std::string_view kind, std::string_view message);

}  // namespace gallery

#endif  // GALLERY_APP_ERROR_PAGES_H_
