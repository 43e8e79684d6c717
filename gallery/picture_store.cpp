#include "gallery/picture_store.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace gallery {

namespace {

// Opens the folder `name` inside `parent` without following a link; on a
// failure `reason` says why, a link in words of its own (the system's
// "Not a directory" would hide it).
FileDescriptor OpenInside(int parent, const std::string& name, std::string& reason) {
  FileDescriptor folder(::openat(parent, name.c_str(),
                                 O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (folder.valid()) return folder;
  const int error = errno;
  struct stat info;
  if (::fstatat(parent, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISLNK(info.st_mode)) {
    reason = name + " is a symbolic link, which is never written through";
  } else {
    reason = name + ": " + std::strerror(error);
  }
  return folder;
}

// A temporary name no other writer picks: two gallery processes, or two
// machines sharing the picture folder, may make the same picture at once.
std::string TemporaryName(std::string_view name) {
  unsigned char random[8] = {};
  if (::getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
    std::memset(random, 0, sizeof random);
  }
  std::string temporary = ".";
  temporary.append(name);
  temporary += '.';
  temporary += std::to_string(::getpid());
  temporary += '.';
  for (unsigned char byte : random) {
    temporary += "0123456789abcdef"[byte >> 4];
    temporary += "0123456789abcdef"[byte & 15];
  }
  temporary += ".part";
  return temporary;
}

}  // namespace

bool IsPlainRelativePath(std::string_view path) noexcept {
  if (path.empty()) return false;
  size_t start = 0;
  for (;;) {
    const size_t slash = path.find('/', start);
    const std::string_view name = path.substr(start, slash - start);
    if (name.empty() || name == "." || name == ".." ||
        name.find('\0') != std::string_view::npos) {
      return false;
    }
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

FileDescriptor OpenStoreFolder(const std::string& root, std::string_view album,
                               std::string_view store, bool make_store,
                               std::string& reason) {
  if ((!album.empty() && !IsPlainRelativePath(album)) || !IsPlainRelativePath(store)) {
    reason = "not a path inside the picture folder";
    return FileDescriptor();
  }
  // The album is the folder the list shows, reached by the same path: an
  // album that is the owner's link to a folder elsewhere keeps its made
  // pictures in that folder, where the list looks for them. Its segments
  // are album names the list lists, never a store's, so no link a visitor
  // could name stands on the way.
  const std::string album_path = album.empty() ? root : root + "/" + std::string(album);
  FileDescriptor folder(::open(album_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.valid()) {
    reason = (album.empty() ? std::string("the picture folder") : std::string(album)) + ": " +
             std::strerror(errno);
    return folder;
  }
  // Each of the store's own folders may be missing: a phone's list page
  // asks for the 2x thumbnails alone, whose "thumbnails/2x" then comes
  // before any "thumbnails" does.
  for (std::string_view rest = store;;) {
    const size_t slash = rest.find('/');
    const std::string name(rest.substr(0, slash));
    // mkdirat never follows a link in the name's place: one there gives
    // EEXIST, and the open below then refuses it.
    if (make_store && ::mkdirat(folder.get(), name.c_str(), 0755) != 0 && errno != EEXIST) {
      reason = name + ": " + std::strerror(errno);
      return FileDescriptor();
    }
    FileDescriptor next = OpenInside(folder.get(), name, reason);
    if (!next.valid() || slash == std::string_view::npos) return next;
    folder = std::move(next);
    rest = rest.substr(slash + 1);
  }
}

bool StoreFile(int folder, std::string_view name, std::string_view bytes,
               std::string& reason, const timespec* modified) {
  if (!IsPlainRelativePath(name) || name.find('/') != std::string_view::npos) {
    reason = "not a file name";
    return false;
  }
  const std::string temporary = TemporaryName(name);
  FileDescriptor file(::openat(folder, temporary.c_str(),
                               O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                               0644));
  if (!file.valid()) {
    reason = std::strerror(errno);
    return false;
  }
  bool written = WriteAll(file.get(), bytes);
  if (!written) reason = std::strerror(errno);
  if (written && modified != nullptr) {
    const timespec times[2] = {{0, UTIME_OMIT}, *modified};
    if (::futimens(file.get(), times) != 0) {
      reason = std::strerror(errno);
      written = false;
    }
  }
  if (::close(file.release()) != 0 && written) {
    reason = std::strerror(errno);
    written = false;
  }
  if (written && ::renameat(folder, temporary.c_str(), folder,
                            std::string(name).c_str()) != 0) {
    reason = std::strerror(errno);
    written = false;
  }
  if (!written) ::unlinkat(folder, temporary.c_str(), 0);
  return written;
}

}  // namespace gallery
