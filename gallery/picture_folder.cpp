#include "gallery/picture_folder.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "gallery/taken_index.h"
#include "runtime/ascii.h"
#include "runtime/file_state.h"
#include "runtime/log.h"

namespace gallery {
namespace {

struct CloseFolder {
  void operator()(DIR* folder) const noexcept { ::closedir(folder); }
};

// What a folder entry is, as far as the list cares. A lookup that was
// refused (EACCES) lists nothing, as kOther, but is told apart from one that
// found nothing: only the refusal makes a thumbnail lookup write to the log,
// so a kept lookup must not stand for the other (FolderLookupsHold).
enum class EntryKind { kOther, kFile, kFolder, kRefused };

// What a failed lookup found.
EntryKind KindOfFailure() noexcept {
  return errno == EACCES ? EntryKind::kRefused : EntryKind::kOther;
}

EntryKind KindOfMode(mode_t mode) noexcept {
  if (S_ISREG(mode)) return EntryKind::kFile;
  if (S_ISDIR(mode)) return EntryKind::kFolder;
  return EntryKind::kOther;
}

// The entry's kind from the folder read, which decides without a system
// call in the common case; links (judged by their target) and file systems
// that do not report types need a stat.
EntryKind KindOfName(DIR* folder, const char* name) noexcept {
  struct stat info;
  if (::fstatat(::dirfd(folder), name, &info, 0) != 0) return KindOfFailure();
  return KindOfMode(info.st_mode);
}

// Whether the folder's record of the entry leaves its kind to a lookup.
bool NeedsLookup(const dirent& entry) noexcept {
  return entry.d_type == DT_LNK || entry.d_type == DT_UNKNOWN;
}

EntryKind KindOfEntry(DIR* folder, const dirent& entry) noexcept {
  switch (entry.d_type) {
    case DT_REG:
      return EntryKind::kFile;
    case DT_DIR:
      return EntryKind::kFolder;
    case DT_LNK:
    case DT_UNKNOWN:
      return KindOfName(folder, entry.d_name);
    default:
      return EntryKind::kOther;
  }
}

int64_t Nanoseconds(const statx_timestamp& time) noexcept {
  return NanosecondsSince1970(time.tv_sec, time.tv_nsec);
}

// The kind and modification time of an entry, from one statx that follows
// a link to its target; kOther (or kRefused) when it fails. `changed` (when
// given) gets the newer of the modification and change times, `size` (when
// given) the size.
EntryKind KindAndTime(DIR* folder, const char* name, int64_t& time,
                      int64_t* changed = nullptr, int64_t* size = nullptr) noexcept {
  struct statx info;
  if (::statx(::dirfd(folder), name, AT_NO_AUTOMOUNT,
              STATX_TYPE | STATX_MTIME | STATX_CTIME | STATX_SIZE, &info) != 0) {
    return KindOfFailure();
  }
  time = Nanoseconds(info.stx_mtime);
  if (changed != nullptr) *changed = std::max(time, Nanoseconds(info.stx_ctime));
  if (size != nullptr) *size = static_cast<int64_t>(info.stx_size);
  return KindOfMode(info.stx_mode);
}

// The dates taken of a folder's pictures, in Order=taken, with what the
// look at their index found: the list moves with the index, which its
// folder's own state does not tell, so the index counts as one more
// lookup of the folder ("thumbnails/.taken", checked again by
// FolderLookupsHold as any other) and its times count for the page's
// Last-Modified. An index past its bound is not read, and the list goes
// by file times, as without one: one log line says so.
struct TakenDates {
  TakenDates(DIR* folder, ListOrder order, const std::string& path) {
    if (order != ListOrder::kTaken) return;
    TakenIndexFile file = ReadTakenIndex(::dirfd(folder));
    if (file.too_large_bytes > 0) {
      LogLine(path + "/" + LookupName() + ": " + std::to_string(file.too_large_bytes) +
              " bytes, more than the " + std::to_string(kMostTakenIndexBytes) +
              " an index of dates taken may hold; not read, the list goes by file times");
    }
    index = std::move(file.index);
    if (file.opened) {
      kind = EntryKind::kFile;
      changed = file.changed_ns;
    } else {
      kind = file.error == EACCES ? EntryKind::kRefused : EntryKind::kOther;
    }
    used = true;
  }

  // The time a picture is ordered by: its date taken while its index entry
  // still stands for it (the size and modification time it was read at),
  // else its modification time.
  int64_t TimeOf(std::string_view name, int64_t size, int64_t mtime) const noexcept {
    return used ? index.TakenNs(name, size, mtime).value_or(mtime) : mtime;
  }

