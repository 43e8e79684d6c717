// `gallery.cgi --check`: the site owner's first command. Run from a shell,
// ideally as the web server's user, it reads the settings file, the picture
// folder and both templates the way a request reads them, and says in one
// line per finding what a request would meet: each setting's value and why
// it fell back to its default, whether the picture folder and every album
// can be listed and searched and their pictures and thumbnails read, what
// the folder holds, the address at which a picture must open, and each
// template's tags and failures. Most
// setup mistakes otherwise end in "No images found" or "Invalid Picture
// Name" with nothing to say why.
#ifndef GALLERY_GALLERY_SITE_CHECK_H_
#define GALLERY_GALLERY_SITE_CHECK_H_

#include <string>

namespace gallery {

// True when the program was started from a shell, not by a web server:
// neither GATEWAY_INTERFACE nor REQUEST_METHOD is set, not even to empty
// text. A web server sets them for every request, and Apache passes the
// words of a query string without "=" as arguments, so that
// "/cgi-bin/gallery.cgi?--check" arrives as `gallery.cgi --check`: such a
// request must get its page, never a shell command's report of the site's
// paths and settings.
bool StartedFromShell();

// True when the program was started to check the site: from a shell, with
// "--check" its only argument.
bool IsSiteCheckCommand(int argc, const char* const* argv);

// Checks the site of the gallery whose executable is `executable_path`
// (its settings file and templates lie beside it) and appends the report
// to `report`: lines that start "ok: ", "warning: " (both pages are still
// served, but not as the owner likely means), "error: " (a page cannot be
// served, or some picture is not shown) or "try: " (what the owner is to
// try through the web server), then a last line that starts with the
// program's name and " --check: " and says whether both pages can be
// served and every picture shown. Returns the exit status: 0 when they
// can, 1 otherwise.
//
// What a request would write to the error log along the way (a
// PicFilePath that is not set, a folder that cannot be listed) goes to
// standard error as then.
int RunSiteCheck(const std::string& executable_path, std::string& report);

}  // namespace gallery

#endif  // GALLERY_GALLERY_SITE_CHECK_H_
