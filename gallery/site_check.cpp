#include "gallery/site_check.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "gallery/Zorvane_main.h"
#include "gallery/image_table.h"
#include "gallery/links.h"
#include "gallery/page_producer.h"
#include "gallery/picture_folder.h"
#include "gallery/settings.h"
#include "gallery/template_tags.h"
#include "runtime/ascii.h"
#include "runtime/errors.h"
#include "runtime/text_rules.h"

namespace gallery {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kNoPicturesShown = "no pictures are shown";
// More links that leave the folder are counted, not listed: a folder
// linked in from another disk picture by picture would bury the rest.
constexpr size_t kLinksListed = 10;

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string_view TrimmedBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && IsBlank(text.back())) text.remove_suffix(1);
  return text;
}

void AppendHexEscape(std::string& out, unsigned char byte) {
  out += "\\x";
  out += UpperHexDigit(byte >> 4u);
  out += UpperHexDigit(byte);
}

// Text from a file or the folder as a report shows it: control bytes as
// \xNN, so that one finding stays one line.
std::string Printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 32 || byte == 127) {
      AppendHexEscape(out, byte);
    } else {
      out += c;
    }
  }
  return out;
}

// Printable, in double quotes (a quote or backslash inside escaped), so
// that blanks at either end can be seen.
std::string Quoted(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += Printable(std::string_view(&c, 1));
  }
  return out + "\"";
}

std::string Count(size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

// The findings so far, and for each page the first reason it cannot be
// served.
class Report {
 public:
  explicit Report(std::string& out) : out_(out) {}

  void Ok(std::string_view text) { Line("ok: ", text); }
  void Warning(std::string_view text) {
    ++warnings_;
    Line("warning: ", text);
  }
  // A finding that keeps a page from being served; `failure` is what the
  // page's failure says (the error page's message).
  void ListPageFails(std::string_view text, const std::string& failure) {
    Line("error: ", text);
    if (!list_failure_) list_failure_ = failure;
  }
  void PicturePageFails(std::string_view text, const std::string& failure) {
    Line("error: ", text);
    if (!picture_failure_) picture_failure_ = failure;
  }
  void BothPagesFail(std::string_view text, const std::string& failure) {
    ListPageFails(text, failure);
    if (!picture_failure_) picture_failure_ = failure;
  }

  // The last line; returns the exit status.
  int Finish(std::string_view program) {
    std::string last = std::string(program) + " --check: ";
    if (!list_failure_ && !picture_failure_) {
      last += "both pages can be served";
      if (warnings_ > 0) last += ", with " + Count(warnings_, "warning", "warnings");
    } else if (list_failure_ && picture_failure_) {
      last += "neither page can be served: ";
      last += *list_failure_ == *picture_failure_
                  ? *list_failure_
                  : "the list page: " + *list_failure_ + "; the picture page: " +
                        *picture_failure_;
    } else if (list_failure_) {
      last += "the list page cannot be served: " + *list_failure_;
    } else {
      last += "the picture page cannot be served: " + *picture_failure_;
    }
    out_ += Printable(last);
    out_ += '\n';
    return list_failure_ || picture_failure_ ? 1 : 0;
  }

 private:
  void Line(std::string_view kind, std::string_view text) {
    out_ += kind;
    out_ += Printable(text);
    out_ += '\n';
  }

  std::string& out_;
  size_t warnings_ = 0;
  std::optional<std::string> list_failure_;
  std::optional<std::string> picture_failure_;
};

// Why the entry rule found no entry for `key`: the line that the owner
// most likely meant as one, or that none is there.
std::string WhyNoEntry(std::string_view text, std::string_view key) {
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
  return "no line sets it";
}

void CheckTextSetting(Report& report, std::string_view text, const TextSetting& setting,
                      const std::string& value) {
  const std::string_view key = setting.key;
  const std::optional<std::string_view> entry = EntryInText(text, key);
  // The other one is PicURLPath, the folder's address.
  const bool folder = setting.member == &TwmVelmo::PicFilePath;
  if (value.empty()) {
    const std::string why = entry ? "its line gives no value" : WhyNoEntry(text, key);
    report.Warning(std::string(key) + " is empty (" + why + "): " +
                   (folder ? std::string(kNoPicturesShown)
                           : "picture addresses start at the web site's root"));
    return;
  }
  const std::string shown = std::string(key) + "=" + Quoted(value);
  const std::string_view effect = folder ? "which counts as part of the folder's name"
                                         : "which goes into every picture address";
  bool ok = true;
  if (IsBlank(value.front())) {
    report.Warning(shown + " starts with a blank, " + std::string(effect));
    ok = false;
  }
  if (IsBlank(value.back())) {
    report.Warning(shown + " ends with a blank, " + std::string(effect));
    ok = false;
  }
  if (!folder && value.front() != '/') {
    report.Warning(shown + " does not start with \"/\": picture addresses run into "
                           "the host name");
    ok = false;
  }
  if (!folder && value.back() == '/') {
    report.Warning(shown + " ends with \"/\": picture addresses carry \"//\"");
    ok = false;
  }
  if (ok) report.Ok(std::string(key) + "=" + value);
}

void CheckNumberSetting(Report& report, std::string_view text,
                        const NumberSetting& setting, int32_t value) {
  const std::optional<std::string_view> entry = EntryInText(text, setting.key);
  const std::string shown = std::string(setting.key) + "=" + std::to_string(value);
  if (entry && ParseInteger(*entry)) {
    report.Ok(shown);
    return;
  }
  const std::string why =
      entry ? Quoted(*entry) + " is not a number" : WhyNoEntry(text, setting.key);
  report.Warning(shown + ", the default (" + why + ")");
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

void CheckPictureFolder(Report& report, const std::string& folder) {
  const std::string label = "picture folder " + folder;
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0) {
    report.Warning(label + ": " + std::strerror(errno) + ": " +
                   std::string(kNoPicturesShown));
    return;
  }
  if (!S_ISDIR(info.st_mode)) {
    report.Warning(label + " is not a folder: " + std::string(kNoPicturesShown));
    return;
  }
  // As the folder reader opens it, and with this user's own rights (the
  // web server's user, when the owner runs the check as that user).
  DIR* listing = ::opendir((folder + "/").c_str());
  if (listing == nullptr) {
    report.Warning(label + " cannot be listed by this user: " + std::strerror(errno) +
                   ": the list page shows \"No images found\"");
    return;
  }
  ::closedir(listing);
  bool searchable = true;
  if (::faccessat(AT_FDCWD, folder.c_str(), X_OK, AT_EACCESS) != 0) {
    searchable = false;
    report.Warning(label + " cannot be searched by this user: " + std::strerror(errno) +
                   ": every picture page shows \"Invalid Picture Name\"");
  }

  const PictureList names = ReadPictureNames(folder);
  if (names.empty()) {
    report.Warning(label + " holds no pictures (.jpg or .gif files): the list page "
                           "shows \"No images found\"");
  } else {
    ThumbnailFinder thumbnails(folder);
    size_t with_thumbnail = 0;
    for (size_t i = 0; i < names.size(); ++i) {
      if (thumbnails.Has(names[i])) ++with_thumbnail;
    }
    const std::string counts =
        Count(names.size(), "picture", "pictures") + ", " +
        Count(with_thumbnail, "with a thumbnail", "with thumbnails");
    if (searchable) {
      report.Ok(label + ": " + counts);
    } else {
      report.Warning(label + ": " + counts + ", as far as this user can tell");
    }
  }

  std::unique_ptr<char, decltype(&std::free)> root(::realpath(folder.c_str(), nullptr),
                                                   &std::free);
  if (!root) return;
  std::vector<std::pair<std::string, std::string>> leaving;
  size_t more = 0;
  FindLinksLeaving(folder, "", root.get(), leaving, more);
  const std::string thumbnails(kThumbnailFolderName);
  FindLinksLeaving(folder + "/" + thumbnails, thumbnails + "/", root.get(), leaving,
                   more);
  for (const auto& [name, target] : leaving) {
    report.Warning(label + ": the link " + name + " leads outside it, to " + target +
                   ", which is published with it");
  }
  if (more > 0) {
    report.Warning(label + ": " + Count(more, "more link leads", "more links lead") +
                   " outside it");
  }
}

// Expands the template as its page producer does, recording the tag names
// (as written, each once) instead of filling them. Nothing when the
// template cannot be used; the page fails then, as `fail` reports.
std::optional<std::vector<std::string>> CheckTemplate(
    Report& report, const std::string& label, const std::string& path,
    std::span<const std::string_view> known,
    void (Report::*fail)(std::string_view, const std::string&)) {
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
    bool known_tag = false;
    for (std::string_view tag : known) known_tag = known_tag || SameTextIgnoringCase(name, tag);
    if (!known_tag) {
      report.Warning(label + " " + path + ": <#" + name + "> is not a " + label +
                     " tag and vanishes from the page");
    }
  }
  return tags;
}

}  // namespace

