#include "app/cgi_response.h"

namespace gallery {

void TCGIResponse::SetStatusCode(int code) {
  status_code_ = code;
  switch (code) {
    case 200: reason_ = "OK"; break;
    case 500: reason_ = "Internal Server Error"; break;
    default: reason_.clear(); break;
  }
}

std::string TCGIResponse::HeaderBlock() const {
  std::string status = (reason_.empty() || status_code_ <= 0)
                           ? std::string("200 OK")
                           : std::to_string(status_code_) + " " + reason_;
  std::string block = "Status: " + status + "\r\n";
  block += "Content-Type: " + content_type_ + "\r\n";
  if (!content_.empty()) {
    block += "Content-Length: " + std::to_string(content_.size()) + "\r\n";
  }
  block += "Content:\r\n\r\n";
  return block;
}

void TCGIResponse::Send(ResponseSink& sink, bool with_header_block) {
  if (with_header_block) sink.Write(HeaderBlock());
  if (!content_.empty()) sink.Write(content_);
  sent_ = true;
}

}  // namespace gallery
