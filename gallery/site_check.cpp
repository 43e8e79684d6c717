#include "gallery/site_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gallery/Zorvane_main.h"
#include "gallery/albums.h"
#include "gallery/image_table.h"
#include "gallery/links.h"
#include "gallery/list_rules.h"
#include "gallery/page_producer.h"
#include "gallery/picture_folder.h"
#include "gallery/settings.h"
#include "gallery/site_check_report.h"
#include "runtime/errors.h"
#include "runtime/text_rules.h"

namespace gallery {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kNoPicturesShown = "no pictures are shown";
// More links that leave the folder are counted, not listed: a folder
// linked in from another disk picture by picture would bury the rest.
constexpr size_t kLinksListed = 10;
// Albums deeper than this are not looked through for links: the walk ends
// even where a bind mount nests a folder in itself.
constexpr int kAlbumLevelsWalked = 64;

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
    report.Warning(key + " is empty (" + why + "): " + std::string(setting.empty_effect));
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

// ".jpg or .gif", as the owner sees them at the end of names.
std::string SuffixesShown(const PictureTypes& types) {
  const std::vector<std::string>& suffixes = types.suffixes();
  std::string shown;
  for (size_t i = 0; i < suffixes.size(); ++i) {
    if (i > 0) shown += i + 1 == suffixes.size() ? " or " : ", ";
    shown += "." + suffixes[i];
  }
  return shown;
}

// Where a link in the folder leads when that is outside `root` (the
// folder's own resolved path); nothing for a link that stays inside or
// leads nowhere.
std::optional<std::string> OutsideTarget(const std::string& path,
                                         const std::string& root) {
  std::unique_ptr<char, decltype(&std::free)> target(::realpath(path.c_str(), nullptr),
                                                     &std::free);
  if (!target) return std::nullopt;
  const std::string_view resolved = target.get();
  if (root == "/" || resolved == root ||
      (resolved.starts_with(root) && resolved[root.size()] == '/')) {
    return std::nullopt;
  }
  return std::string(resolved);
}

// Appends to `found` the links among the entries of `folder` (their names
// prefixed with `shown`) that lead outside `root`; counts those past the
// listed number.
void FindLinksLeaving(const std::string& folder, const std::string& shown,
                      const std::string& root,
                      std::vector<std::pair<std::string, std::string>>& found,
                      size_t& more) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string path = folder + "/" + entry->d_name;
    bool link = entry->d_type == DT_LNK;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info;
      link = ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    }
    if (!link) continue;
    if (std::optional<std::string> target = OutsideTarget(path, root)) {
      if (found.size() < kLinksListed) {
        found.emplace_back(shown + entry->d_name, std::move(*target));
      } else {
        ++more;
      }
    }
  }
  ::closedir(dir);
}

// The links that lead outside the picture folder `root` from every folder
// a page publishes: the first kLinksListed (name as the folder shows it,
// and where it leads), and a count of the others.
struct LinkWalk {
  std::string root;
  ListRules rules;
  std::vector<std::pair<std::string, std::string>> found;
  size_t more = 0;
  // Every folder looked through, by device and inode: a link or a bind
  // mount that leads back up is no loop.
  std::set<std::pair<dev_t, ino_t>> seen;
  bool too_deep = false;

  // Looks through `folder` (at `level` below the picture folder, its
  // entries shown after `shown`) and its thumbnails folder, and with albums
  // on through each album of `albums` (the folder's own) and below it, as
  // the list pages reach them: never through a link that leads outside,
  // which is found itself, and all it holds is published with it.
  void Walk(const std::string& folder, const std::string& shown, PictureList& albums,
            int level) {
    FindLinksLeaving(folder, shown, root, found, more);
    const std::string thumbnails(kThumbnailFolderName);
    FindLinksLeaving(folder + "/" + thumbnails, shown + thumbnails + "/", root, found, more);
    if (!rules.albums) return;
    albums.OrderAll();  // so that the same site gives the same lines
    for (size_t i = 0; i < albums.size(); ++i) {
      const std::string name(albums[i]);
      const std::string path = folder + "/" + name;
      struct stat info;
      if (OutsideTarget(path, root) || ::stat(path.c_str(), &info) != 0 ||
          !S_ISDIR(info.st_mode) || !seen.emplace(info.st_dev, info.st_ino).second) {
        continue;
      }
      if (level + 1 > kAlbumLevelsWalked) {
        too_deep = true;
        continue;
      }
      FolderContents contents = ReadFolder(path, rules);
      Walk(path, shown + name + "/", contents.albums, level + 1);
    }
  }
};

