// The site owner's rules for what a folder's list holds and in which order:
// which name suffixes are pictures (PicTypes=), whether sub-folders are
// albums (Albums=1), and the order of the list (Order=). Each rule's
// default is the gallery's behaviour before the rule existed, so a settings
// file without these lines lists exactly what it always did.
#ifndef GALLERY_GALLERY_LIST_RULES_H_
#define GALLERY_GALLERY_LIST_RULES_H_

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace gallery {

// The suffixes (without the dot) that make a name a picture.
class PictureTypes {
 public:
  // jpg and gif, the gallery's picture types before the list was settable.
  PictureTypes();
  // The given suffixes, which must be in lower case and not empty.
  explicit PictureTypes(std::vector<std::string> suffixes)
      : suffixes_(std::move(suffixes)) {}

  // True when `name` ends in "." and one of the suffixes, ASCII letter case
  // ignored ("c.JPG" and ".gif" count for jpg and gif; "x.jpeg" does not).
  bool Matches(std::string_view name) const noexcept;

  // The suffixes in lower case, in the order given, without repeats.
  const std::vector<std::string>& suffixes() const noexcept { return suffixes_; }

 private:
  std::vector<std::string> suffixes_;
};

// A PicTypes value read: the value split at ",", each item with spaces,
// tabs and carriage returns at its ends removed, empty items skipped. An
// item counts when it holds only ASCII letters, digits, "_", "-" and "+";
// the others are kept in `ignored`, as written, for the site check. A
// value with no item that counts gives the default types, and `fell_back`.
struct PictureTypesSetting {
  PictureTypes types;
  std::vector<std::string> ignored;
  bool fell_back = false;
};
PictureTypesSetting ParsePictureTypes(std::string_view value);

// The order of a folder's list.
enum class ListOrder {
  kName,    // PictureNameLess order, the gallery's order before Order=
  kNewest,  // modification time, newest first, equal times in name order
  kOldest,  // modification time, oldest first, equal times in name order
  // The date each picture was taken, newest first, as the picture program
  // recorded it in the folder's index (gallery/taken_index.h), else its
  // modification time; equal times in name order. Albums by their time.
  kTaken,
};

// "name", "newest", "oldest" or "taken", ASCII letter case ignored; nullopt for any
// other text, which the settings loader reads as name order.
std::optional<ListOrder> ParseListOrder(std::string_view value) noexcept;

// The word ParseListOrder reads for `order`.
std::string_view ListOrderName(ListOrder order) noexcept;

// What the folder reader needs to know of the settings.
struct ListRules {
  PictureTypes types;
  // Sub-folders are albums and never pictures; without it a folder named
  // like a picture is listed as one, as the gallery always did.
  bool albums = false;
  ListOrder order = ListOrder::kName;
  // PreviewSize is set: the folder of made previews (kPreviewFolderName)
  // is never an album, so that they never show as one.
  bool previews = false;
};

// The folder of a picture folder (or album) that holds its thumbnails,
// each under its picture's name: on disk and, since the web server serves
// the picture folder as it is, in the URL alike. It is never an album.
inline constexpr std::string_view kThumbnailFolderName = "thumbnails";

// The folder of a picture folder (or album) that holds the previews the
// gallery makes with PreviewSize (gallery/made_pictures.h), each under its
// picture's name. Without PreviewSize it is a folder like any other.
inline constexpr std::string_view kPreviewFolderName = "previews";

// The names a sub-folder may have to be an album: not kThumbnailFolderName
// (the folder of its parent's thumbnails), not hidden (starting with ".")
// and, with `previews` (ListRules::previews), not kPreviewFolderName.
bool IsAlbumName(std::string_view name, bool previews = false) noexcept;

}  // namespace gallery

#endif  // GALLERY_GALLERY_LIST_RULES_H_
