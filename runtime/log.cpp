#include "runtime/log.h"

#include <cerrno>
#include <errno.h>
#include <string>
#include <unistd.h>

#include "runtime/text_rules.h"

namespace gallery {
namespace {

LogRedirect::Writer redirect_writer = nullptr;
void* redirect_context = nullptr;
uint64_t lines_so_far = 0;

}  // namespace

LogRedirect::LogRedirect(Writer writer, void* context) noexcept {
  redirect_writer = writer;
  redirect_context = context;
}

LogRedirect::~LogRedirect() {
  redirect_writer = nullptr;
  redirect_context = nullptr;
}

uint64_t LogLinesSoFar() noexcept { return lines_so_far; }

void LogLine(std::string_view message) noexcept {
  ++lines_so_far;
  try {
    // The name the program was started by, which the web server took from
    // the site's own layout (gallery.cgi, or whatever it was installed as).
    std::string line = program_invocation_short_name;
    line += ": ";
    AppendAsOneLine(line, message);
    line += '\n';
    if (redirect_writer != nullptr) {
      redirect_writer(redirect_context, line);
      return;
    }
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
