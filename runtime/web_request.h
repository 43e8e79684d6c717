// What the gallery module may ask of the request it answers. The request
// cycle provides the concrete request; the module only sees this.
#ifndef GALLERY_RUNTIME_WEB_REQUEST_H_
#define GALLERY_RUNTIME_WEB_REQUEST_H_

#include <string>
#include <string_view>

namespace gallery {

enum class MethodType { mtAny, mtGet, mtPut, mtPost, mtHead };

class TWebRequest {
 public:
  virtual ~TWebRequest() = default;

  // A request variable such as "PATH_INFO" or "HTTP_HOST". When it is unset
  // or empty, the same name with the "HTTP_" prefix toggled is used; unset
  // in both forms gives empty text.
  virtual std::string Variable(std::string_view name) const = 0;

  // A variable only as the web server set it, unset or empty alike giving
  // empty text: never the "HTTP_" form, which a client can send as a
  // request header. For what only the server may say (whether the request
  // came over TLS).
  virtual std::string ServerVariable(std::string_view name) const = 0;

  virtual MethodType Method() const = 0;

  // The value of the first query field named `name` (ASCII case ignored),
  // or empty text. The first call builds the field list and may throw a
  // decoding failure; later calls use the list as far as it got.
  virtual std::string QueryField(std::string_view name) = 0;

  std::string PathInfo() const { return Variable("PATH_INFO"); }
  std::string Host() const { return Variable("HTTP_HOST"); }
  std::string ScriptName() const { return Variable("SCRIPT_NAME"); }
};

}  // namespace gallery

#endif  // GALLERY_RUNTIME_WEB_REQUEST_H_
