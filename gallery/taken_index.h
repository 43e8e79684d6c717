// The dates a folder's pictures were taken, kept beside their thumbnails.
//
// Reading a photo's EXIF date means opening the photo; a list page of a
// hundred photos must not do that. The picture program, which opens each
// photo anyway to make its thumbnail, writes the date it found into one
// small file of the folder's thumbnails folder, `thumbnails/.taken`, and
// the gallery reads that one file for the whole list (Order=taken).
//
// The file, in full:
//
//   taken 1\n                      the first line, this format's name
//   SIZE MTIME DATE NAME\n         one line a picture
//
// SIZE is the picture's size in bytes and MTIME its modification time in
// nanoseconds since 1970, both as they were when its date was read: an
// entry stands only while the picture still has both, so a picture
// replaced since is never ordered by another picture's date. DATE is the
// date taken in seconds since 1970, or "none" for a picture that says
// none. NAME is the rest of the line, the file's name in the folder as its
// bytes. Numbers are decimal, an optional "-" and digits.
//
// Anyone who may write into the picture folder may write this file, so
// the reader trusts nothing in it: a line that does not read is skipped,
// a repeated name keeps its first line, and no more than
// kMostTakenIndexBytes are read. The worst such a file can do is order
// the list wrongly.
#ifndef GALLERY_GALLERY_TAKEN_INDEX_H_
#define GALLERY_GALLERY_TAKEN_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gallery {

// The file's name in a thumbnails folder (kThumbnailFolderName): hidden,
// so that no picture type and no album takes it for its own.
inline constexpr std::string_view kTakenIndexName = ".taken";
// The lock a writer holds while it reads and replaces the file, beside it.
inline constexpr std::string_view kTakenLockName = ".taken.lock";
// No more of a file is read, and a writer adds no entry that would take it
// past this: room for 100,000 entries of 80 bytes.
inline constexpr size_t kMostTakenIndexBytes = size_t{8} << 20;

struct TakenEntry {
  std::string name;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  std::optional<int64_t> taken_s;  // nothing for "none"
  bool operator==(const TakenEntry&) const = default;
};

class TakenIndex {
 public:
  // The entries of `text`, the file's bytes: empty unless the first line
  // is the format's; lines that do not read skipped, and a last line
  // without its "\n" too (a file cut short). Throws std::bad_alloc only.
  static TakenIndex Parse(std::string_view text);

  // The file's bytes for these entries, in name order (byte order).
  std::string Serialize() const;

  // Puts `entry` in place of the one of its name, or adds it. False, with
  // nothing changed, for a name the format cannot hold (empty, or with a
  // "\n" or a NUL), a date out of Parse's range, or when the serialized
  // file would pass kMostTakenIndexBytes.
  bool Put(TakenEntry entry);

  // The entry of `name`, or null.
  const TakenEntry* Find(std::string_view name) const noexcept;

  // The date `name` was taken, in nanoseconds since 1970, when its entry
  // has a date and was read from a picture of `size` bytes modified at
  // `mtime_ns`; nothing otherwise.
  std::optional<int64_t> TakenNs(std::string_view name, int64_t size,
                                 int64_t mtime_ns) const noexcept;

  const std::vector<TakenEntry>& entries() const noexcept { return entries_; }

 private:
  std::vector<TakenEntry> entries_;  // in byte order of the names, each name once
  size_t bytes_ = 0;                 // what Serialize gives
};

// The seconds since 1970 of an EXIF date, "YYYY:MM:DD HH:MM:SS" at the
// front of `text` (what follows is not read: libvips adds its own words),
// the camera's wall clock read as if it were UTC. Nothing for a date that
// is blank, zero, or out of its fields' ranges (as cameras without a set
// clock write), or of a year before 1800 or after 2200.
std::optional<int64_t> ParseExifDate(std::string_view text) noexcept;

// The index of the picture folder (or album) open as `folder`: its
// thumbnails folder and the file in it are each opened without following a
// link, and the file only when it is a regular file; at most
// kMostTakenIndexBytes are read.
struct TakenIndexFile {
  TakenIndex index;
  // The file was opened; then `changed_ns` is the newer of its
  // modification and change times, which a later look at the same path
  // compares against.
  bool opened = false;
  int64_t changed_ns = 0;
  // When not opened, why (an errno; ENOENT for no file).
  int error = 0;
};
TakenIndexFile ReadTakenIndex(int folder);

// Records `entries` in the index of the thumbnails folder open as
// `thumbnails`: under an exclusive lock of kTakenLockName (made when
// missing, never through a link), the file read as ReadTakenIndex reads
// it, the entries put, and the whole replaced by a file made afresh and
// renamed into place (gallery/picture_store.h's StoreFile). Each call reads
// and writes the whole file, so a batch over a folder records its entries
// in one call rather than one a picture. Returns false, with `reason`,
// when the file could not be written, or when an entry could not be put
// (the others are written then).
bool RecordTaken(int thumbnails, std::vector<TakenEntry> entries, std::string& reason);

}  // namespace gallery

#endif  // GALLERY_GALLERY_TAKEN_INDEX_H_
