// Where a made thumbnail or preview is kept: a folder beside its picture
// (gallery/made_pictures.h names them), in the album's folder as the list
// reaches it, and written only by renaming a file made afresh into it. An
// album may be the owner's link to a folder elsewhere, which the list
// shows as any other album: its made pictures are kept in that folder,
// where the list looks for them. Whoever may write into the picture folder
// (an uploader, a sync tool) must not be able to have the gallery, or the
// owner running `--make-thumbnails` as root, write anywhere else: no store
// folder on the way is ever a symbolic link, no made file is written
// through one, and no file is ever opened for writing that was not made
// new by this call. (Whoever can put a link in the picture folder has
// published the folder it leads to already, `--check` says so; all the
// gallery writes there is a store folder of that folder's own pictures.)
#ifndef GALLERY_GALLERY_PICTURE_STORE_H_
#define GALLERY_GALLERY_PICTURE_STORE_H_

#include <string>
#include <string_view>

#include "runtime/file_io.h"

namespace gallery {

// True when `path` is a relative path of one or more names separated by
// single "/": none empty, "." or "..", no "/" at either end, no NUL.
bool IsPlainRelativePath(std::string_view path) noexcept;

// Opens, for writing into, the folder `album` + "/" + `store` of the
// picture folder `root` (`album` empty for the picture folder itself;
// both by IsPlainRelativePath). `root` + "/" + `album` is the album's
// folder as the list reads it, links and all (an album path is made of
// album names only: the caller's to see to); from there every name of
// `store` is opened with O_NOFOLLOW and O_DIRECTORY, so that a store
// folder that is a link fails instead of being followed. With
// `make_store` each folder of `store` ("thumbnails" and "2x" of
// "thumbnails/2x") is made when missing (mode 0755 less the umask; a link
// in its place is left and fails). On a failure the descriptor is invalid
// and `reason` says why, for the log: the album or name that failed and
// the system's text ("thumbnails: Permission denied"), or that the name is
// a symbolic link.
FileDescriptor OpenStoreFolder(const std::string& root, std::string_view album,
                               std::string_view store, bool make_store,
                               std::string& reason);

// Puts `bytes` into the folder `folder` (from OpenStoreFolder) under `name`
// (one name, by IsPlainRelativePath), whole or not at all: written into a
// temporary file that this call makes with O_EXCL and O_NOFOLLOW (a name
// starting with "." that no picture or reader takes for its own), then
// renamed over `name`, which replaces a link of that name rather than
// writing through it. No fsync: a made picture lost in a crash is made
// again. A reader never sees a half-written file. With `modified`, the
// file's modification time is set to it before the rename. Returns false
// with `reason` (the system's text) when it could not, leaving no
// temporary file behind.
bool StoreFile(int folder, std::string_view name, std::string_view bytes,
               std::string& reason, const timespec* modified = nullptr);

}  // namespace gallery

#endif  // GALLERY_GALLERY_PICTURE_STORE_H_
