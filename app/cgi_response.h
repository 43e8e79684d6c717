// The CGI response: status, content, and the exact bytes that go out.
#ifndef GALLERY_APP_CGI_RESPONSE_H_
#define GALLERY_APP_CGI_RESPONSE_H_

#include <string>

#include "app/cgi_io.h"

namespace gallery {

class TCGIResponse {
 public:
  int StatusCode() const { return status_code_; }
  // Also sets the reason text: "OK" for 200, "Internal Server Error" for
  // 500, empty for any other code.
  void SetStatusCode(int code);
  const std::string& ReasonString() const { return reason_; }
  const std::string& ContentType() const { return content_type_; }

  const std::string& Content() const { return content_; }
  void SetContent(std::string content) { content_ = std::move(content); }

  bool Sent() const { return sent_; }

  // The header block: "Status: 200 OK", "Content-Type: text/html", a
  // "Content-Length" line only for non-empty content, then "Content:" and
  // the empty line; every line ends in CR LF.
  std::string HeaderBlock() const;

  // Writes the header block (only when `with_header_block`, that is when
  // SERVER_PROTOCOL is not empty) in one write, then the content unchanged
  // in a second write (none when empty), and marks the response sent.
  void Send(ResponseSink& sink, bool with_header_block);

 private:
  int status_code_ = 200;
  std::string reason_ = "OK";
  std::string content_type_ = "text/html";
  std::string content_;
  bool sent_ = false;
};

}  // namespace gallery

#endif  // GALLERY_APP_CGI_RESPONSE_H_
