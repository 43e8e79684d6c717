// The CGI request: variables, method and body as the web server hands them
// over, and the query fields on demand.
#ifndef GALLERY_APP_CGI_REQUEST_H_
#define GALLERY_APP_CGI_REQUEST_H_

#include <cstdint>

#include "app/cgi_io.h"
#include "runtime/text_rules.h"
#include "runtime/web_request.h"

namespace gallery {

class TCGIRequest : public TWebRequest {
 public:
  // Reads the method type and then the body: as many bytes as the content
  // length says (HTTP_CONTENT_LENGTH, falling back to CONTENT_LENGTH; not a
  // number counts as -1 and reads nothing), stopping early at the end of
  // the input or on a read error. The body is never used, so it is read in
  // chunks and dropped: a huge length costs no memory.
  explicit TCGIRequest(RequestSource& source);

  std::string Variable(std::string_view name) const override;
  std::string ServerVariable(std::string_view name) const override;
  MethodType Method() const override { return method_; }
  std::string QueryField(std::string_view name) override;

  // How many body bytes arrived.
  int64_t ContentBytesRead() const { return content_bytes_read_; }

 private:
  void ReadContent();

  RequestSource& source_;
  MethodType method_;
  int64_t content_bytes_read_ = 0;
  bool query_fields_built_ = false;
  Lines query_fields_;
};

}  // namespace gallery

#endif  // GALLERY_APP_CGI_REQUEST_H_
