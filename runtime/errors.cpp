#include "runtime/errors.h"

namespace gallery {

Exception FileOpenError(const std::string& path, std::string reason) {
  return Exception(kEFOpenError, "Cannot open file " + path, std::move(reason));
}

const char* KindOf(const std::exception& e) noexcept {
  if (auto* own = dynamic_cast<const Exception*>(&e)) return own->Kind();
  return kException;
}

std::string MessageOf(const std::exception& e) { return e.what(); }

std::string ReasonOf(const std::exception& e) {
  if (auto* own = dynamic_cast<const Exception*>(&e)) return own->Reason();
  return {};
}

}  // namespace gallery
