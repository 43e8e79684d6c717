#include "gallery/settings.h"

#include <cstdint>
#include <optional>

#include "gallery/Zorvane_main.h"
#include "runtime/log.h"
#include "runtime/text_rules.h"

namespace gallery {
namespace {

int32_t IntegerSetting(std::string_view text, std::string_view key,
                       int32_t fallback) {
  return ParseInteger(ValueInText(text, key)).value_or(fallback);
}

}  // namespace

std::string FolderOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string()
                                         : std::string(path.substr(0, slash + 1));
}

std::string SettingsFileNameFor(std::string_view executable_path) {
  return ReplaceLastThree(executable_path, "ini");
}

bool TwmVelmo::LoadSettings() {
  AppPath = FolderOf(executable_path_);
  const std::string settings_file = SettingsFileNameFor(executable_path_);
  const std::string text = LoadText(settings_file);
  PicURLPath = std::string(ValueInText(text, "PicURLPath"));
  PicFilePath = std::string(ValueInText(text, "PicFilePath"));
  PicsRow = IntegerSetting(text, "PicsRow", 1);
  SmallX = IntegerSetting(text, "SmallX", 1);
  SmallY = IntegerSetting(text, "SmallY", 1);
  MainX = IntegerSetting(text, "MainX", 1);
  MainY = IntegerSetting(text, "MainY", 1);
  ImagesPage = IntegerSetting(text, "ImagesPage", 0);
  // An empty PicFilePath names no folder (see PathInsideFolder), so every
  // page shows no pictures; the usual cause is a line the entry rule does
  // not read as PicFilePath ("PicFilePath = /var/www/pictures"), which
  // nothing on the pages would reveal.
  if (PicFilePath.empty()) {
    LogLine("PicFilePath is not set in " + settings_file +
            ": no pictures are shown");
  }
  return true;
}

}  // namespace gallery
