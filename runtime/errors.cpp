#include "runtime/errors.h"

namespace gallery {

Exception FileOpenError(const std::string& path) {
  return Exception(kEFOpenError, "Cannot open file " + path);
}

const char* KindOf(const std::exception& e) noexcept {
  if (auto* own = dynamic_cast<const Exception*>(&e)) return own->Kind();
  return kException;
}

std::string MessageOf(const std::exception& e) { return e.what(); }

}  // namespace gallery
