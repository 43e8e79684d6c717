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

// The keys of the list rules (gallery/list_rules.h), each read by its own
// rule rather than from the lists above: Albums=1 by the number rule,
// PicTypes by ParsePictureTypes, Order by ParseListOrder. `--check` reports
// them after the numbers, and only when the settings file has their lines
// or a line meant as one: without them the report is what it always was.
inline constexpr std::string_view kAlbumsKey = "Albums";
inline constexpr std::string_view kPicTypesKey = "PicTypes";
inline constexpr std::string_view kOrderKey = "Order";

// CacheSeconds=N (N of 1 or more, by the number rule) switches on the HTTP
// validators of list and picture pages and says how long a cache may keep
// them without asking again.
inline constexpr std::string_view kCacheSecondsKey = "CacheSeconds";

}  // namespace gallery

#endif  // GALLERY_GALLERY_SETTINGS_H_
