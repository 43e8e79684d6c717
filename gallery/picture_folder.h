// The pictures of a folder: which entries count as pictures, and the order
// in which the list page shows them.
#ifndef GALLERY_GALLERY_PICTURE_FOLDER_H_
#define GALLERY_GALLERY_PICTURE_FOLDER_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "gallery/list_rules.h"

namespace gallery {

// The order of picture names: byte by byte as unsigned values, with the
// ASCII letters A-Z read as a-z (so "_" comes before every letter and bytes
// above 127 after them); a name that is the start of another comes first.
// Two names equal under that rule (they differ only in letter case) are
// ordered by their plain bytes, so "A.jpg" comes before "a.jpg". A strict
// weak ordering, total on distinct names; never allocates.
bool PictureNameLess(std::string_view a, std::string_view b) noexcept;

// The picture names of one folder, with the order they are listed in. All
// names sit in one string and the list holds 8-byte entries pointing into
// it: a large folder then takes less memory than with a std::string per
// name (BENCHMARKS.md has the figures), and ordering moves entries, not
// strings. In a time order each name's modification time sits in the same
// string, in the 8 bytes before the name, so the entries stay 8 bytes.
class PictureList {
 public:
  PictureList() = default;
  explicit PictureList(ListOrder order) noexcept : order_(order) {}

  ListOrder order() const noexcept { return order_; }
  size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.empty(); }
  // The name at `index` (below size()); valid until the list is moved or
  // destroyed.
  std::string_view operator[](size_t index) const noexcept {
    const Entry& entry = entries_[index];
    return std::string_view(text_.data() + entry.offset, entry.size);
  }

  // True when the name at `a` comes before the one at `b` in the list's
  // order: PictureNameLess, or the modification time (then PictureNameLess
  // among equal times). Both below size().
  bool Before(size_t a, size_t b) const noexcept {
    return EntryLess(entries_[a], entries_[b]);
  }

  // The position of the name that comes first in the list's order, found
  // in one pass; the list must not be empty.
  size_t FirstInOrder() const noexcept;

  // The modification time of the name at `index` (below size()), in
  // nanoseconds since 1970; 0 in name order, which keeps no times.
  int64_t time(size_t index) const noexcept {
    return order_ == ListOrder::kName ? 0 : TimeOf(entries_[index]);
  }

  // Orders the whole list once, so that later OrderRange calls find it in
  // order and leave it as it is: a list kept for many requests is then
  // never changed by one.
  void OrderAll() noexcept;

  // Gives back the room reserved beyond what the names take, for a list
  // that is kept; returns the bytes the list then holds.
  size_t Compact();

  // The position of `name`, or nullopt when the list does not hold it.
  std::optional<size_t> Find(std::string_view name) const noexcept;

  // Puts into positions `first` to `end` - 1 the names that the list's
  // order puts there, in that order; the names before `first` then all
  // order before them and those from `end` on after them, each group in no
  // particular order. Costs time in proportion to size(), plus the sorting
  // of the range itself, so that one page of a large folder does not pay
  // for sorting the whole folder. Needs first <= end <= size(); an empty
  // range leaves the list as it is.
  void OrderRange(size_t first, size_t end) noexcept;

 private:
  friend struct FolderReader;

  struct Entry {
    uint32_t offset;  // into text_
    uint32_t size;
  };
  bool EntryLess(const Entry& a, const Entry& b) const noexcept;
  int64_t TimeOf(const Entry& entry) const noexcept;
  // Adds a name (with its time in a time order); false, and nothing added,
  // when the names would pass 4 GiB in all.
  bool Add(std::string_view name, int64_t time);

  ListOrder order_ = ListOrder::kName;
  bool ordered_ = false;  // the whole list is in order (OrderAll)
  std::string text_;  // the names back to back, in folder order
  std::vector<Entry> entries_;
};

// The entries whose kind (and, in a time order, time) the folder's own
// record cannot vouch for, with what looking each one up found: a link,
// whose target can change without the folder changing, an entry of a file
// system that does not report kinds, and in a time order every entry
// looked at. Kept so that a list read earlier can be checked against the
// folder as it is now (FolderLookupsHold). In a time order a folder of
// 100,000 pictures has 100,000 of them, so they are held compactly: the
// names back to back, and the kinds and times in arrays of their own.
class FolderLookups {
 public:
  // `kind` is what the lookup found (file, folder, other, or refused);
  // `time` the newer of the modification and change times of what it found
  // (a link's target): a time order moves with the first, the page's
  // Last-Modified with both (FolderContents::newest_entry_ns), and a new
  // modification time always brings a new change time.
  void Add(std::string_view name, uint8_t kind, int64_t time);

