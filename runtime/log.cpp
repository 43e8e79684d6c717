#include "runtime/log.h"

#include <cerrno>
#include <string>
#include <unistd.h>

namespace gallery {

void LogLine(std::string_view message) noexcept {
  try {
    std::string line = "gallery: ";
    for (char c : message) {
      const auto byte = static_cast<unsigned char>(c);
      line += byte < 32 || byte == 127 ? ' ' : c;
    }
    line += '\n';
    std::string_view rest = line;
    while (!rest.empty()) {
      const ssize_t n = ::write(STDERR_FILENO, rest.data(), rest.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;
      rest.remove_prefix(static_cast<size_t>(n));
    }
  } catch (...) {
  }
}

}  // namespace gallery
