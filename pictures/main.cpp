// gallery-pictures: makes one thumbnail or preview of a picture.
//
//   gallery-pictures PICTURE_FOLDER PATH STORE WIDTH HEIGHT
//
// reads the picture PICTURE_FOLDER/PATH (PATH a plain relative path, its
// album included), fits it into WIDTH × HEIGHT (never enlarged, upright by
// its EXIF orientation), writes the result to standard output and keeps it
// as STORE/NAME beside the picture (STORE a folder name such as
// "thumbnails", made when missing) when that folder can be written,
// through gallery/picture_store.h. gallery.cgi runs it for its thumbnail
// and preview actions, so that the hundred shared libraries libvips loads
// are loaded by this program alone and gallery.cgi stays a static program
// that starts at once. The exit status and the one line on standard error
// are gallery/made_pictures.h's MadeStatus.
//
//   gallery-pictures --many PICTURE_FOLDER
//
// makes many pictures in one run, for `gallery.cgi --make-thumbnails`
// (pictures/many_pictures.h).
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>

#include "gallery/list_rules.h"
#include "gallery/made_pictures.h"
#include "gallery/picture_store.h"
#include "pictures/fit_picture.h"
#include "pictures/taken_date.h"
#include "pictures/many_pictures.h"
#include "runtime/file_io.h"

namespace {

using gallery::MadeStatus;

// The largest box side taken: far beyond any screen, and small enough
// that twice it fits in an int.
constexpr int kLargestSide = 100'000;

bool ReadSide(std::string_view text, int& side) {
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, side);
  return error == std::errc() && stop == end && side >= 1 && side <= kLargestSide;
}

int Fail(MadeStatus status, std::string_view what) {
  std::string line(what);
  line += '\n';
  (void)!::write(STDERR_FILENO, line.data(), line.size());
  return status;
}

// With a thumbnail kept, its picture's date taken goes into the folder's
// index, which Order=taken lists by; `picture` is the picture's state from
// before it was read, so that the entry never stands for a picture changed
// while it was read. Previews (another store) record nothing: the list
// reads the index of the thumbnails folder alone.
void RecordTakenWithThumbnail(std::string_view store, int folder, std::string_view name,
                              const struct stat& picture, const gallery::FitResult& fitted,
                              std::string_view kept_in) {
  if (store != gallery::kThumbnailFolderName) return;
  std::string reason;
  if (!gallery::RecordPictureTaken(folder, name, picture, fitted.taken_s, reason)) {
    Fail(gallery::kMade, "date taken not recorded in " + std::string(kept_in) + ": " + reason);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (gallery::IsManyPicturesCommand(argc, argv)) {
    return gallery::RunManyPictures(argv[0], argv[2]);
  }
  int width = 0;
  int height = 0;
  if (argc != 6 || !gallery::IsPlainRelativePath(argv[2]) ||
      !gallery::IsPlainRelativePath(argv[3]) || !ReadSide(argv[4], width) ||
      !ReadSide(argv[5], height)) {
    return Fail(gallery::kMadeUsage,
                "usage: gallery-pictures PICTURE_FOLDER PATH STORE WIDTH HEIGHT");
  }
  const std::string root = argv[1];
  const std::string_view path = argv[2];
  const std::string_view store = argv[3];
  const size_t slash = path.rfind('/');
  const std::string_view album = slash == std::string_view::npos ? "" : path.substr(0, slash);
  const std::string_view name = path.substr(slash + 1);

  std::string reason;
  if (!gallery::StartPictureLibrary(argv[0], reason)) {
    return Fail(gallery::kNoPictureLibrary, "cannot start libvips: " + reason);
  }
  const gallery::FileDescriptor picture =
      gallery::OpenRegularFile(root + "/" + std::string(path), &reason);
  if (!picture.valid()) {
    return Fail(gallery::kPictureUnreadable, std::string(path) + ": " + reason);
  }
  struct stat picture_state = {};
  (void)::fstat(picture.get(), &picture_state);
  const gallery::FitResult fitted =
      gallery::FitPicture(picture.get(), width, height,
                          gallery::MadeFormatFor(name).writer,
                          {gallery::kMostDecodedPixels, gallery::kMostDecodedBytes});
  if (fitted.outcome == gallery::FitOutcome::kTooManyPixels) {
    return Fail(gallery::kTooManyPixels, std::string(path) + ": " + fitted.reason);
  }
  if (fitted.outcome != gallery::FitOutcome::kMade) {
    return Fail(gallery::kPictureUnreadable, std::string(path) + ": " + fitted.reason);
  }

  // Kept first, answered after: the answer is the same either way, and a
  // reader that gave up early must not leave the picture unkept.
  std::string kept_in(album);
  if (!kept_in.empty()) kept_in += '/';
  kept_in.append(store);
  const gallery::FileDescriptor folder =
      gallery::OpenStoreFolder(root, album, store, /*make_store=*/true, reason);
  // The made picture carries its picture's time as it was when read, not
  // the time it was made: a picture replaced while it was being made is
  // then newer than what was made from it, which is made again.
  if (!folder.valid() ||
      !gallery::StoreFile(folder.get(), name, fitted.bytes, reason, &picture_state.st_mtim)) {
    Fail(gallery::kMade, "not kept in " + kept_in + ": " + reason);
  } else {
    RecordTakenWithThumbnail(store, folder.get(), name, picture_state, fitted, kept_in);
  }
  // A reader that went away has what it asked for kept all the same.
  (void)gallery::WriteAll(STDOUT_FILENO, fitted.bytes);
  return gallery::kMade;
}