  // The index's lookup, as FolderLookups holds one.
  void AddLookup(FolderLookups& lookups) const {
    if (used) lookups.Add(LookupName(), static_cast<uint8_t>(kind), changed);
  }
  static std::string LookupName() {
    return std::string(kThumbnailFolderName) + "/" + std::string(kTakenIndexName);
  }

  bool used = false;
  TakenIndex index;
  EntryKind kind = EntryKind::kOther;
  int64_t changed = 0;  // 0 when not opened
};

// What an entry may be listed as by its name, and by the folder's record
// of its kind: a picture by its suffix; with albums on, an album by its
// name when it is a folder, or something the folder's record cannot tell
// from one. Only those two need their kind looked up: a caption or any
// other file is passed over without a lookup.
struct Candidate {
  bool picture = false;
  bool album = false;
  bool any() const noexcept { return picture || album; }
};

Candidate CandidateOf(const dirent& entry, const ListRules& rules) {
  const std::string_view name = entry.d_name;
  return {rules.types.Matches(name),
          rules.albums && IsAlbumName(name, rules.previews) && (entry.d_type == DT_DIR || NeedsLookup(entry))};
}

// What a candidate of `kind` is listed as: a folder (or a link to one) is
// an album when its name makes one, and never a picture with albums on.
enum class Listed { kNothing, kPicture, kAlbum };

Listed ListedAs(const Candidate& candidate, EntryKind kind, const ListRules& rules) noexcept {
  if (kind == EntryKind::kFolder && candidate.album) return Listed::kAlbum;
  if (candidate.picture &&
      (kind == EntryKind::kFile || (kind == EntryKind::kFolder && !rules.albums))) {
    return Listed::kPicture;
  }
  return Listed::kNothing;
}

// Whether the name `a` of time `time_a` comes before `b` of `time_b` in
// `order`: by time first in a time order, by name among equal times.
bool ComesBefore(ListOrder order, std::string_view a, int64_t time_a, std::string_view b,
                 int64_t time_b) noexcept {
  if (order != ListOrder::kName && time_a != time_b) {
    return order == ListOrder::kOldest ? time_a < time_b : time_a > time_b;
  }
  return PictureNameLess(a, b);
}

// Why a folder could not be opened, as FolderContents::error says it:
// errno, but 0 when no folder is there by that name (a link to nowhere, a
// file on the way, a name longer than any a folder can have: a picture
// page's album path is the visitor's), which lists nothing, as it always
// has, and is no failure.
int OpenFailure() noexcept {
  return errno == ENOENT || errno == ENOTDIR || errno == ENAMETOOLONG ? 0 : errno;
}

}  // namespace

bool PictureNameLess(std::string_view a, std::string_view b) noexcept {
  const size_t common = std::min(a.size(), b.size());
  for (size_t i = 0; i < common; ++i) {
    const unsigned char fa = FoldAscii(static_cast<unsigned char>(a[i]));
    const unsigned char fb = FoldAscii(static_cast<unsigned char>(b[i]));
    if (fa != fb) return fa < fb;
  }
  if (a.size() != b.size()) return a.size() < b.size();
  // Equal but for letter case: plain bytes decide, so that the order never
  // depends on the order in which the folder hands out its entries.
  return a < b;
}

int64_t PictureList::TimeOf(const Entry& entry) const noexcept {
  int64_t time;
  std::memcpy(&time, text_.data() + entry.offset - sizeof time, sizeof time);
  return time;
}

bool PictureList::EntryLess(const Entry& a, const Entry& b) const noexcept {
  const char* const text = text_.data();
  const bool timed = order_ != ListOrder::kName;
  return ComesBefore(order_, {text + a.offset, a.size}, timed ? TimeOf(a) : 0,
                     {text + b.offset, b.size}, timed ? TimeOf(b) : 0);
}

size_t PictureList::FirstInOrder() const noexcept {
  size_t first = 0;
  for (size_t i = 1; i < entries_.size(); ++i) {
    if (Before(i, first)) first = i;
  }
  return first;
}

std::optional<size_t> PictureList::Find(std::string_view name) const noexcept {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if ((*this)[i] == name) return i;
  }
  return std::nullopt;
}

bool PictureList::Add(std::string_view name, int64_t time) {
  constexpr size_t kMaxText = std::numeric_limits<uint32_t>::max();
  const size_t time_size = order_ == ListOrder::kName ? 0 : sizeof time;
  if (name.size() + time_size > kMaxText - text_.size()) return false;
  if (time_size != 0) text_.append(reinterpret_cast<const char*>(&time), sizeof time);
  entries_.push_back({static_cast<uint32_t>(text_.size()),
                      static_cast<uint32_t>(name.size())});
  text_ += name;
  return true;
}

