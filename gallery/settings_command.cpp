/*
 * Prints the settings in effect for a given file, using the kSettings table for both parsing and
 * output. RunReadSettings checks the arguments, loads the file, lets each key's read function set
 * one shared SiteSettings, and then writes that out. It does not look at argv[1] itself, so
 * IsReadSettingsCommand has to be asked first.
 */
#include "gallery/settings_command.h"

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "gallery/settings.h"
#include "gallery/site_check.h"
#include "runtime/errors.h"
#include "runtime/text_rules.h"

namespace gallery {
namespace {

constexpr std::string_view kCommand = "--read-settings";

// Both views borrow, key from kSettings and value from argv, so neither text is copied.
struct Override {
  std::string_view key;
  std::string_view value;
};

// The key of kSettings that `name` names, any letter case, or nothing.
const Setting* SettingNamed(std::string_view name) {
  for (const Setting& setting : kSettings) {
    if (SameTextIgnoringCase(name, setting.key)) return &setting;
  }
  return nullptr;
}

}  // namespace

bool IsReadSettingsCommand(int argc, const char* const* argv) {
  return argc >= 2 && std::string_view(argv[1]) == kCommand && StartedFromShell();
}

int RunReadSettings(int argc, const char* const* argv, std::string& out,
                    std::string& errors) {
  const std::string_view program = argc > 0 ? argv[0] : "gallery.cgi";
  // Without a "/" rfind gives npos, and adding 1 wraps to 0, which keeps the whole name.
  const std::string_view name = program.substr(program.rfind('/') + 1);
  std::vector<Override> overrides;
  bool usable = argc >= 3;
  for (int i = 3; i < argc && usable; ++i) {
    const std::string_view argument = argv[i];
    const size_t equals = argument.find('=');
    const Setting* setting =
        equals == std::string_view::npos ? nullptr : SettingNamed(argument.substr(0, equals));
    usable = setting != nullptr;
    // Storing the table's spelling lets "pictypes=png" match PicTypes in the exact comparison
    // below.
    if (usable) overrides.push_back({setting->key, argument.substr(equals + 1)});
  }
  if (!usable) {
    errors += "usage: " + std::string(name) + " " + std::string(kCommand) +
              " SETTINGS_FILE [KEY=VALUE...]\n";
    return 2;
  }

  const std::string file = argv[2];
  std::string text;
  try {
    text = LoadText(file);
  } catch (const std::exception& e) {
    const std::string reason = ReasonOf(e);
    errors += std::string(name) + " " + std::string(kCommand) + ": settings file " + file +
              " cannot be opened" + (reason.empty() ? "" : ": " + reason) + "\n";
    return 1;
  }
  SiteSettings settings;
  for (const Setting& setting : kSettings) {
    std::optional<std::string_view> entry = EntryInText(text, setting.key);
    // There is no break, so a later override replaces an earlier one. "Title=" gives an empty
    // entry, not a missing one.
    for (const Override& given : overrides) {
      if (given.key == setting.key) entry = given.value;
    }
    setting.read(settings, entry);
  }
  for (const Setting& setting : kSettings) {
    out += setting.key;
    out += '=';
    out += setting.written(settings);
    // Appended as a char, since the literal "\0" would add nothing.
    out += '\0';
  }
  return 0;
}

}  // namespace gallery
