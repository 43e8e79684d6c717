// gallery.cgi: answers one CGI request and exits with status 0, or, when a
// FastCGI process manager starts it on a listening socket, answers request
// after request the same way. From a shell, `gallery.cgi --check` reports
// on the site's setup instead, `gallery.cgi --make-thumbnails` makes the
// thumbnails and previews the pages show, and `gallery.cgi --read-settings
// FILE` writes out the settings as read, for scripts.
#include <csignal>
#include <string>
#include <unistd.h>

#include "app/cgi_io.h"
#include "app/request_cycle.h"
#include "gallery/make_thumbnails.h"
#include "gallery/settings_command.h"
#include "gallery/site_check.h"
#ifdef GALLERY_HAVE_FASTCGI
#include "app/fastcgi_server.h"
#endif

int main(int argc, char** argv) {
  if (gallery::IsSiteCheckCommand(argc, argv)) {
    std::string report;
    const int status = gallery::RunSiteCheck(gallery::RunningExecutablePath(), report);
    gallery::FdResponseSink(STDOUT_FILENO).Write(report);
    return status;
  }
  if (gallery::IsMakeThumbnailsCommand(argc, argv)) {
    return gallery::RunMakeThumbnails(gallery::RunningExecutablePath(), STDOUT_FILENO,
                                      ::isatty(STDOUT_FILENO) == 1);
  }
  if (gallery::IsReadSettingsCommand(argc, argv)) {
    std::string settings;
    std::string errors;
    const int status = gallery::RunReadSettings(argc, argv, settings, errors);
    gallery::FdResponseSink(STDOUT_FILENO).Write(settings);
    gallery::FdResponseSink(STDERR_FILENO).Write(errors);
    return status;
  }
  // A client that goes away closes our output; the write then fails
  // quietly instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
#ifdef GALLERY_HAVE_FASTCGI
  if (gallery::StartedAsFastCgiResponder()) return gallery::ServeFastCgi();
#endif
  gallery::ProcessRequestSource source;
  gallery::FdResponseSink sink(STDOUT_FILENO);
  gallery::RunRequestCycle(source, sink, gallery::RunningExecutablePath());
  return 0;
}
