/*
 * Decides which file names count as pictures, which names can be albums, and how the settings for
 * picture types and list order are read. Suffixes are folded to lower case when a setting is
 * parsed, and PictureTypes::Matches relies on this by folding only the file name. Text that cannot
 * be used is reported in the result and does not stop the parsing.
 */
#include "gallery/list_rules.h"

#include <algorithm>

#include "runtime/ascii.h"
#include "runtime/text_rules.h"

namespace gallery {
namespace {

// A dot is not among these bytes, so ".jpg" or "tar.gz" as an item is refused whole.
bool IsSuffixByte(char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '+';
}

bool IsItemEdge(char c) noexcept { return c == ' ' || c == '\t' || c == '\r'; }

std::string Folded(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // The cast keeps bytes above 127 from turning negative where char is signed.
  for (char c : text) out += static_cast<char>(FoldAscii(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

// Suffixes are written in lower case and without the dot, as Matches expects.
PictureTypes::PictureTypes() : suffixes_{"jpg", "gif"} {}

bool PictureTypes::Matches(std::string_view name) const noexcept {
  for (const std::string& suffix : suffixes_) {
    // The name must be longer than the suffix, or the subtraction below would wrap around. For
    // "a.jpg" and "jpg" the dot is expected at 5 - 3 - 1 = 1.
    if (name.size() <= suffix.size()) continue;
    const size_t dot = name.size() - suffix.size() - 1;
    if (name[dot] != '.') continue;
    bool same = true;
    for (size_t i = 0; i < suffix.size() && same; ++i) {
      same = FoldAscii(static_cast<unsigned char>(name[dot + 1 + i])) ==
             static_cast<unsigned char>(suffix[i]);
    }
    if (same) return true;
  }
  return false;
}

PictureTypesSetting ParsePictureTypes(std::string_view value) {
  PictureTypesSetting setting;
  std::vector<std::string> suffixes;
  ItemReader items(value, ',');
  while (std::optional<std::string_view> next = items.Next()) {
    std::string_view item = *next;
    while (!item.empty() && IsItemEdge(item.front())) item.remove_prefix(1);
    while (!item.empty() && IsItemEdge(item.back())) item.remove_suffix(1);
    if (item.empty()) continue;
    if (!std::all_of(item.begin(), item.end(), IsSuffixByte)) {
      // Keeps the item trimmed but with its letters as written, so that it can be shown to the
      // owner.
      setting.ignored.emplace_back(item);
      continue;
    }
    std::string suffix = Folded(item);
    // Compared after folding, so "JPG, jpg" gives one suffix, in the place of the first.
    if (std::find(suffixes.begin(), suffixes.end(), suffix) == suffixes.end()) {
      suffixes.push_back(std::move(suffix));
    }
  }
  // An empty value ends here too, as does one whose items were all refused; setting.types then
  // stays as it was constructed.
  if (suffixes.empty()) {
    setting.fell_back = true;
  } else {
    setting.types = PictureTypes(std::move(suffixes));
  }
  return setting;
}

std::optional<ListOrder> ParseListOrder(std::string_view value) noexcept {
  // The names come from ListOrderName, so reading and writing cannot disagree. A new order must be
  // added to this list as well as to the switch there.
  for (ListOrder order : {ListOrder::kName, ListOrder::kNewest, ListOrder::kOldest,
                          ListOrder::kTaken}) {
    if (SameTextIgnoringCase(value, ListOrderName(order))) return order;
  }
  return std::nullopt;
}

std::string_view ListOrderName(ListOrder order) noexcept {
  switch (order) {
    case ListOrder::kNewest:
      return "newest";
    case ListOrder::kOldest:
      return "oldest";
    case ListOrder::kTaken:
      return "taken";
    case ListOrder::kName:
      break;
  }
  return "name";
}

// The leading dot rules out "." and ".." along with hidden folders. The reserved names are
// compared with case, and the preview folder's name is reserved only while `previews` is set.
bool IsAlbumName(std::string_view name, bool previews) noexcept {
  return !name.empty() && name.front() != '.' && name != kThumbnailFolderName &&
         !(previews && name == kPreviewFolderName);
}

}  // namespace gallery