// Returns the number of albums found in the folder (0 without albums).
size_t CheckPictureFolder(CheckReport& report, const std::string& folder,
                          const ListRules& rules) {
  const std::string label = "picture folder " + folder;
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0) {
    report.Warning(label + ": " + std::strerror(errno) + ": " +
                   std::string(kNoPicturesShown));
    return 0;
  }
  if (!S_ISDIR(info.st_mode)) {
    report.Warning(label + " is not a folder: " + std::string(kNoPicturesShown));
    return 0;
  }
  // As the folder reader opens it, and with this user's own rights (the
  // web server's user, when the owner runs the check as that user).
  DIR* listing = ::opendir((folder + "/").c_str());
  if (listing == nullptr) {
    report.Warning(label + " cannot be listed by this user: " + std::strerror(errno) +
                   ": the list page shows \"No images found\"");
    return 0;
  }
  ::closedir(listing);
  bool searchable = true;
  if (::faccessat(AT_FDCWD, folder.c_str(), X_OK, AT_EACCESS) != 0) {
    searchable = false;
    report.Warning(label + " cannot be searched by this user: " + std::strerror(errno) +
                   ": every picture page shows \"Invalid Picture Name\"");
  }

  // Counted as the list page counts them: the site's picture types, and
  // with albums on a folder named like a picture is an album.
  FolderContents contents = ReadFolder(folder, rules);
  const PictureList& names = contents.pictures;
  const size_t albums = contents.albums.size();
  if (names.empty() && albums == 0) {
    report.Warning(label + " holds no pictures (" + SuffixesShown(rules.types) + " files)" +
                   (rules.albums ? " and no albums" : "") +
                   ": the list page shows \"No images found\"");
  } else {
    std::string counts = Count(names.size(), "picture", "pictures");
    if (!names.empty()) {
      DirectReader reader;
      ThumbnailFinder thumbnails(reader, folder);
      size_t with_thumbnail = 0;
      for (size_t i = 0; i < names.size(); ++i) {
        if (thumbnails.Has(names[i])) ++with_thumbnail;
      }
      counts += ", " + Count(with_thumbnail, "with a thumbnail", "with thumbnails");
    }
    if (rules.albums) counts += ", " + Count(albums, "album", "albums");
    if (searchable) {
      report.Ok(label + ": " + counts);
    } else {
      report.Warning(label + ": " + counts + ", as far as this user can tell");
    }
  }

  // A picture page's address is the album path and the name after the
  // program's, and the album list pages take every address that starts
  // /list/ or /page/ (any letter case): a top album of either name has
  // picture pages that nothing reaches. Listed in name order, as the
  // folder gives them in none.
  const std::string_view list_name = kAlbumListPrefix.substr(1, kAlbumListPrefix.size() - 2);
  const std::string_view page_name = kAlbumPagePrefix.substr(1, kAlbumPagePrefix.size() - 2);
  std::vector<std::string_view> taken;
  for (size_t i = 0; i < albums; ++i) {
    const std::string_view name = contents.albums[i];
    if (SameTextIgnoringCase(name, list_name) || SameTextIgnoringCase(name, page_name)) {
      taken.push_back(name);
    }
  }
  std::sort(taken.begin(), taken.end(), PictureNameLess);
  for (const std::string_view name : taken) {
    report.Warning(label + ": the pictures in the album " + std::string(name) +
                   " get no picture page, as /" + std::string(name) +
                   "/ after the program's address leads to an album list page");
  }

  std::unique_ptr<char, decltype(&std::free)> root(::realpath(folder.c_str(), nullptr),
                                                   &std::free);
  if (!root) return albums;
  LinkWalk walk{root.get(), rules, {}, 0, {{info.st_dev, info.st_ino}}, false};
  walk.Walk(folder, "", contents.albums, 0);
  for (const auto& [name, target] : walk.found) {
    report.Warning(label + ": the link " + name + " leads outside it, to " + target +
                   ", which is published with it");
  }
  if (walk.more > 0) {
    report.Warning(label + ": " + Count(walk.more, "more link leads", "more links lead") +
                   " outside it");
  }
  if (walk.too_deep) {
    report.Warning(label + ": albums more than " + std::to_string(kAlbumLevelsWalked) +
                   " levels deep were not looked through for links leading outside");
  }
  return albums;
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

  size_t albums = 0;
  if (!module->PicFilePath.empty()) {
    albums = CheckPictureFolder(report, module->PicFilePath, module->Rules());
  }

  const std::string& list_template = module->PageProducerList.HTMLFile;
  const std::optional<std::vector<std::string>> list_tags = CheckTemplate(
      report, "list template", list_template, PageTemplate::kList, &CheckReport::ListPageFails);
  // Only <#albums> links to an album: without it the albums are there, by
  // address alone.
  bool links_albums = false;
  for (const std::string& name : list_tags.value_or(std::vector<std::string>())) {
    links_albums = links_albums || SameTextIgnoringCase(name, TwmVelmo::kAlbumsTag);
  }
  if (list_tags && albums > 0 && !links_albums) {
    report.Warning("list template " + list_template +
                   " has no <#albums> tag: no page links to an album");
  }
  CheckTemplate(report, "picture template", module->PageProducerPicture.HTMLFile,
                PageTemplate::kPicture, &CheckReport::PicturePageFails);

  // The list page builds page 1 of its table whenever the asked-for page
  // cannot be built, so a page 1 that fails fails every list page. Only a
  // template with the tag builds a table at all.
  bool builds_table = false;
  for (const std::string& name : list_tags.value_or(std::vector<std::string>())) {
    builds_table = builds_table || SameTextIgnoringCase(name, TwmVelmo::kFileListTag);
  }
  if (builds_table) {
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
