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
// a repeated name keeps its first line, and a file of more than
// kMostTakenIndexBytes is not read at all. The worst such a file can do is
// order the list wrongly, and cost a list page about twice its bound in
// memory.
#ifndef GALLERY_GALLERY_TAKEN_INDEX_H_
#define GALLERY_GALLERY_TAKEN_INDEX_H_

#include <chrono>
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
// A larger file is not read (a list goes by file times, as without one),
// and a writer adds no entry that would take it past this: room for
// 100,000 pictures at 80 bytes a line, where a phone photo's line
// ("3481250 1622548800123456789 1622548800 PXL_20210601_120000123.jpg")
// takes about 65.
inline constexpr size_t kMostTakenIndexBytes = size_t{8} << 20;
// How long a writer waits for kTakenLockName: a writer holds it for the
// moment of reading and replacing one file, so a lock held longer is
// stuck, or held on purpose by someone who may write the folder.
inline constexpr std::chrono::milliseconds kTakenLockWait{5000};

struct TakenEntry {
  std::string name;
  int64_t size = 0;
  int64_t mtime_ns = 0;
  std::optional<int64_t> taken_s;  // nothing for "none"
  bool operator==(const TakenEntry&) const = default;
};

// The file's entries, kept as the file's own bytes and the place of each
// line in them (8 bytes a line, a line being 8 bytes or more), so that an
// index costs at most about twice its size in memory, whatever it holds;
// entries are made of the bytes only when asked for. Entries put since it
// was read are held beside it.
class TakenIndex {
 public:
  // The entries of `text`, the file's bytes, which the index keeps: empty
  // unless the first line is the format's; lines that do not read
  // skipped, and a last line without its "\n" too (a file cut short).
  // Only a text of at most kMostTakenIndexBytes is read: a longer one
  // gives an empty index. Throws std::bad_alloc only.
  static TakenIndex Parse(std::string text);

  // The file's bytes for these entries, in name order (byte order).
  std::string Serialize() const;

  // Puts `entry` in place of the one of its name, or adds it. False, with
  // nothing changed, for a name the format cannot hold (empty, or with a
  // "\n" or a NUL), a date out of Parse's range, or when the serialized
  // file would pass kMostTakenIndexBytes.
  bool Put(TakenEntry entry);

  // The entry of `name`, or nothing.
  std::optional<TakenEntry> Find(std::string_view name) const;

  // The date `name` was taken, in nanoseconds since 1970, when its entry
  // has a date and was read from a picture of `size` bytes modified at
  // `mtime_ns`; nothing otherwise.
  std::optional<int64_t> TakenNs(std::string_view name, int64_t size,
                                 int64_t mtime_ns) const noexcept;

  // Every entry, in name order, each name once.
  std::vector<TakenEntry> entries() const;

 private:
  // A line of text_ that reads: where it starts, and where its name does
  // (the name ends at the line's "\n"). Offsets fit 32 bits, as a text
  // is never longer than kMostTakenIndexBytes.
  struct Line {
    uint32_t start;
    uint32_t name;
  };
  // The line's bytes without its "\n", and its name's.
  std::string_view LineOf(Line line) const noexcept;
  std::string_view NameOf(Line line) const noexcept;
  TakenEntry EntryOf(Line line) const;
  // The line of `name` in lines_, or null.
  const Line* FindLine(std::string_view name) const noexcept;
  const TakenEntry* FindPut(std::string_view name) const noexcept;

  std::string text_;
  std::vector<Line> lines_;     // in byte order of their names, each name once
  std::vector<TakenEntry> put_;  // likewise; each stands in place of a line of its name
  size_t bytes_ = 0;             // what Serialize gives
};

// The seconds since 1970 of an EXIF date, "YYYY:MM:DD HH:MM:SS" at the
// front of `text` (what follows is not read: libvips adds its own words),
// the camera's wall clock read as if it were UTC. Nothing for a date that
// is blank, zero, or out of its fields' ranges (as cameras without a set
// clock write), or of a year before 1800 or after 2200.
std::optional<int64_t> ParseExifDate(std::string_view text) noexcept;

// The index of the picture folder (or album) open as `folder`: its
// thumbnails folder and the file in it are each opened without following a
// link, and the file only when it is a regular file, and read only when
// it holds no more than kMostTakenIndexBytes.
struct TakenIndexFile {
  TakenIndex index;
  // The file was opened; then `changed_ns` is the newer of its
  // modification and change times, which a later look at the same path
  // compares against.
  bool opened = false;
  int64_t changed_ns = 0;
  // When not opened, why (an errno; ENOENT for no file).
  int error = 0;
  // Opened, but larger than kMostTakenIndexBytes, and so not read: this
  // many bytes.
  int64_t too_large_bytes = 0;
};
TakenIndexFile ReadTakenIndex(int folder);

// Records `entries` in the index of the thumbnails folder open as
// `thumbnails`: under an exclusive lock of kTakenLockName (made when
// missing, never through a link), the file read as ReadTakenIndex reads
// it (one too large begun afresh), the entries put, and the whole
// replaced by a file made afresh and renamed into place
// (gallery/picture_store.h's StoreFile). Each call reads and writes the
// whole file, so a batch over a folder records its entries in one call
// rather than one a picture. The lock is waited for `lock_wait` at most;
// then nothing is written: the dates are read again when the thumbnails
// are next made. Returns false, with `reason`, when the lock was not had
// or the file could not be written, or when an entry could not be put
// (the others are written then).
bool RecordTaken(int thumbnails, std::vector<TakenEntry> entries, std::string& reason,
                 std::chrono::milliseconds lock_wait = kTakenLockWait);

}  // namespace gallery

#endif  // GALLERY_GALLERY_TAKEN_INDEX_H_
