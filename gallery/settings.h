// Where the settings file lives, given the executable's path, and which
// keys it holds.
#ifndef GALLERY_GALLERY_SETTINGS_H_
#define GALLERY_GALLERY_SETTINGS_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace gallery {

class TwmVelmo;

// The path up to and including its last "/"; empty when there is none.
std::string FolderOf(std::string_view path);

// All characters of the path but the last three, then "ini": gallery.cgi
// gives gallery.ini, gallery.pl gives galleryini.
std::string SettingsFileNameFor(std::string_view executable_path);

// The keys TwmVelmo::LoadSettings reads, each with the member it fills, and
// for numbers the value taken when the entry is absent or not a number.
// One list for the loader and for `gallery.cgi --check`, which reports
// them in this order.
struct TextSetting {
  std::string_view key;
  std::string TwmVelmo::*member;
};
struct NumberSetting {
  std::string_view key;
  int32_t TwmVelmo::*member;
  int32_t fallback;
};
extern const std::array<TextSetting, 2> kTextSettings;
extern const std::array<NumberSetting, 6> kNumberSettings;

}  // namespace gallery

#endif  // GALLERY_GALLERY_SETTINGS_H_
