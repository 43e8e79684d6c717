// The settings file: where it lives, given the executable's path, and its
// keys. kSettings names each key once, with its parse rule, its default
// and the words `gallery.cgi --check` explains it with; the loader,
// `--check` and `--read-settings` (which a script asks) all
// walk it, so that a key is added in one place. How a file becomes lines
// and entries, and which texts are numbers, is runtime/text_rules.h.
#ifndef GALLERY_GALLERY_SETTINGS_H_
#define GALLERY_GALLERY_SETTINGS_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gallery/list_rules.h"

namespace gallery {

// The path up to and including its last "/"; empty when there is none.
std::string FolderOf(std::string_view path);

// All characters of the path but the last three, then "ini": gallery.cgi
// gives gallery.ini, gallery.pl gives galleryini.
std::string SettingsFileNameFor(std::string_view executable_path);

// The album cards a list page shows without an AlbumsPage line. Each card
// reads its album's folder for the cover: 200 cards cost about what a
// list page of a folder of 20,000 pictures costs (BENCHMARKS.md, "Many
// albums"), and make some 75 KB of markup. An album of more albums than
// that (more than one for each day of half a year) gets its cards paged;
// one of no more keeps the page it always had.
inline constexpr int32_t kDefaultAlbumsPage = 200;

// The values of the keys, named after them. Until ReadSettings sets them,
// texts are empty and numbers 0.
struct SiteSettings {
  std::string PicFilePath;
  std::string PicURLPath;
  int32_t PicsRow = 0;
  int32_t ImagesPage = 0;
  int32_t SmallX = 0;
  int32_t SmallY = 0;
  int32_t MainX = 0;
  int32_t MainY = 0;
  // The list settings; absent, each keeps the list the gallery always
  // showed. Albums=1 (by the number rule) makes sub-folders albums,
  // PicTypes= says which suffixes are pictures, Order= orders the list.
  bool Albums = false;
  PictureTypes PicTypes;
  bool PicTypesGiven = false;  // the settings file has a PicTypes line
  ListOrder Order = ListOrder::kName;
  // CacheSeconds=N: the pages carry HTTP validators and may be kept N
  // seconds; 0 (absent, below 1 or no number) for none.
  int32_t CacheSeconds = 0;
  // AlbumsPage=N: the most album cards (<#albums>) a list page shows, the
  // others on pages of their own; kDefaultAlbumsPage when absent, below 1
  // or no number.
  int32_t AlbumsPage = 0;
  // Home=list: the script's own address (no PATH_INFO, or "/") answers
  // the first list page, as "/list" does; without it, the picture page of
  // no picture, as it always did.
  bool HomeIsList = false;
  // NotFound=404: a picture page of a name the gallery does not show, and
  // a list page of an album that is not there, answer "404 Not Found"
  // (the same page); without it, 200 as always.
  bool NotFoundStatus = false;
  // HidePaths=1: error pages name a file without its folders (the log
  // keeps the whole path); without it they show the whole path.
  bool HidePaths = false;
  // Title=: the top album's name, for <#albumname>; empty when absent.
  std::string Title;
  // Thumbnails=make: a picture whose thumbnail is missing or older than
  // the picture is shown through the thumbnail action, which makes it;
  // absent (or any other value), thumbnails are only ever read.
  bool ThumbnailsMake = false;
  // PreviewSize=N: the picture page may show the picture fitted into N x N
  // (MadeKind::kPreview); 0 (absent, below 1 or no number) for none.
  int32_t PreviewSize = 0;

  ListRules Rules() const { return {PicTypes, Albums, Order, PreviewSize > 0}; }
};

// How `--check` reports a key.
enum class SettingKind {
  // A folder or an address: always reported, empty or with a blank at
  // either end pointed out.
  kPath,
  // Always reported, as the value read or as the default and why.
  kNumber,
  // Reported only when the file has its line or a line meant as one: the
  // keys that came later, so that without them the report is what it was
  // before they existed.
  kOption,
};

// One key of the settings file. The functions are never null unless said.
struct Setting {
  std::string_view key;
  SettingKind kind;
  // Sets the key's value from its entry (nullopt when the file has none):
  // the parse rule and the default in one.
  void (*read)(SiteSettings& settings, std::optional<std::string_view> entry);
  // The value read, as an entry would write it ("jpg,gif", "1"): how
  // `--check` and `--read-settings` show it.
  std::string (*written)(const SiteSettings& settings);

  // For kNumber and kOption: true when an entry's value is read as
  // written; otherwise the value is the default, and `--check` gives the
  // entry, quoted, then `refusal` ("is not a number").
  bool (*taken)(std::string_view entry) = nullptr;
  std::string_view refusal = {};
  // What the value read does to the pages, which `--check` tells after
  // the value; null for nothing to tell.
  std::string (*effect)(const SiteSettings& settings) = nullptr;
  // Items of an entry that are left out while the rest counts, each of
  // which `--check` quotes, then `left_out_words`; null when nothing is.
  std::vector<std::string> (*left_out)(std::string_view entry) = nullptr;
  std::string_view left_out_words = {};

  // For kPath: what an empty value does, and what a blank at either end
  // does ("which counts as part of the folder's name").
  std::string_view empty_effect = {};
  std::string_view blank_effect = {};
  // For kPath: an empty value keeps every picture from being shown, which
  // fails the check rather than warns.
  bool empty_hides_pictures = false;
  // For kPath: what else is wrong with a value that is not empty, each
  // fault in words `--check` puts after the value; null for nothing.
  std::vector<std::string_view> (*faults)(std::string_view value) = nullptr;
};

// Every key, in the order `--check` and `--read-settings` report them.
extern const std::array<Setting, 19> kSettings;

// Sets every value of `settings` from the settings file's `text` by the
// line and entry rules and each key's own rule: a key without an entry
// gets its default (1 for numbers, but 0 for ImagesPage; no albums, jpg
// and gif, name order, no CacheSeconds, kDefaultAlbumsPage album cards,
// the picture page at the gallery's own address, 200 for unknown names,
// whole paths on error pages, no title, no thumbnails made, no previews).
void ReadSettings(std::string_view text, SiteSettings& settings);

}  // namespace gallery

#endif  // GALLERY_GALLERY_SETTINGS_H_
