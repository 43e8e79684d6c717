// The thumbnail and preview actions (SCRIPT_NAME "/thumbnail/" PATH and
// its kin, gallery/made_pictures.h): which picture a request names, and
// whether it may be answered at all. A visitor chooses PATH, so the
// action takes only a picture the list would list, by the list's own
// rules (gallery/albums.h, gallery/list_rules.h), and what it reads of
// the made picture it reads without following a link. Making the picture
// and answering it are app/made_picture_answer.cpp's.
#ifndef GALLERY_GALLERY_MADE_PICTURE_ACTION_H_
#define GALLERY_GALLERY_MADE_PICTURE_ACTION_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "gallery/made_pictures.h"
#include "gallery/settings.h"

namespace gallery {

// True when the site answers `kind`'s action: Thumbnails=make, and for a
// preview a PreviewSize too. Otherwise its addresses are answered as they
// were before the action existed (a picture page of no picture).
bool AnswersMadeAction(MadeKind kind, const SiteSettings& settings) noexcept;

// The kind whose action PATH_INFO starts with (MadeActionPrefix, letters
// in any case, as the action table matches), or nothing.
std::optional<MadeKind> MadeKindOfPath(std::string_view path_info) noexcept;

// A picture a made-picture request names.
struct MadeRequest {
  MadeKind kind = MadeKind::kThumbnail;
  std::string album;  // its album's path, "" for the top
  std::string name;   // its own name
  std::string path;   // album "/" name, from the picture folder
  MadeBox box;
};

// The picture `path_info` (MadeActionPrefix(kind) followed by the album
// path and the name) names, when the list would list a picture of that
// name: the path as the gallery's own links write it (PictureInAlbum: no
// ".", ".." or empty segment, every album segment an album name, so never
// inside "thumbnails", "previews" or a hidden folder), an album only with
// Albums=1, a name of one of the PicTypes, a PicFilePath set, and the
// action answered (AnswersMadeAction). Purely textual: whether the file
// is there is for PictureStateOf to say.
std::optional<MadeRequest> MadeRequestOf(MadeKind kind, std::string_view path_info,
                                         const SiteSettings& settings);

// What the made picture's validators and freshness are made from: the
// picture's size and modification time, followed through a link as the
// list follows it.
struct PictureState {
  int64_t size = 0;
  int64_t modified_ns = 0;
};

// The state of the picture `request` names inside `root`, or nothing when
// no regular file is there (a folder, a device, a broken link, nothing).
std::optional<PictureState> PictureStateOf(const std::string& root, const MadeRequest& request);

// The entity tag of the made picture: from the kind, the box and the
// picture's state, so that a changed picture or box gives another tag, and
// every node of a site gives the same picture the same tag. Quoted.
std::string MadeEntityTag(const MadeRequest& request, const PictureState& picture);

// The made picture kept beside the picture (its store folder, under the
// picture's name), when one is there that is a non-empty regular file
// reached as it is kept (OpenStoreFolder: the album's folder as the list
// reaches it, then the store's folders and the file with O_NOFOLLOW) and
// not older than the picture: its bytes.
// Nothing otherwise, or when it cannot be read whole.
std::optional<std::string> KeptMadePicture(const std::string& root, const MadeRequest& request,
                                           const PictureState& picture);

}  // namespace gallery

#endif  // GALLERY_GALLERY_MADE_PICTURE_ACTION_H_
