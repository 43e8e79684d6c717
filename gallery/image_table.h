// The list page's body: the page bar and the rows of thumbnail cells of one
// page of a picture folder.
#ifndef GALLERY_GALLERY_IMAGE_TABLE_H_
#define GALLERY_GALLERY_IMAGE_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ctime>

#include "gallery/links.h"
#include "gallery/list_rules.h"
#include "gallery/made_pictures.h"
#include "gallery/picture_folder.h"
#include "gallery/site_reader.h"

namespace gallery {

// The settings that shape the table, as the settings file gives them (no
// value is checked or clamped here; odd values keep their old effects).
struct ImageTableLayout {
  int32_t images_page = 0;  // pictures per page (ImagesPage)
  int32_t pics_row = 0;     // cells per row (PicsRow)
  int32_t small_x = 0;      // thumbnail width (SmallX)
  int32_t small_y = 0;      // thumbnail height (SmallY)
  bool make_thumbnails = false;  // Thumbnails=make
};

// Tells whether a picture of `picture_folder` has a thumbnail: a regular
// file, or a link to one, of the picture's name in its "thumbnails" folder.
// A folder of that name is no thumbnail, so the picture itself is shown
// instead. A thumbnails folder that cannot be searched hides every
// thumbnail; the first lookup that meets it writes a line to the error log,
// once a page (SiteReader::LogOnce), naming the picture folder when that is
// what cannot be searched.
// Builds the paths in one buffer, as only the name part changes from
// picture to picture.
class ThumbnailFinder {
 public:
  // Where `reader` holds the thumbnails folder's names (a worker keeps
  // them, listed once while the folder is unchanged), a name found there
  // needs no lookup; any other is looked up, since a file system may find
  // a name in another letter case or Unicode form, and a lookup that finds
  // it is recorded in `reader`'s record (not counted by the validators).
  //
  // With `make` (Thumbnails=make), Source also tells a thumbnail older
  // than its picture, to be made again.
  ThumbnailFinder(SiteReader& reader, const std::string& picture_folder, bool make = false);
  bool Has(std::string_view name);

  // What a cell shows for the picture `name`: its thumbnail when Has, else
  // the picture; with `make`, the thumbnail only when it is a regular file
  // (or a link to one), not empty and no older than the picture (by
  // modification time), else the thumbnail action. A page that shows the
  // action is marked unkeepable in the record: it changes once the
  // thumbnail is made. With `make` the picture's state goes into the
  // record, looked at once for both thumbnails of its cell (Source, then
  // Kept2x): the thumbnails go stale when it is rewritten in place, which
  // no folder's state tells.
  ThumbnailSource Source(std::string_view name);

  // With `make`, whether the cell's srcset shows the 2x thumbnail's file
  // (true) or its action (false), by the rule of Source; nothing without
  // `make`, whose cells have no srcset. The 2x folder goes into the record
  // once, as the thumbnails folder does for the thumbnails.
  std::optional<bool> Kept2x(std::string_view name);

 private:
  // Whether `store`/`name` beside the pictures is a made picture no older
  // than the picture `name`.
  bool IsFreshMade(std::string_view store, std::string_view name);
  // The modification time of the picture `name` (nothing when it is not
  // there), recorded; the last picture's is kept, as a cell asks twice.
  std::optional<int64_t> PictureModifiedNs(std::string_view name);

  std::string picture_folder_;
  bool make_;
  std::string path_;
  size_t prefix_size_;
  std::string made_path_;  // picture_folder_ "/", then a made picture's path
  std::string picture_name_;
  std::optional<int64_t> picture_modified_ns_;
  bool noted_2x_folder_ = false;
  SiteReader& reader_;
  bool logged_ = false;
  std::shared_ptr<const std::vector<std::string>> names_;  // sorted
};

// True when the picture `name` of `picture_folder` has the picture of
// `kind` the gallery makes of it kept in the kind's store folder
// (kMadeKinds), under its name: a regular file, or a link to one, not
// empty and no older than the picture by modification time. The page then
// shows that file, which is recorded in `reader`'s record; otherwise it
// shows the kind's action, and is marked unkeepable: it changes once the
// picture is made.
bool HasFreshMadePicture(SiteReader& reader, const std::string& picture_folder,
                         std::string_view name, MadeKind kind);

// The table for `page` of the pictures in `folder` (see ReadFolder; `rules`
// say what they are and their order),
// each with its thumbnail where `picture_folder` has one in its
// "thumbnails" folder (the list page passes the picture folder for both):
// the page bar ("<p>Page: " and an entry per page, the current one without
// a link), then the page's cells, PicsRow to a "<tr>" row. A page past the
// last shows the last. "<tr><td>No images found</td></tr>" when the folder
// holds no picture, or when `folder` is empty: no folder is set then.
// Throws EDivByZero when images_page is 0 and there are pictures, and
// EStringListError for a page below 1 (with images_page of 1 or more);
// nothing is returned then. A folder with no picture that cannot be listed
// writes a line to the error log (LogIfUnlisted).
std::string BuildImageTable(SiteReader& reader, const std::string& folder,
                            const std::string& picture_folder, int32_t page,
                            const ImageTableLayout& layout,
                            const SiteLinks& links,
                            const ListRules& rules = ListRules());

// The same table for the pictures `names` of `folder`, already read (put in
// order here, as far as the page needs), and nothing logged: the caller
// says why a folder shows no picture.
std::string BuildImageTable(SiteReader& reader, PictureList& names, const std::string& folder,
                            const std::string& picture_folder, int32_t page,
                            const ImageTableLayout& layout, const SiteLinks& links);

// Writes "picture folder FOLDER cannot be listed: REASON" to the error log
// when `folder` (which shows no picture) cannot be listed: the page says
// only that there is none. REASON is `error`'s (FolderContents::error of
// the read) when set, else what a look at the folder now finds; true when
// the line was written.
bool LogIfUnlisted(const std::string& folder, int error = 0);

}  // namespace gallery

#endif  // GALLERY_GALLERY_IMAGE_TABLE_H_
