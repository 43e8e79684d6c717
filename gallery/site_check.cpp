#include "gallery/site_check.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gallery/Zorvane_main.h"
#include "gallery/list_rules.h"
#include "gallery/made_picture_action.h"
#include "gallery/made_pictures.h"
#include "gallery/page_producer.h"
#include "gallery/settings.h"
#include "gallery/site_check_folders.h"
#include "gallery/site_check_report.h"
#include "runtime/errors.h"
#include "runtime/text_rules.h"

namespace gallery {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimmedBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

// Why the entry rule found no entry for `key`: the line that the owner
// most likely meant as one; nothing when no line looks meant for it.
std::optional<std::string> MissedEntry(std::string_view text, std::string_view key) {
  LineReader reader(text);
  bool first = true;
  while (const std::optional<std::string_view> line = reader.Next()) {
    const size_t equals = line->find('=');
    if (equals != std::string_view::npos) {
      std::string_view name = line->substr(0, equals);
      if (first && name.starts_with(kByteOrderMark)) {
        name.remove_prefix(kByteOrderMark.size());
        if (SameTextIgnoringCase(TrimmedBlanks(name), key)) {
          return "the first line starts with a byte-order mark, bytes EF BB BF, "
                 "which hides " +
                 Quoted(line->substr(kByteOrderMark.size()));
        }
      } else if (SameTextIgnoringCase(TrimmedBlanks(name), key)) {
        return "the line " + Quoted(*line) +
               " is not read: a blank stands before or after \"=\"";
      }
    }
    first = false;
  }
  return std::nullopt;
}

std::string WhyNoEntry(std::string_view text, std::string_view key) {
  return MissedEntry(text, key).value_or("no line sets it");
}

// A path key: empty, or with a blank at either end, it still counts as
// written, so each is told with what it does to the pages.
void CheckPathSetting(CheckReport& report, std::string_view text, const Setting& setting,
                      const SiteSettings& settings) {
  const std::string key(setting.key);
  const std::string value = setting.written(settings);
  if (value.empty()) {
    const std::string why = EntryInText(text, key) ? "its line gives no value"
                                                   : WhyNoEntry(text, key);
    const std::string finding =
        key + " is empty (" + why + "): " + std::string(setting.empty_effect);
    if (setting.empty_hides_pictures) {
      report.Hidden(finding);
    } else {
      report.Warning(finding);
    }
    return;
  }
  const std::string shown = key + "=" + Quoted(value);
  std::vector<std::string> faults;
  if (IsBlank(value.front())) {
    faults.push_back("starts with a blank, " + std::string(setting.blank_effect));
  }
  if (IsBlank(value.back())) {
    faults.push_back("ends with a blank, " + std::string(setting.blank_effect));
  }
  if (setting.faults != nullptr) {
    for (std::string_view fault : setting.faults(value)) faults.emplace_back(fault);
  }
  for (const std::string& fault : faults) report.Warning(shown + " " + fault);
  if (faults.empty()) report.Ok(key + "=" + value);
}

// A number or option key: the value read, and when that is the default
// though the file has a line for the key (or one meant as it), why. The
// shown values are the module's, as a request uses them; the text is read
// again only to tell why.
void CheckValueSetting(CheckReport& report, std::string_view text, const Setting& setting,
                       const SiteSettings& settings) {
  const std::optional<std::string_view> entry = EntryInText(text, setting.key);
  std::optional<std::string> why;
  if (!entry) {
    why = MissedEntry(text, setting.key);
    if (!why) {
      if (setting.kind == SettingKind::kOption) return;
      why = "no line sets it";
    }
  } else if (!setting.taken(*entry)) {
    why = Quoted(*entry) + " " + std::string(setting.refusal);
  }
  const std::string shown = std::string(setting.key) + "=" + setting.written(settings);
  const std::string effect = setting.effect != nullptr ? ": " + setting.effect(settings) : "";
  bool left_out = false;
  if (entry && setting.left_out != nullptr) {
    for (const std::string& item : setting.left_out(*entry)) {
      report.Warning(shown + ": the item " + Quoted(item) + " " +
                     std::string(setting.left_out_words));
      left_out = true;
    }
  }
  if (why) {
    report.Warning(shown + ", the default (" + *why + ")" + effect);
  } else if (!left_out) {
    report.Ok(shown + effect);
  }
}

// Expands the template as its page producer does, recording the tag names
// (as written, each once) instead of filling them. Nothing when the
// template cannot be used; the page fails then, as `fail` reports.
std::optional<std::vector<std::string>> CheckTemplate(
    CheckReport& report, const std::string& label, const std::string& path,
    PageTemplate which,
    void (CheckReport::*fail)(std::string_view, const std::string&)) {
  std::vector<std::string> tags;
  TPageProducer producer;
  producer.HTMLFile = path;
  producer.OnHTMLTag = [&tags](TPageProducer&, TTag, const std::string& name,
                               const Lines&, std::string&) {
    for (const std::string& seen : tags) {
      if (seen == name) return;
    }
    tags.push_back(name);
  };
  try {
    producer.Content();
  } catch (const std::exception& e) {
    const std::string kind = KindOf(e);
    std::string text = label + " " + path;
    if (kind == kEFOpenError) {
      const std::string reason = ReasonOf(e);
      text += " cannot be opened" + (reason.empty() ? "" : ": " + reason);
    } else if (kind == kEParserError) {
      text += ": " + MessageOf(e) + " (no line may reach 4095 bytes)";
    } else {
      text += ": " + MessageOf(e);
    }
    (report.*fail)(text, MessageOf(e));
    return std::nullopt;
  }
  std::string held;
  for (const std::string& name : tags) held += " <#" + name + ">";
  report.Ok(label + " " + path + ": " + (tags.empty() ? "no tags" : "tags" + held));
  for (const std::string& name : tags) {
    if (!TwmVelmo::KnowsTag(which, name)) {
      report.Warning(label + " " + path + ": <#" + name + "> is not a " + label +
                     " tag and vanishes from the page");
    }
  }
  return tags;
}

}  // namespace

