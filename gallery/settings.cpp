#include "gallery/settings.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>

#include "gallery/Zorvane_main.h"
#include "runtime/log.h"
#include "runtime/text_rules.h"

namespace gallery {
namespace {

using Entry = std::optional<std::string_view>;

// Text keys: the value as written, nothing trimmed; no entry gives "".
template <std::string SiteSettings::*member>
void ReadText(SiteSettings& settings, Entry entry) {
  settings.*member = std::string(entry.value_or(std::string_view()));
}

template <std::string SiteSettings::*member>
std::string WrittenText(const SiteSettings& settings) {
  return settings.*member;
}

// Number keys: the number rule, `fallback` for no entry or no number.
template <int32_t SiteSettings::*member, int32_t fallback>
void ReadNumber(SiteSettings& settings, Entry entry) {
  settings.*member = ParseInteger(entry.value_or(std::string_view())).value_or(fallback);
}

template <int32_t SiteSettings::*member>
std::string WrittenNumber(const SiteSettings& settings) {
  return std::to_string(settings.*member);
}

bool IsNumber(std::string_view entry) { return ParseInteger(entry).has_value(); }

// A picture address is the PicURLPath, "/" and the name: it must start at
// the site's root and must not end in the "/" put after it.
std::vector<std::string_view> AddressFaults(std::string_view value) {
  std::vector<std::string_view> faults;
  if (value.front() != '/') {
    faults.push_back("does not start with \"/\": picture addresses run into the host name");
  }
  if (value.back() == '/') faults.push_back("ends with \"/\": picture addresses carry \"//\"");
  return faults;
}

// Albums: on only for 1 by the number rule, so "yes" and 2 leave it off.
void ReadAlbums(SiteSettings& settings, Entry entry) {
  settings.Albums = entry && ParseInteger(*entry) == 1;
}
std::string WrittenAlbums(const SiteSettings& settings) { return settings.Albums ? "1" : "0"; }
bool IsOneOrZero(std::string_view entry) {
  const std::optional<int32_t> value = ParseInteger(entry);
  return value == 0 || value == 1;
}
std::string AlbumsEffect(const SiteSettings& settings) {
  return settings.Albums ? "sub-folders are albums" : "sub-folders are not albums";
}

void ReadPicTypes(SiteSettings& settings, Entry entry) {
  settings.PicTypes = entry ? ParsePictureTypes(*entry).types : PictureTypes();
  settings.PicTypesGiven = entry.has_value();
}
std::string WrittenPicTypes(const SiteSettings& settings) {
  std::string written;
  for (const std::string& suffix : settings.PicTypes.suffixes()) {
    if (!written.empty()) written += ",";
    written += suffix;
  }
  return written;
}
bool NamesAType(std::string_view entry) { return !ParsePictureTypes(entry).fell_back; }
// Most often a dot before the suffix (".png") or a blank in place of a
// comma; each is named, as the rest of the line still counts.
std::vector<std::string> IgnoredTypes(std::string_view entry) {
  return ParsePictureTypes(entry).ignored;
}

void ReadOrder(SiteSettings& settings, Entry entry) {
  settings.Order =
      ParseListOrder(entry.value_or(std::string_view())).value_or(ListOrder::kName);
}
std::string WrittenOrder(const SiteSettings& settings) {
  return std::string(ListOrderName(settings.Order));
}
bool IsOrder(std::string_view entry) { return ParseListOrder(entry).has_value(); }

void ReadCacheSeconds(SiteSettings& settings, Entry entry) {
  settings.CacheSeconds =
      std::max(0, ParseInteger(entry.value_or(std::string_view())).value_or(0));
}
bool IsOneOrMore(std::string_view entry) { return ParseInteger(entry).value_or(0) >= 1; }
std::string CacheSecondsEffect(const SiteSettings& settings) {
  const int32_t seconds = settings.CacheSeconds;
  if (seconds < 1) return "pages carry no validators";
  return "pages carry validators and may be kept " + std::to_string(seconds) +
         (seconds == 1 ? " second" : " seconds");
}

void ReadAlbumsPage(SiteSettings& settings, Entry entry) {
  const int32_t cards = ParseInteger(entry.value_or(std::string_view())).value_or(0);
  settings.AlbumsPage = cards >= 1 ? cards : kDefaultAlbumsPage;
}
std::string AlbumsPageEffect(const SiteSettings& settings) {
  return "a list page shows at most " + std::to_string(settings.AlbumsPage) +
         (settings.AlbumsPage == 1 ? " album card" : " album cards") +
         ", the others on pages of their own";
}

// Home: "list" (any letter case) answers the script's own address with
// the list page; "picture", or no line, keeps the picture page.
void ReadHome(SiteSettings& settings, Entry entry) {
  settings.HomeIsList = entry && SameTextIgnoringCase(*entry, "list");
}
std::string WrittenHome(const SiteSettings& settings) {
  return settings.HomeIsList ? "list" : "picture";
}
bool IsHome(std::string_view entry) {
  return SameTextIgnoringCase(entry, "list") || SameTextIgnoringCase(entry, "picture");
}
std::string HomeEffect(const SiteSettings& settings) {
  return settings.HomeIsList ? "the gallery's own address shows the first list page"
                             : "the gallery's own address shows a picture page of no picture";
}

// NotFound: only the status itself, as written, switches it on.
void ReadNotFound(SiteSettings& settings, Entry entry) {
  settings.NotFoundStatus = entry == "404";
}
std::string WrittenNotFound(const SiteSettings& settings) {
  return settings.NotFoundStatus ? "404" : "200";
}
bool IsNotFoundStatus(std::string_view entry) { return entry == "404" || entry == "200"; }
std::string NotFoundEffect(const SiteSettings& settings) {
  return settings.NotFoundStatus
             ? "unknown pictures and albums answer 404 Not Found"
             : "unknown pictures and albums answer 200 OK";
}

// HidePaths: on only for 1 by the number rule, as Albums.
void ReadHidePaths(SiteSettings& settings, Entry entry) {
  settings.HidePaths = entry && ParseInteger(*entry) == 1;
}
std::string WrittenHidePaths(const SiteSettings& settings) {
  return settings.HidePaths ? "1" : "0";
}
std::string HidePathsEffect(const SiteSettings& settings) {
  return settings.HidePaths ? "error pages name files without their folders"
                            : "error pages name files with their whole paths";
}

bool AnyText(std::string_view) { return true; }
std::string TitleEffect(const SiteSettings& settings) {
  return settings.Title.empty() ? "the top album has no name"
                                : "the top album's name (<#albumname>)";
}

// Thumbnails: "make" in any letter case, nothing trimmed; any other value
// leaves the gallery reading thumbnails only, as it always did.
bool IsMake(std::string_view entry) { return SameTextIgnoringCase(entry, "make"); }
void ReadThumbnails(SiteSettings& settings, Entry entry) {
  settings.ThumbnailsMake = entry && IsMake(*entry);
}
std::string WrittenThumbnails(const SiteSettings& settings) {
  return settings.ThumbnailsMake ? "make" : "";
}
std::string ThumbnailsEffect(const SiteSettings& settings) {
  return settings.ThumbnailsMake
             ? "a missing or outdated thumbnail is shown through the thumbnail action"
             : "thumbnails are only read, never made";
}

// PreviewSize: a number of 1 or more by the number rule; anything else
// gives no preview, as before the line existed.
void ReadPreviewSize(SiteSettings& settings, Entry entry) {
  settings.PreviewSize =
      std::max(0, ParseInteger(entry.value_or(std::string_view())).value_or(0));
}
std::string WrittenPreviewSize(const SiteSettings& settings) {
  return settings.PreviewSize > 0 ? std::to_string(settings.PreviewSize) : "";
}
std::string PreviewSizeEffect(const SiteSettings& settings) {
  if (settings.PreviewSize < 1) return "no previews are made";
  return "previews fit into " + std::to_string(settings.PreviewSize) + " x " +
         std::to_string(settings.PreviewSize) + " pixels; a folder named " +
         std::string(kPreviewFolderName) + " is not an album";
}

template <int32_t SiteSettings::*member, int32_t fallback>
constexpr Setting Number(std::string_view key) {
  return {.key = key,
          .kind = SettingKind::kNumber,
          .read = ReadNumber<member, fallback>,
          .written = WrittenNumber<member>,
          .taken = IsNumber,
          .refusal = "is not a number"};
}

}  // namespace

const std::array<Setting, 19> kSettings = {{
    {.key = "PicFilePath",
     .kind = SettingKind::kPath,
     .read = ReadText<&SiteSettings::PicFilePath>,
     .written = WrittenText<&SiteSettings::PicFilePath>,
     .empty_effect = "no pictures are shown",
     .blank_effect = "which counts as part of the folder's name",
     .empty_hides_pictures = true},
    {.key = "PicURLPath",
     .kind = SettingKind::kPath,
     .read = ReadText<&SiteSettings::PicURLPath>,
     .written = WrittenText<&SiteSettings::PicURLPath>,
     .empty_effect = "picture addresses start at the web site's root",
     .blank_effect = "which goes into every picture address",
     .faults = AddressFaults},
    Number<&SiteSettings::PicsRow, 1>("PicsRow"),
    Number<&SiteSettings::ImagesPage, 0>("ImagesPage"),
    Number<&SiteSettings::SmallX, 1>("SmallX"),
    Number<&SiteSettings::SmallY, 1>("SmallY"),
    Number<&SiteSettings::MainX, 1>("MainX"),
    Number<&SiteSettings::MainY, 1>("MainY"),
    {.key = "Albums",
     .kind = SettingKind::kOption,
     .read = ReadAlbums,
     .written = WrittenAlbums,
     .taken = IsOneOrZero,
     .refusal = "is not 1 or 0",
     .effect = AlbumsEffect},
    {.key = "PicTypes",
     .kind = SettingKind::kOption,
     .read = ReadPicTypes,
     .written = WrittenPicTypes,
     .taken = NamesAType,
     .refusal = "names no type",
     .left_out = IgnoredTypes,
     .left_out_words =
         "is ignored, as only letters, digits, \"_\", \"-\" and \"+\" make a type"},
    {.key = "Order",
     .kind = SettingKind::kOption,
     .read = ReadOrder,
     .written = WrittenOrder,
     .taken = IsOrder,
     .refusal = "is not name, newest, oldest or taken"},
    // CacheSeconds=N (N of 1 or more) switches on the HTTP validators of
    // list and picture pages and says how long a cache may keep them
    // without asking again.
    {.key = "CacheSeconds",
     .kind = SettingKind::kOption,
     .read = ReadCacheSeconds,
     .written = WrittenNumber<&SiteSettings::CacheSeconds>,
     .taken = IsOneOrMore,
     .refusal = "is no number of 1 or more",
     .effect = CacheSecondsEffect},
    // AlbumsPage=N bounds the album cards of a list page, as ImagesPage
    // does its pictures; the others are on pages of their own.
    {.key = "AlbumsPage",
     .kind = SettingKind::kOption,
     .read = ReadAlbumsPage,
     .written = WrittenNumber<&SiteSettings::AlbumsPage>,
     .taken = IsOneOrMore,
     .refusal = "is no number of 1 or more",
     .effect = AlbumsPageEffect},
    // Home=list: the gallery's own address, the one an owner gives out,
    // shows the list rather than a picture page of no picture.
    {.key = "Home",
     .kind = SettingKind::kOption,
     .read = ReadHome,
     .written = WrittenHome,
     .taken = IsHome,
     .refusal = "is not list or picture",
     .effect = HomeEffect},
    // NotFound=404: a name that shows nothing says so in its status, so
    // that search engines and link checkers drop it.
    {.key = "NotFound",
     .kind = SettingKind::kOption,
     .read = ReadNotFound,
     .written = WrittenNotFound,
     .taken = IsNotFoundStatus,
     .refusal = "is not 404 or 200",
     .effect = NotFoundEffect},
    // HidePaths=1: a visitor learns nothing of where the site lies on disk.
    {.key = "HidePaths",
     .kind = SettingKind::kOption,
     .read = ReadHidePaths,
     .written = WrittenHidePaths,
     .taken = IsOneOrZero,
     .refusal = "is not 1 or 0",
     .effect = HidePathsEffect},
    // Title=: the name of the top album, which has no folder name of its
    // own to show.
    {.key = "Title",
     .kind = SettingKind::kOption,
     .read = ReadText<&SiteSettings::Title>,
     .written = WrittenText<&SiteSettings::Title>,
     .taken = AnyText,
     .effect = TitleEffect},
    // Thumbnails=make has the gallery make the thumbnails it shows, with
    // the picture program (gallery-pictures).
    {.key = "Thumbnails",
     .kind = SettingKind::kOption,
     .read = ReadThumbnails,
     .written = WrittenThumbnails,
     .taken = IsMake,
     .refusal = "is not make",
     .effect = ThumbnailsEffect},
    // PreviewSize=N: the picture fitted into N x N pixels, made and kept
    // in its folder's "previews" as thumbnails are.
    {.key = "PreviewSize",
     .kind = SettingKind::kOption,
     .read = ReadPreviewSize,
     .written = WrittenPreviewSize,
     .taken = IsOneOrMore,
     .refusal = "is no number of 1 or more",
     .effect = PreviewSizeEffect},
}};

std::string FolderOf(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? std::string()
                                         : std::string(path.substr(0, slash + 1));
}

std::string SettingsFileNameFor(std::string_view executable_path) {
  return ReplaceLastThree(executable_path, "ini");
}

void ReadSettings(std::string_view text, SiteSettings& settings) {
  for (const Setting& setting : kSettings) {
    setting.read(settings, EntryInText(text, setting.key));
  }
}

bool TwmVelmo::LoadSettings() {
  AppPath = FolderOf(executable_path_);
  const std::string settings_file = SettingsFileNameFor(executable_path_);
  const std::shared_ptr<const std::string> kept =
      reader_.Text(settings_file, [&] { return LoadText(settings_file); });
  const std::string& text = *kept;
  ReadSettings(text, *this);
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
