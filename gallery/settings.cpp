#include "gallery/settings.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

#include "gallery/Zorvane_main.h"
#include "runtime/log.h"
#include "runtime/text_rules.h"

namespace gallery {

const std::array<TextSetting, 2> kTextSettings = {{
    {"PicFilePath", &TwmVelmo::PicFilePath},
    {"PicURLPath", &TwmVelmo::PicURLPath},
}};

const std::array<NumberSetting, 6> kNumberSettings = {{
    {"PicsRow", &TwmVelmo::PicsRow, 1},
    {"ImagesPage", &TwmVelmo::ImagesPage, 0},
    {"SmallX", &TwmVelmo::SmallX, 1},
    {"SmallY", &TwmVelmo::SmallY, 1},
    {"MainX", &TwmVelmo::MainX, 1},
    {"MainY", &TwmVelmo::MainY, 1},
}};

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
  const std::shared_ptr<const std::string> kept =
      reader_.Text(settings_file, [&] { return LoadText(settings_file); });
  const std::string& text = *kept;
  for (const TextSetting& setting : kTextSettings) {
    this->*setting.member = std::string(ValueInText(text, setting.key));
  }
  for (const NumberSetting& setting : kNumberSettings) {
    this->*setting.member =
        ParseInteger(ValueInText(text, setting.key)).value_or(setting.fallback);
  }
  Albums = ParseInteger(ValueInText(text, kAlbumsKey)) == 1;
  if (const auto types = EntryInText(text, kPicTypesKey)) {
    PicTypes = ParsePictureTypes(*types).types;
    PicTypesGiven = true;
  }
  Order = ParseListOrder(ValueInText(text, kOrderKey)).value_or(ListOrder::kName);
  CacheSeconds = std::max(0, ParseInteger(ValueInText(text, kCacheSecondsKey)).value_or(0));
  // The validators are made from the record; a reader that keeps answers
  // records whatever the settings say.
  ReadRecord& record = reader_.record();
  if (CacheSeconds > 0) {
    record.Enable();
    // The program and its settings shape every page: a new version of
    // either is a new page.
    record.Note(executable_path_);
  }
  // Before the line above it was read with nothing recorded.
  record.Note(settings_file);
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
