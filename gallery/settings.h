// Where the settings file lives, given the executable's path.
#ifndef GALLERY_GALLERY_SETTINGS_H_
#define GALLERY_GALLERY_SETTINGS_H_

#include <string>
#include <string_view>

namespace gallery {

// The path up to and including its last "/"; empty when there is none.
std::string FolderOf(std::string_view path);

// All characters of the path but the last three, then "ini": gallery.cgi
// gives gallery.ini, gallery.pl gives galleryini.
std::string SettingsFileNameFor(std::string_view executable_path);

}  // namespace gallery

#endif  // GALLERY_GALLERY_SETTINGS_H_
