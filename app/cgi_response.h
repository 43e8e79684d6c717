// The CGI response: status, content, and the exact bytes that go out.
#ifndef GALLERY_APP_CGI_RESPONSE_H_
#define GALLERY_APP_CGI_RESPONSE_H_

#include <memory>
#include <string>
#include <string_view>

#include "app/cgi_io.h"

namespace gallery {

class TCGIResponse {
 public:
  // The status line's code and reason text; 200 "OK" until set. Control
  // bytes in `reason` (it may hold a message with a file name from disk)
  // become spaces in the header, since a CR or LF there would end the
  // status line and start a header line of the file name's choosing.
  void SetStatus(int code, std::string_view reason);
  // The code last set; 200 until set.
  int StatusCode() const noexcept { return status_code_; }

  const std::string& Content() const { return *content_; }
  void SetContent(std::string content) {
    content_ = std::make_shared<const std::string>(std::move(content));
  }

  bool Sent() const { return sent_; }

  // The Content-Type line's value; "text/html" until set (every page).
  void SetContentType(std::string_view type) { content_type_ = type; }

  // Adds a header line ("Cache-Control", "ETag", ...) to the block, after
  // Content-Type, in the order added. Control bytes in the value become
  // spaces, as in the reason.
  void AddHeader(std::string_view name, std::string_view value);

  // The header block that starts every answer, error pages included:
  // "Status: <code> <reason>", "Content-Type: " and its type, the added
  // headers, a "Content-Length" line only for non-empty content, then
  // "Content:" and the empty line; every line ends in CR LF.
  std::string HeaderBlock() const;

  // Writes the header block (only when `with_header_block`, that is when
  // SERVER_PROTOCOL is not empty) in one write, then the content unchanged
  // in a second write (none when empty), and marks the response sent.
  void Send(ResponseSink& sink, bool with_header_block);

 private:
  std::string status_ = "200 OK";  // code and reason, as the line holds them
  int status_code_ = 200;
  // Shared, never changed once set: a copy of the response (an answer a
  // FastCGI worker keeps, and each request's copy of it with its own
  // caching headers) shares the page's bytes instead of copying them.
  std::shared_ptr<const std::string> content_ = std::make_shared<const std::string>();
  std::string content_type_ = "text/html";
  std::string headers_;  // added lines, each ending in CR LF
  bool sent_ = false;
};

}  // namespace gallery

#endif  // GALLERY_APP_CGI_RESPONSE_H_
