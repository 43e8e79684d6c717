// `gallery.cgi --read-settings FILE [KEY=VALUE...]`: the settings as the
// gallery reads them, for a script run from a shell that needs one of
// them (which names are pictures, whether sub-folders are albums), so that
// it follows the gallery's settings without a second copy of their rules.
#ifndef GALLERY_GALLERY_SETTINGS_COMMAND_H_
#define GALLERY_GALLERY_SETTINGS_COMMAND_H_

#include <string>

namespace gallery {

// True when the program was started from a shell (StartedFromShell) with
// "--read-settings" as its first argument.
bool IsReadSettingsCommand(int argc, const char* const* argv);

// Reads the settings file named by argv[2] as the gallery reads its own
// (kSettings, ReadSettings), with each later argument KEY=VALUE (KEY a
// key of kSettings in any letter case) in place of the file's entry for
// KEY; of two for one key the last counts. Appends to `out`, for every
// key in kSettings order, "Key=value" as Setting::written gives it and a
// NUL byte: a value read from the file holds no line end, but one given
// as an argument may, and a NUL never occurs in either.
//
// Returns 0; 1, with a line in `errors`, when the file cannot be read;
// 2, with a usage line in `errors`, for a missing FILE or an argument that
// is not KEY=VALUE of a known key. Nothing is appended to `out` then.
int RunReadSettings(int argc, const char* const* argv, std::string& out,
                    std::string& errors);

}  // namespace gallery

#endif  // GALLERY_GALLERY_SETTINGS_COMMAND_H_
