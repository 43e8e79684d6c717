/*
 * Builds an answer in pieces and writes it out: status and added headers are kept as ready-made
 * text, HeaderBlock joins them in a fixed order, and Send passes block and content to the sink.
 */
#include "app/cgi_response.h"

#include "runtime/text_rules.h"

namespace gallery {

void TCGIResponse::SetStatus(int code, std::string_view reason) {
  status_code_ = code;
  status_ = std::to_string(code);
  status_ += ' ';
  AppendAsOneLine(status_, reason);
}

void TCGIResponse::AddHeader(std::string_view name, std::string_view value) {
  headers_ += name;
  headers_ += ": ";
  AppendAsOneLine(headers_, value);
  headers_ += "\r\n";
}

std::string TCGIResponse::HeaderBlock() const {
  std::string block = "Status: " + status_ + "\r\n";
  block += "Content-Type: ";
  block += content_type_;
  block += "\r\n";
  block += headers_;
  if (!content_->empty()) {
    block += "Content-Length: " + std::to_string(content_->size()) + "\r\n";
  }
  // "Content:" is itself a header line with no value; the second CR LF is the empty line that ends
  // the block, so this must stay last.
  block += "Content:\r\n\r\n";
  return block;
}

void TCGIResponse::Send(ResponseSink& sink, bool with_header_block) {
  if (with_header_block) sink.Write(HeaderBlock());
  if (!content_->empty()) sink.Write(*content_);
  sent_ = true;
}

}  // namespace gallery
