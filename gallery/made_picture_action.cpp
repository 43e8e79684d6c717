/*
 * Turns a request path into a picture, and finds the made picture already kept for it.
 * MadeRequestOf judges the path as text alone; PictureStateOf then looks at the disk, and the size
 * and time it gives go into both MadeEntityTag and KeptMadePicture, so it has to come before them.
 * An empty result at a step means there is nothing to hand to the next.
 */
#include "gallery/made_picture_action.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "gallery/albums.h"
#include "gallery/picture_store.h"
#include "runtime/file_io.h"
#include "runtime/file_state.h"
#include "runtime/text_rules.h"

namespace gallery {
namespace {

// The largest made picture read back: far above any thumbnail or preview
// the boxes allow, so that a file someone put in its place cannot fill the
// memory of the process.
constexpr int64_t kLargestKeptBytes = 64 << 20;

int64_t ModifiedNs(const struct stat& info) {
  return NanosecondsSince1970(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
}

}  // namespace

bool AnswersMadeAction(MadeKind kind, const SiteSettings& settings) noexcept {
  return settings.ThumbnailsMake && (kind != MadeKind::kPreview || settings.PreviewSize > 0);
}

std::optional<MadeKind> MadeKindOfPath(std::string_view path_info) noexcept {
  for (const MadeKindNames& names : kMadeKinds) {
    // substr stops at the end of a short path, so the size test must come before front() and
    // back(). The closing "/" tells the kinds apart: "/thumbnail2x/a.jpg" cut to 11 characters
    // ends in "2", so it is not taken for "thumbnail".
    const std::string_view rest = path_info.substr(0, names.action.size() + 2);
    if (rest.size() == names.action.size() + 2 && rest.front() == '/' && rest.back() == '/' &&
        SameTextIgnoringCase(rest.substr(1, names.action.size()), names.action)) {
      return names.kind;
    }
  }
  return std::nullopt;
}

std::optional<MadeRequest> MadeRequestOf(MadeKind kind, std::string_view path_info,
                                         const SiteSettings& settings) {
  if (!AnswersMadeAction(kind, settings) || settings.PicFilePath.empty()) return std::nullopt;
  const std::optional<MadeBox> box = BoxOf(kind, settings);
  // Also guarantees that the path is at least as long as the prefix, without which the substr
  // below could throw.
  if (!box || MadeKindOfPath(path_info) != kind) return std::nullopt;
  // The prefix's last "/" starts the picture's own path.
  const std::string_view picture_path = path_info.substr(NamesOf(kind).action.size() + 1);
  // For "/thumbnail/a/b.jpg" the cut is at 10, which leaves "/a/b.jpg".
  std::optional<AlbumPicture> picture = PictureInAlbum(picture_path, settings.PreviewSize > 0);
  if (!picture || (!settings.Albums && !picture->album.empty()) ||
      !settings.PicTypes.Matches(picture->name)) {
    return std::nullopt;
  }
  MadeRequest request;
  request.kind = kind;
  // Joined before the moves below empty its parts.
  request.path = picture->album.empty() ? picture->name : picture->album + "/" + picture->name;
  request.album = std::move(picture->album);
  request.name = std::move(picture->name);
  request.box = *box;
  // The program takes only such a path; PictureInAlbum lets no other by.
  if (!IsPlainRelativePath(request.path)) return std::nullopt;
  return request;
}

std::optional<PictureState> PictureStateOf(const std::string& root, const MadeRequest& request) {
  const FileDescriptor picture = OpenRegularFile(root + "/" + request.path);
  struct stat info {};
  if (!picture.valid() || ::fstat(picture.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    return std::nullopt;
  }
  return PictureState{static_cast<int64_t>(info.st_size), ModifiedNs(info)};
}

std::string MadeEntityTag(const MadeRequest& request, const PictureState& picture) {
  // A 160 x 120 thumbnail of a 5000-byte picture modified at 7 ns gives
  // "thumbnail-160x120-5000-7", quotes included.
  std::string tag = "\"";
  tag += NamesOf(request.kind).action;
  tag += '-';
  tag += std::to_string(request.box.width);
  tag += 'x';
  tag += std::to_string(request.box.height);
  tag += '-';
  tag += std::to_string(picture.size);
  tag += '-';
  tag += std::to_string(picture.modified_ns);
  tag += '"';
  return tag;
}

std::optional<std::string> KeptMadePicture(const std::string& root, const MadeRequest& request,
                                           const PictureState& picture) {
  std::string reason;
  const FileDescriptor folder = OpenStoreFolder(root, request.album, NamesOf(request.kind).store,
                                                /*make_store=*/false, reason);
  if (!folder.valid()) return std::nullopt;
  // O_NONBLOCK keeps the open from waiting on a FIFO put under this name; the regular-file check
  // below then refuses it.
  const FileDescriptor made(::openat(folder.get(), request.name.c_str(),
                                     O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  // fstat describes the file already open, so a rename meanwhile cannot swap it. The size is
  // bounded before memory is taken for it.
  if (!made.valid() || ::fstat(made.get(), &info) != 0 ||
      !IsCurrentMadePicture(info, picture.modified_ns) || info.st_size > kLargestKeptBytes) {
    return std::nullopt;
  }
  std::string bytes(static_cast<size_t>(info.st_size), '\0');
  size_t at = 0;
  // A read may return less than asked for, hence the loop; end of file or an error leaves `at`
  // short.
  while (at < bytes.size()) {
    const ssize_t n = ReadSome(made.get(), bytes.data() + at, bytes.size() - at);
    if (n <= 0) break;
    at += static_cast<size_t>(n);
  }
  // A file cut short while it was read is not the picture the state gave.
  if (at != bytes.size()) return std::nullopt;
  return bytes;
}

}  // namespace gallery
