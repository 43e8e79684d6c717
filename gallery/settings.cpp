#include "gallery/settings.h"

#include <cstdint>
#include <optional>

#include "gallery/Zorvane_main.h"
#include "runtime/text_rules.h"

namespace gallery {
namespace {

int32_t IntegerSetting(const Lines& lines, std::string_view key,
                       int32_t fallback) {
  return ParseInteger(ValueOf(lines, key)).value_or(fallback);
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
  const Lines lines = LoadLines(SettingsFileNameFor(executable_path_));
  PicURLPath = std::string(ValueOf(lines, "PicURLPath"));
  PicFilePath = std::string(ValueOf(lines, "PicFilePath"));
  PicsRow = IntegerSetting(lines, "PicsRow", 1);
  SmallX = IntegerSetting(lines, "SmallX", 1);
  SmallY = IntegerSetting(lines, "SmallY", 1);
  MainX = IntegerSetting(lines, "MainX", 1);
  MainY = IntegerSetting(lines, "MainY", 1);
  ImagesPage = IntegerSetting(lines, "ImagesPage", 0);
  return true;
}

}  // namespace gallery