void PictureList::OrderAll() noexcept {
  OrderRange(0, size());
  ordered_ = true;
}

size_t PictureList::Compact() {
  text_.shrink_to_fit();
  entries_.shrink_to_fit();
  return text_.capacity() + entries_.capacity() * sizeof(Entry);
}

void PictureList::OrderRange(size_t first, size_t end) noexcept {
  if (first >= end || ordered_) return;
  // The sort copies its comparator often, so that holds a pointer, not the
  // list.
  const auto less = [this](const Entry& a, const Entry& b) noexcept {
    return EntryLess(a, b);
  };
  Entry* const all = entries_.data();
  Entry* const stop = all + entries_.size();
  // Selection is linear on average: the names of the range are picked out
  // first and only they are sorted.
  if (first > 0) std::nth_element(all, all + first, stop, less);
  if (end < size()) std::nth_element(all + first, all + end, stop, less);
  std::sort(all + first, all + end, less);
}

// Fills a FolderContents from one pass over a folder; a friend of
// PictureList, whose storage it sizes up front.
struct FolderReader {
  static FolderContents Read(const std::string& folder, const ListRules& rules,
                             bool keep_lookups) {
    FolderContents contents{PictureList(rules.order), PictureList(rules.order)};
    PictureList& pictures = contents.pictures;
    // opendir opens with O_DIRECTORY, which refuses anything but a folder
    // before it is opened, so a FIFO of that name cannot block.
    const std::unique_ptr<DIR, CloseFolder> dir(::opendir((folder + "/").c_str()));
    if (dir == nullptr) {
      contents.error = OpenFailure();
      return contents;
    }
    // A folder's size bounds what it holds on ext4, which stores each entry
    // as its name and at least 8 bytes more, 12 bytes or more in all: room
    // for that much, taken at once, spares the peak of growing step by
    // step, when the old and the new block are both held. What is not
    // filled is never touched and costs no memory. Other file systems
    // report less or nothing, and the arrays then grow as they need to; a
    // size beyond 16 MiB is not taken at its word. A time order keeps 8
    // bytes more a name, and reserves for them too.
    struct stat info;
    if (::fstat(::dirfd(dir.get()), &info) == 0 && info.st_size > 0) {
      const size_t bytes = std::min<size_t>(static_cast<size_t>(info.st_size), 16 << 20);
      const size_t entries = bytes / 12;
      pictures.text_.reserve(rules.order == ListOrder::kName ? bytes : bytes + 8 * entries);
      pictures.entries_.reserve(entries);
    }
    const bool timed = rules.order != ListOrder::kName;
    const TakenDates taken(dir.get(), rules.order, folder);
    if (keep_lookups) taken.AddLookup(contents.lookups);
    contents.newest_entry_ns = taken.changed;
    // readdir returns null at the end and on a read error alike: either way
    // the names read so far are kept. Only errno tells the two apart.
    for (;;) {
      errno = 0;
      const dirent* const entry = ::readdir(dir.get());
      if (entry == nullptr) {
        contents.error = errno;
        contents.whole = errno == 0;
        break;
      }
      const std::string_view name = entry->d_name;
      const Candidate candidate = CandidateOf(*entry, rules);
      if (!candidate.any()) continue;
      int64_t time = 0;
      int64_t changed = 0;
      int64_t size = 0;
      // A link's target can change without the folder changing: its times
      // count for the page's Last-Modified in every order.
      const bool looked_up = timed || NeedsLookup(*entry);
      const EntryKind kind = looked_up
                                 ? KindAndTime(dir.get(), entry->d_name, time, &changed, &size)
                                 : KindOfEntry(dir.get(), *entry);
      if (!timed) time = 0;
      if (keep_lookups && looked_up) {
        contents.lookups.Add(name, static_cast<uint8_t>(kind), changed);
      }
      const Listed listed = ListedAs(candidate, kind, rules);
      if (listed == Listed::kNothing) continue;
      contents.newest_entry_ns = std::max(contents.newest_entry_ns, changed);
      const bool added = listed == Listed::kAlbum
                             ? contents.albums.Add(name, time)
                             : pictures.Add(name, taken.TimeOf(name, size, time));
      // Names past 4 GiB: the list is not the folder's whole.
      if (!added) break;
    }
    return contents;
  }
};

FolderContents ReadFolder(const std::string& folder, const ListRules& rules,
                          bool keep_lookups) {
  return FolderReader::Read(folder, rules, keep_lookups);
}