bool IsSiteCheckCommand(int argc, const char* const* argv) {
  return argc == 2 && std::string_view(argv[1]) == "--check" &&
         std::getenv("GATEWAY_INTERFACE") == nullptr &&
         std::getenv("REQUEST_METHOD") == nullptr;
}

int RunSiteCheck(const std::string& executable_path, std::string& out) {
  Report report(out);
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
  for (const TextSetting& setting : kTextSettings) {
    CheckTextSetting(report, text, setting, (*module).*setting.member);
  }
  for (const NumberSetting& setting : kNumberSettings) {
    CheckNumberSetting(report, text, setting, (*module).*setting.member);
  }

  if (!module->PicFilePath.empty()) CheckPictureFolder(report, module->PicFilePath);

  const std::optional<std::vector<std::string>> list_tags =
      CheckTemplate(report, "list template", module->PageProducerList.HTMLFile,
                    kListTemplateTags, &Report::ListPageFails);
  CheckTemplate(report, "picture template", module->PageProducerPicture.HTMLFile,
                kPictureTemplateTags, &Report::PicturePageFails);

  // The list page builds page 1 of its table whenever the asked-for page
  // cannot be built, so a page 1 that fails fails every list page. Only a
  // template with the tag builds a table at all.
  bool builds_table = false;
  for (const std::string& name : list_tags.value_or(std::vector<std::string>())) {
    builds_table = builds_table || SameTextIgnoringCase(name, kFileListTag);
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