  bool empty() const noexcept { return kinds_.empty(); }
  size_t size() const noexcept { return kinds_.size(); }
  // The newest time of a lookup (0 when none).
  int64_t NewestTime() const noexcept;
  // Gives back the room reserved beyond what is held; the bytes held.
  size_t Compact();

 private:
  friend bool FolderLookupsHold(const std::string& folder, const FolderLookups& lookups);
  std::string names_;  // each name followed by a NUL, ready for a lookup
  std::vector<uint8_t> kinds_;
  std::vector<int64_t> times_;
};

// What a folder holds by `rules`: its pictures and, with albums on, its
// albums, each list in `rules.order` (an album's time is its folder's).
struct FolderContents {
  PictureList pictures;
  PictureList albums;
  FolderLookups lookups{};  // only when asked for
  // The folder was opened and read to its end. A list read otherwise (out
  // of descriptors for a moment, a read error) is what the page shows then,
  // but must not stand for the folder later.
  bool whole = false;
  // Why a folder that is there was not read to its end (an errno: opendir's,
  // other than ENOENT, ENOTDIR and ENAMETOOLONG, or readdir's); 0 when it
  // was, and for a folder that is not there, which lists nothing, as an
  // empty one does.
  int error = 0;
  // The newest modification or change time of a listed entry that was
  // looked up: in a time order every one, in name order the links (and the
  // entries of a file system that does not report kinds). The order, or
  // what a link leads to, changes with those times without the folder's
  // own changing, so a page's Last-Modified must count them. 0 when none.
  int64_t newest_entry_ns = 0;
};

// The names (without the folder) of the pictures in `folder`, in the order
// the folder gives them, and with `rules.albums` its albums. A picture is
// an entry with one of `rules.types`' suffixes that is a regular file or a
// folder, or a symbolic link to one of them; hidden (dot) entries count
// too. With `rules.albums`, a folder (or a link to one) is never a picture,
// and one whose name IsAlbumName is an album. Broken links, sockets, FIFOs
// and devices are skipped. In a time order every listed name costs one
// statx for its type and modification time (the target's, for a link).
// The folder is opened as `folder` followed by "/", the text used as given.
// A folder that is missing or cannot be read gives no names and no
// failure (`error` says why it could not be read); a read error part way
// keeps the names read so far, and so does a folder whose picture names
// pass 4 GiB in all. Throws std::bad_alloc when
// memory runs out. With `keep_lookups`, the entries looked up along the way
// are kept in `lookups`.
FolderContents ReadFolder(const std::string& folder, const ListRules& rules,
                          bool keep_lookups = false);

// The picture of a folder that its list puts first, found without the
// list.
struct FirstPicture {
  std::optional<std::string> name;  // nothing when the folder holds none
  // As FolderContents' newest_entry_ns.
  int64_t newest_entry_ns = 0;
  // As FolderContents' error.
  int error = 0;
};

// The picture that ReadFolder(folder, rules).pictures puts first in
// `rules.order` (PictureList::FirstInOrder), and in a time order the same
// newest_entry_ns, from one pass over the folder that keeps no list: an
// album's cover costs one read of its folder and no memory for its
// pictures. In name order only a name that would come first is looked up
// (a link's kind), in a time order every entry ReadFolder looks up. A
// folder that is missing or cannot be read holds none (`error` says why it
// could not be read, as ReadFolder's); a read error part way keeps what
// was read. (A folder whose picture names pass 4 GiB, which
// ReadFolder cuts short, may give another.)
FirstPicture FindFirstPicture(const std::string& folder, const ListRules& rules);

// True when every lookup of `lookups` (made in `folder`) finds the same
// kind and time again. Together with an unchanged state of the folder
// itself, the folder then holds the same list, with the same newest time.
bool FolderLookupsHold(const std::string& folder, const FolderLookups& lookups);

// The names of the regular files (or links to one) in `folder`, sorted by
// their bytes, and the lookups that vouch for them as in ReadFolder;
// nullopt when the folder cannot be listed, or not to its end, or holds a
// link that may not be followed (EACCES).
std::optional<std::vector<std::string>> ReadFileNames(const std::string& folder,
                                                      FolderLookups& lookups);

}  // namespace gallery

#endif  // GALLERY_GALLERY_PICTURE_FOLDER_H_