FirstPicture FindFirstPicture(const std::string& folder, const ListRules& rules) {
  FirstPicture first;
  const std::unique_ptr<DIR, CloseFolder> dir(::opendir((folder + "/").c_str()));
  if (dir == nullptr) {
    first.error = OpenFailure();
    return first;
  }
  const bool timed = rules.order != ListOrder::kName;
  const TakenDates taken(dir.get(), rules.order, folder);
  first.newest_entry_ns = taken.changed;
  int64_t first_time = 0;
  // As ReadFolder, a read error keeps what was read so far, and says why.
  for (;;) {
    errno = 0;
    const dirent* const entry = ::readdir(dir.get());
    if (entry == nullptr) {
      first.error = errno;
      break;
    }
    const std::string_view name = entry->d_name;
    const Candidate candidate = CandidateOf(*entry, rules);
    if (!candidate.any()) continue;
    if (timed || NeedsLookup(*entry)) {
      // In a time order every picture's time decides, and every listed
      // entry looked up counts for the newest (in name order the links'
      // targets): the same lookups as ReadFolder's.
      int64_t time = 0;
      int64_t changed = 0;
      int64_t size = 0;
      const Listed listed = ListedAs(
          candidate, KindAndTime(dir.get(), entry->d_name, time, &changed, &size), rules);
      if (listed == Listed::kNothing) continue;
      first.newest_entry_ns = std::max(first.newest_entry_ns, changed);
      if (listed == Listed::kPicture) time = taken.TimeOf(name, size, time);
      if (listed == Listed::kPicture &&
          (!first.name || ComesBefore(rules.order, name, time, *first.name, first_time))) {
        first.name = std::string(name);
        first_time = time;
      }
    } else if (candidate.picture && (!first.name || PictureNameLess(name, *first.name))) {
      // In name order only a name that would come first needs its kind,
      // which the folder's record gives, and an album none at all.
      if (ListedAs(candidate, KindOfEntry(dir.get(), *entry), rules) == Listed::kPicture) {
        first.name = std::string(name);
      }
    }
  }
  return first;
}

void FolderLookups::Add(std::string_view name, uint8_t kind, int64_t time) {
  names_ += name;
  names_ += '\0';
  kinds_.push_back(kind);
  times_.push_back(time);
}

int64_t FolderLookups::NewestTime() const noexcept {
  return times_.empty() ? 0 : *std::max_element(times_.begin(), times_.end());
}

size_t FolderLookups::Compact() {
  names_.shrink_to_fit();
  kinds_.shrink_to_fit();
  times_.shrink_to_fit();
  return names_.capacity() + kinds_.capacity() + times_.capacity() * sizeof(int64_t);
}

bool FolderLookupsHold(const std::string& folder, const FolderLookups& lookups) {
  if (lookups.empty()) return true;
  const std::unique_ptr<DIR, CloseFolder> dir(::opendir((folder + "/").c_str()));
  if (dir == nullptr) return false;
  const char* name = lookups.names_.c_str();
  for (size_t i = 0; i < lookups.size(); ++i) {
    int64_t time = 0;
    int64_t changed = 0;
    const EntryKind kind = KindAndTime(dir.get(), name, time, &changed);
    if (static_cast<uint8_t>(kind) != lookups.kinds_[i] || changed != lookups.times_[i]) {
      return false;
    }
    name += std::strlen(name) + 1;
  }
  return true;
}

std::optional<std::vector<std::string>> ReadFileNames(const std::string& folder,
                                                      FolderLookups& lookups) {
  const std::unique_ptr<DIR, CloseFolder> dir(::opendir((folder + "/").c_str()));
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* entry = (errno = 0, ::readdir(dir.get()))) {
    int64_t time = 0;
    int64_t changed = 0;
    const bool looked_up = NeedsLookup(*entry);
    const EntryKind kind = looked_up ? KindAndTime(dir.get(), entry->d_name, time, &changed)
                                     : KindOfEntry(dir.get(), *entry);
    // A link that may not be followed fails a lookup by name as a folder
    // that may not be searched does, and that is worth a line in the log
    // (ThumbnailFinder::Has): only lookups by name can tell then.
    if (kind == EntryKind::kRefused) return std::nullopt;
    // Looked up again with its times (FolderLookupsHold): a link whose
    // target changed is read afresh even when its kind stays.
    if (looked_up) lookups.Add(entry->d_name, static_cast<uint8_t>(kind), changed);
    if (kind == EntryKind::kFile) names.emplace_back(entry->d_name);
  }
  // A read error part way: the names read are not all there are.
  if (errno != 0) return std::nullopt;
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace gallery
