/*
 * Turns a request source into the request object that actions are chosen by. Construction settles
 * the method and drains the body; the query string is decoded at the first QueryField call and
 * kept for later ones. The method, body length and query string are looked up through Variable
 * with its second name to try, while ServerVariable asks for the exact name only.
 */
#include "app/cgi_request.h"

#include <algorithm>

#include "app/query_fields.h"

namespace gallery {
namespace {

constexpr std::string_view kHttpPrefix = "HTTP_";

MethodType MethodTypeOf(std::string_view method) {
  if (SameTextIgnoringCase(method, "GET")) return MethodType::mtGet;
  if (SameTextIgnoringCase(method, "PUT")) return MethodType::mtPut;
  if (SameTextIgnoringCase(method, "POST")) return MethodType::mtPost;
  if (SameTextIgnoringCase(method, "HEAD")) return MethodType::mtHead;
  return MethodType::mtAny;
}

}  // namespace

// source_ is declared before method_, so it is already bound when Variable uses it here.
TCGIRequest::TCGIRequest(RequestSource& source)
    : source_(source), method_(MethodTypeOf(Variable("REQUEST_METHOD"))) {
  ReadContent();
}

std::string TCGIRequest::Variable(std::string_view name) const {
  std::string key(name);
  std::optional<std::string> value = source_.Variable(key);
  if (value && !value->empty()) return *value;
  // The fallback works both ways: HTTP_CONTENT_LENGTH leads to CONTENT_LENGTH, and QUERY_STRING to
  // HTTP_QUERY_STRING. A first value that is set but empty comes here too.
  std::string toggled = key.starts_with(kHttpPrefix)
                            ? key.substr(kHttpPrefix.size())
                            : std::string(kHttpPrefix) + key;
  return source_.Variable(toggled).value_or(std::string());
}

std::string TCGIRequest::ServerVariable(std::string_view name) const {
  return source_.Variable(std::string(name)).value_or(std::string());
}

void TCGIRequest::ReadContent() {
  int64_t length = ParseInteger(Variable("HTTP_CONTENT_LENGTH")).value_or(-1);
  char chunk[16384];
  while (content_bytes_read_ < length) {
    // Never asks past the declared length: of 20000 bytes, at most 16384 are asked for first, then
    // 3616 if all of those came.
    size_t want = static_cast<size_t>(
        std::min<int64_t>(length - content_bytes_read_, sizeof chunk));
    ssize_t n = source_.ReadBody(chunk, want);
    if (n <= 0) return;  // the input ended early or failed: keep what came
    content_bytes_read_ += n;
  }
}

std::string TCGIRequest::QueryField(std::string_view name) {
  if (!query_fields_built_) {
    // Marked built before decoding: after a failure the shortened list is
    // what every later lookup sees, without failing again.
    query_fields_built_ = true;
    BuildQueryFields(Variable("QUERY_STRING"), &query_fields_);
  }
  return std::string(ValueOf(query_fields_, name));
}

}  // namespace gallery
