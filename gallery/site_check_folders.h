// The picture folder as `gallery.cgi --check` reports it: whether this
// user (the web server's, when the owner runs the check as that user) can
// list and search it, what it holds, and through every album that Albums=1
// reaches each folder, picture and thumbnail this user cannot read and each
// link that leads outside; last, the address at which one picture must
// open, for the owner to try through the web server.
#ifndef GALLERY_GALLERY_SITE_CHECK_FOLDERS_H_
#define GALLERY_GALLERY_SITE_CHECK_FOLDERS_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "gallery/list_rules.h"
#include "gallery/site_check_report.h"

namespace gallery {

// What the walk found, for the checks of the templates.
struct PictureFolderFound {
  size_t albums = 0;    // albums of the picture folder itself
  size_t pictures = 0;  // pictures in it and in every album walked
};

// Checks the picture folder `folder` (PicFilePath, not empty) by `rules`
// and appends the findings to `report`. A finding that keeps pictures from
// being shown (the folder missing or unusable, an album that cannot be
// listed or searched, a picture or thumbnail that cannot be read, an album
// whose picture pages no address reaches) is a CheckReport::Hidden line;
// one that leaves them shown (no pictures, a thumbnails folder that cannot
// be searched, a link leading outside) a warning. Of each kind the first
// ten are listed and the others counted. Albums are walked as the list
// pages reach them, each folder once, never through a link leading
// outside, down to 64 levels. Ends with a "try:" line: the address, made
// from `picture_url_path` (PicURLPath), at which the first picture this
// user can read must open through the web server. `actions` names the
// actions the site answers at /NAME/ after the program's address (the
// made pictures' with Thumbnails=make): a top album of such a name, in any
// letter case, has picture pages that nothing reaches, as with the album
// list pages' /list/ and /page/.
PictureFolderFound CheckPictureFolder(CheckReport& report, const std::string& folder,
                                      const ListRules& rules,
                                      std::string_view picture_url_path,
                                      const std::vector<std::string_view>& actions = {});

}  // namespace gallery

#endif  // GALLERY_GALLERY_SITE_CHECK_FOLDERS_H_
