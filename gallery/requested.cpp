// What a request asks for, found once and kept for every tag of its page:
// the album a list page shows and what its folder holds, the picture a
// picture page shows and its place in the list, the page numbers asked
// for in the query, and the log lines that say why a page shows nothing.
// The tag handlers (gallery/tag_handlers.cpp) only ask; a template without
// a tag that needs one of these never reads it.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "gallery/Zorvane_main.h"
#include "gallery/albums.h"
#include "gallery/image_table.h"
#include "gallery/links.h"
#include "gallery/navigation.h"
#include "gallery/picture_path.h"
#include "runtime/errors.h"
#include "runtime/file_io.h"
#include "runtime/log.h"
#include "runtime/text_rules.h"

namespace gallery {

std::optional<int32_t> TwmVelmo::RequestedPage(std::string_view field_name) {
  std::string field;
  try {
    field = Request()->QueryField(field_name);
  } catch (const Exception&) {
    return std::nullopt;
  }
  return ParseInteger(field);
}

std::string TwmVelmo::CaptionPathOf(const std::string& path_info) const {
  // Suffixes of three letters were the only ones before PicTypes: a site
  // that names other types (jpeg, webp) means beach.jpeg's caption to be
  // beach.html, not beach.jhtml.
  if (PicTypesGiven) {
    const size_t dot = path_info.rfind('.');
    const size_t slash = path_info.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
      return path_info.substr(0, dot + 1) + "html";
    }
  }
  return ReplaceLastThree(path_info, "html");
}

void TwmVelmo::LogUnlistedFolder(const std::string& folder, int error) {
  if (folder.empty() || folder_logged_ || (folder_checked_ && error == 0)) return;
  folder_checked_ = true;
  folder_logged_ = LogIfUnlisted(folder, error);
}

void TwmVelmo::LogUnusablePictureFolder(const std::string& folder, int error) {
  // A visitor's wrong name is no fault; a picture folder that cannot be
  // used refuses every picture, and only the log can say why.
  if (PicFilePath.empty() || folder_logged_ || (folder_checked_ && error == 0)) return;
  folder_checked_ = true;
  if (error != 0) {
    // A read that failed says why itself: a look now may find nothing.
    LogLine("picture folder " + folder + " cannot be used: " + std::strerror(error));
    folder_logged_ = true;
    return;
  }
  // The log line comes from the folder even when the path never reached
  // it ("", "/", a folder below it): no part of the page, but a worker's
  // kept answer must hold no longer than the folder does.
  reader_.record().Watch(PicFilePath);
  if (const std::string problem = FolderProblem(PicFilePath); !problem.empty()) {
    LogLine("picture folder " + PicFilePath + " cannot be used: " + problem);
    folder_logged_ = true;
    return;
  }
  // An album that is there but cannot be used refuses its pictures as the
  // picture folder would; one that is not there is a visitor's wrong
  // address, no fault.
  const std::optional<std::string> album = Albums ? RequestedPictureAlbum() : std::nullopt;
  if (!album || album->empty()) return;
  const std::string album_folder = AlbumFolder(PicFilePath, *album);
  reader_.record().Watch(album_folder);
  struct stat info;
  const bool there = ::stat(album_folder.c_str(), &info) == 0
                         ? S_ISDIR(info.st_mode)
                         : errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG;
  if (!there) return;
  if (const std::string problem = FolderProblem(album_folder); !problem.empty()) {
    LogLine("picture folder " + album_folder + " cannot be used: " + problem);
    folder_logged_ = true;
  }
}

const TwmVelmo::ShownAlbum& TwmVelmo::RequestedAlbum() {
  if (!album_) {
    album_.emplace(ShownAlbum{});
    if (!Albums) {
      // An empty PicFilePath names no folder (it would read "/"): the top
      // then shows no pictures.
      album_->folder = PicFilePath;
      album_->found = true;
      return *album_;
    }
    // Only the list producer asks, and with albums it answers exactly the
    // paths ListPageAlbum reads, and the gallery's own address.
    const std::string path_info = Request()->PathInfo();
    const std::optional<std::string> path =
        IsHome(path_info) ? std::string() : ListPageAlbum(path_info, PreviewSize > 0);
    if (!path) return *album_;
    if (path->empty()) {
      album_->folder = PicFilePath;
      album_->found = true;
      return *album_;
    }
    if (PicFilePath.empty()) return *album_;
    std::string folder = AlbumFolder(PicFilePath, *path);
    reader_.record().NoteWithParents(PicFilePath, folder);
    if (reader_.IsFolder(folder)) {
      album_->path = *path;
      album_->folder = std::move(folder);
      album_->found = true;
    }
  }
  return *album_;
}

bool TwmVelmo::IsHome(std::string_view path_info) const {
  return HomeIsList && (path_info.empty() || path_info == "/");
}

bool TwmVelmo::FoundNothing(const TWebActionItem& action) {
  if (!NotFoundStatus) return false;
  if (action.Producer == &PageProducerList) return !RequestedAlbum().found;
  if (action.Producer == &PageProducerPicture) return !PictureShown(Request()->PathInfo());
  return false;
}

std::optional<std::string> TwmVelmo::RequestedPictureAlbum() {
  std::optional<AlbumPicture> picture = PictureInAlbum(Request()->PathInfo(), PreviewSize > 0);
  if (!picture || (!Albums && !picture->album.empty())) return std::nullopt;
  return std::move(picture->album);
}

FolderContents& TwmVelmo::ListedIn(const std::string& folder) {
  std::shared_ptr<FolderContents>& listed = listed_[folder];
  if (listed == nullptr) {
    if (folder.empty()) {
      listed = std::make_shared<FolderContents>();
    } else {
      listed = reader_.Folder(folder, Rules());
    }
    // The thumbnails shown with the folder's pictures come from here.
    reader_.record().Note(folder + "/" + std::string(kThumbnailFolderName));
  }
  return *listed;
}

std::optional<std::string> TwmVelmo::PictureShown(const std::string& path_info) {
  return reader_.FileInside(PicFilePath, path_info);
}

PictureList& TwmVelmo::ListedPictures() {
  const std::string& folder = RequestedAlbum().folder;
  FolderContents& listed = ListedIn(folder);
  if (listed.pictures.empty() || listed.error != 0) LogUnlistedFolder(folder, listed.error);
  return listed.pictures;
}

const std::optional<PicturePlace>& TwmVelmo::RequestedPicturePlace() {
  if (!place_) {
    place_.emplace();
    const std::optional<AlbumPicture> picture =
        PictureInAlbum(Request()->PathInfo(), PreviewSize > 0);
    std::string folder;
    int error = 0;
    if (picture && !PicFilePath.empty() && (Albums || picture->album.empty())) {
      folder = AlbumFolder(PicFilePath, picture->album);
      const FolderContents& listed = ListedIn(folder);
      error = listed.error;
      *place_ = FindPicturePlace(listed.pictures, picture->name);
    }
    if (!*place_ || error != 0) LogUnusablePictureFolder(folder, error);
  }
  return *place_;
}

std::optional<TwmVelmo::ListPageShown> TwmVelmo::RequestedListPage() {
  const std::optional<ShownPage> shown =
      ShowPage(static_cast<int64_t>(ListedPictures().size()), ImagesPage,
               RequestedPage());
  if (!shown) return std::nullopt;
  return ListPageShown{*shown,
                       SiteLinks::ForRequest(*Request(), PicURLPath, RequestedAlbum().path,
                                             AddressForm::kStandard)};
}

}  // namespace gallery
