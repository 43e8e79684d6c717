// Failures that travel up to the request cycle.
//
// Every failure the gallery raises carries a kind name (shown on the server
// error page, and useful in logs and tests) and a message (shown on both
// error pages). The kind names are the ones site owners see on error pages,
// so they are part of the output and must not be renamed.
#ifndef GALLERY_RUNTIME_ERRORS_H_
#define GALLERY_RUNTIME_ERRORS_H_

#include <exception>
#include <string>
#include <utility>

namespace gallery {

// Kind names.
inline constexpr const char kEFOpenError[] = "EFOpenError";
inline constexpr const char kEConvertError[] = "EConvertError";
inline constexpr const char kEStringListError[] = "EStringListError";
inline constexpr const char kEDivByZero[] = "EDivByZero";
inline constexpr const char kEParserError[] = "EParserError";
inline constexpr const char kEWebBrokerException[] = "EWebBrokerException";
// Used for failures that do not come from the gallery's own code (for
// example std::bad_alloc); the message is then whatever what() says.
inline constexpr const char kException[] = "Exception";

class Exception : public std::exception {
 public:
  // `kind` must point to one of the constants above (it is not copied).
  // `reason`, the system's word on the cause ("Permission denied"), goes to
  // the error log only: the pages show the message alone.
  // `without_paths`, when the message names a file by its path: the same
  // message with only the file's own name, for the pages of a site that
  // hides where it lies on disk.
  Exception(const char* kind, std::string message, std::string reason = {},
            std::string without_paths = {})
      : kind_(kind),
        message_(std::move(message)),
        reason_(std::move(reason)),
        without_paths_(std::move(without_paths)) {}

  const char* Kind() const noexcept { return kind_; }
  const std::string& Message() const noexcept { return message_; }
  const std::string& Reason() const noexcept { return reason_; }
  // The message with every path cut to its file's own name; the message
  // itself when it names no path.
  const std::string& MessageWithoutPaths() const noexcept {
    return without_paths_.empty() ? message_ : without_paths_;
  }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  const char* kind_;
  std::string message_;
  std::string reason_;
  std::string without_paths_;
};

// "Cannot open file <path>", kind EFOpenError, with the reason it could
// not be opened for the log; without paths, "Cannot open file " and the
// path's last segment.
Exception FileOpenError(const std::string& path, std::string reason = {});

// The kind name, message and reason (empty when none is known) of any
// exception caught as std::exception.
const char* KindOf(const std::exception& e) noexcept;
std::string MessageOf(const std::exception& e);
std::string ReasonOf(const std::exception& e);
// MessageOf, but with every path cut to its file's own name
// (Exception::MessageWithoutPaths).
std::string MessageWithoutPathsOf(const std::exception& e);

}  // namespace gallery

#endif  // GALLERY_RUNTIME_ERRORS_H_
