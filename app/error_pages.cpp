/*
 * Builds error page bodies as strings, with fixed markup around the texts passed in. Those texts
 * may hold a file name or the requested path, so each goes through AppendHtmlEscaped, which keeps
 * a "<" in them from opening a tag.
 */
#include "app/error_pages.h"

#include "runtime/escaping.h"

namespace gallery {
std::string ApplicationErrorPage(std::string_view message,
                                 std::string_view path_info) {
  std::string page = "<h1>Internal Application Error</h1>\r\n<p>";
  AppendHtmlEscaped(page, message);
  page += "\r\n<p><hr width=\"100%\"><i>";
  AppendHtmlEscaped(page, path_info);
  page += "</i>";
  return page;
}

std::string ServerErrorPage(std::string_view kind, std::string_view message) {
  std::string page =
      "<html><title>Internal Server Error 500</title>\r\n"
      "<h1>Internal Server Error 500</h1><hr>\r\nException: ";
  AppendHtmlEscaped(page, kind);
  page += "<br>\r\nMessage: ";
  AppendHtmlEscaped(page, message);
  page += "<br></html>\r\n";
  return page;
}

// The reason is shown as a whole sentence, such as the one OverSizeLimit returns with the size and
// the limit.
std::string RequestTooLargePage(std::string_view reason) {
  std::string page =
      "<html><title>Request Entity Too Large 413</title>\r\n"
      "<h1>Request Entity Too Large 413</h1><hr>\r\n";
  AppendHtmlEscaped(page, reason);
  page += "<br></html>\r\n";
  return page;
}

// Takes no text from the request, so there is nothing to escape.
std::string NotFoundPage() {
  return "<html><title>Not Found 404</title>\r\n<h1>Not Found 404</h1></html>\r\n";
}

std::string UnavailablePage() {
  return "<html><title>Service Unavailable 503</title>\r\n"
         "<h1>Service Unavailable 503</h1></html>\r\n";
}

}  // namespace gallery