bool StartedFromShell() {
  return std::getenv("GATEWAY_INTERFACE") == nullptr &&
         std::getenv("REQUEST_METHOD") == nullptr;
}

bool IsSiteCheckCommand(int argc, const char* const* argv) {
  return argc == 2 && std::string_view(argv[1]) == "--check" && StartedFromShell();
}

int RunSiteCheck(const std::string& executable_path, std::string& out) {
  CheckReport report(out);
  const std::string program = executable_path.substr(FolderOf(executable_path).size());
  const std::string settings_file = SettingsFileNameFor(executable_path);

  // The module reads the settings as for a request; the text is read once
  // more only to tell why a setting fell back.
  std::unique_ptr<TwmVelmo> module;
  std::string text;
  try {
    module = std::make_unique<TwmVelmo>(executable_path);
    text = LoadText(settings_file);
  } catch (const std::exception& e) {
    const std::string reason = ReasonOf(e);
    report.BothPagesFail("settings file " + settings_file + " cannot be opened" +
                             (reason.empty() ? "" : ": " + reason),
                         MessageOf(e));
    return report.Finish(program);
  }
  report.Ok("settings file " + settings_file);
  for (const Setting& setting : kSettings) {
    if (setting.kind == SettingKind::kPath) {
      CheckPathSetting(report, text, setting, *module);
    } else {
      CheckValueSetting(report, text, setting, *module);
    }
  }

  // Without the picture program every cell that asks for a thumbnail gets
  // an error page instead: nothing would be made.
  if (module->ThumbnailsMake) {
    const std::string picture_program = module->AppPath + std::string(kPictureProgramName);
    if (::access(picture_program.c_str(), X_OK) != 0) {
      report.Hidden("Thumbnails=make, but " + picture_program + " cannot be run (" +
                    std::strerror(errno) + "): no thumbnail is made");
    }
  }

  PictureFolderFound found;
  if (!module->PicFilePath.empty()) {
    std::vector<std::string_view> actions;
    for (const MadeKindNames& made : kMadeKinds) {
      if (AnswersMadeAction(made.kind, *module)) actions.push_back(made.action);
    }
    found = CheckPictureFolder(report, module->PicFilePath, module->Rules(), module->PicURLPath,
                               actions);
  }

  const std::string& list_template = module->PageProducerList.HTMLFile;
  const std::optional<std::vector<std::string>> list_tags = CheckTemplate(
      report, "list template", list_template, PageTemplate::kList, &CheckReport::ListPageFails);
  const auto list_has = [&list_tags](std::string_view tag) {
    for (const std::string& name : list_tags.value_or(std::vector<std::string>())) {
      if (SameTextIgnoringCase(name, tag)) return true;
    }
    return false;
  };
  // Only <#albums> links to an album: without it the albums are there, by
  // address alone.
  if (list_tags && found.albums > 0 && !list_has(TwmVelmo::kAlbumsTag)) {
    report.Warning("list template " + list_template +
                   " has no <#albums> tag: no page links to an album");
  }
  CheckTemplate(report, "picture template", module->PageProducerPicture.HTMLFile,
                PageTemplate::kPicture, &CheckReport::PicturePageFails);

  // <#thumbnails> shows a list page's share of the pictures, and without
  // ImagesPage of 1 or more (a line with blanks around "=" is not read)
  // none: the page is served, with its count and no picture.
  if (found.pictures > 0 && module->ImagesPage < 1 && list_has(TwmVelmo::kThumbnailsTag)) {
    report.Hidden("list template " + list_template + ": <#thumbnails> shows no picture, as " +
                  "ImagesPage=" + std::to_string(module->ImagesPage) + " is below 1");
  }

  // The list page builds page 1 of its table whenever the asked-for page
  // cannot be built, so a page 1 that fails fails every list page. Only a
  // template with the tag builds a table at all.
  if (list_has(TwmVelmo::kFileListTag)) {
    try {
      module->BuildImageTable(module->PicFilePath, 1);
    } catch (const std::exception& e) {
      const std::string reason = ReasonOf(e);
      report.ListPageFails("the list page fails with \"" + MessageOf(e) + "\"" +
                               (reason.empty() ? "" : ": " + reason),
                           MessageOf(e));
    }
  }
  return report.Finish(program);
}

}  // namespace gallery
