/*
 * Carries out the process side of request input and output with direct system calls, looping where
 * one call may do only part of the work.
 */
#include "app/cgi_io.h"

#include <cerrno>
#include <cstdlib>
#include <unistd.h>

#include "runtime/file_io.h"

namespace gallery {

std::optional<std::string> ProcessRequestSource::Variable(
    const std::string& name) const {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

ssize_t ProcessRequestSource::ReadBody(char* buffer, size_t size) {
  return ReadSome(STDIN_FILENO, buffer, size);
}

void FdResponseSink::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the reader is gone; nothing more can be done
    // A write may take fewer bytes than asked; the rest goes out on the next turn.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::string RunningExecutablePath() {
  std::string path(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return std::string();
    // readlink cuts a long path without saying so, so a full buffer counts as cut: a 256-byte path
    // is read again with room for 512.
    if (static_cast<size_t>(n) < path.size()) {
      path.resize(static_cast<size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

}  // namespace gallery
