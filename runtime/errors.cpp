/*
 * Builds the failure for a file that would not open, and reads kind, message and reason back from
 * any std::exception, with a dynamic_cast telling the gallery's own type from foreign ones.
 */
#include "runtime/errors.h"

#include <string_view>

namespace gallery {

Exception FileOpenError(const std::string& path, std::string reason) {
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, so the whole path is the name.
  const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
  return Exception(kEFOpenError, "Cannot open file " + path, std::move(reason),
                   "Cannot open file " + std::string(name));
}

const char* KindOf(const std::exception& e) noexcept {
  if (auto* own = dynamic_cast<const Exception*>(&e)) return own->Kind();
  return kException;
}

std::string MessageOf(const std::exception& e) { return e.what(); }

std::string MessageWithoutPathsOf(const std::exception& e) {
  if (auto* own = dynamic_cast<const Exception*>(&e)) return own->MessageWithoutPaths();
  return e.what();
}

std::string ReasonOf(const std::exception& e) {
  if (auto* own = dynamic_cast<const Exception*>(&e)) return own->Reason();
  return {};
}

}  // namespace gallery
