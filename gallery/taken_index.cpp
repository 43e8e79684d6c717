#include "gallery/taken_index.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gallery/list_rules.h"
#include "gallery/picture_store.h"
#include "runtime/file_io.h"
#include "runtime/file_state.h"

namespace gallery {
namespace {

constexpr std::string_view kFirstLine = "taken 1\n";
// Dates beyond about the year 2255 either way are no camera's, and a date
// in nanoseconds then always fits in 64 bits.
constexpr int64_t kMostSeconds = 9'000'000'000;

// Reads the number at the front of `text` up to the next " ", and steps
// past both; false when there is none.
bool TakeNumber(std::string_view& text, int64_t& value) {
  const size_t space = text.find(' ');
  if (space == std::string_view::npos || space == 0) return false;
  const char* const end = text.data() + space;
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc() || stop != end) return false;
  text.remove_prefix(space + 1);
  return true;
}

// One line, without its "\n"; nothing when it does not read.
std::optional<TakenEntry> ParseLine(std::string_view line) {
  TakenEntry entry;
  if (!TakeNumber(line, entry.size) || entry.size < 0) return std::nullopt;
  if (!TakeNumber(line, entry.mtime_ns)) return std::nullopt;
  if (line.starts_with("none ")) {
    line.remove_prefix(5);
  } else {
    int64_t seconds = 0;
    if (!TakeNumber(line, seconds) || seconds < -kMostSeconds || seconds > kMostSeconds) {
      return std::nullopt;
    }
    entry.taken_s = seconds;
  }
  if (line.empty() || line.find('\0') != std::string_view::npos) return std::nullopt;
  entry.name = std::string(line);
  return entry;
}

bool NameLess(const TakenEntry& a, const TakenEntry& b) noexcept { return a.name < b.name; }

size_t LineBytes(const TakenEntry& entry) {
  // Two numbers of at most 20 characters each, the date's at most 11.
  char digits[64];
  size_t bytes = entry.name.size() + 4;  // three spaces and the "\n"
  bytes += static_cast<size_t>(std::to_chars(digits, digits + 64, entry.size).ptr - digits);
  bytes += static_cast<size_t>(std::to_chars(digits, digits + 64, entry.mtime_ns).ptr - digits);
  bytes += entry.taken_s
               ? static_cast<size_t>(std::to_chars(digits, digits + 64, *entry.taken_s).ptr -
                                     digits)
               : 4;
  return bytes;
}

void AppendNumber(std::string& out, int64_t value) {
  char digits[32];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

// Reads at most kMostTakenIndexBytes of the regular file `name` in
// `folder`, opened without following a link and without waiting on a
// FIFO; false, with errno, when it cannot be opened or is no regular file.
bool ReadIndexFile(int folder, std::string& text, int64_t& changed_ns) {
  FileDescriptor file(::openat(folder, std::string(kTakenIndexName).c_str(),
                               O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file.valid()) return false;
  struct stat info;
  if (::fstat(file.get(), &info) != 0) return false;
  if (!S_ISREG(info.st_mode)) {
    errno = EINVAL;
    return false;
  }
  changed_ns = std::max(NanosecondsSince1970(info.st_mtim.tv_sec, info.st_mtim.tv_nsec),
                        NanosecondsSince1970(info.st_ctim.tv_sec, info.st_ctim.tv_nsec));
  const size_t want = static_cast<size_t>(
      std::min<off_t>(std::max<off_t>(info.st_size, 0), kMostTakenIndexBytes));
  text.resize(want);
  size_t got = 0;
  while (got < want) {
    const ssize_t n = ::read(file.get(), text.data() + got, want - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // an error or a file cut short: what was read stands
    got += static_cast<size_t>(n);
  }
  text.resize(got);
  return true;
}

}  // namespace

TakenIndex TakenIndex::Parse(std::string_view text) {
  TakenIndex index;
  if (!text.starts_with(kFirstLine)) return index;
  index.bytes_ = kFirstLine.size();
  text.remove_prefix(kFirstLine.size());
  for (size_t end; (end = text.find('\n')) != std::string_view::npos;) {
    std::optional<TakenEntry> entry = ParseLine(text.substr(0, end));
    text.remove_prefix(end + 1);
    if (entry) index.entries_.push_back(std::move(*entry));
  }
  // The first line of a name stands: a stable sort keeps them first. The
  // writer writes them in order, which is then only checked.
  if (!std::is_sorted(index.entries_.begin(), index.entries_.end(), NameLess)) {
    std::stable_sort(index.entries_.begin(), index.entries_.end(), NameLess);
  }
  const auto same = [](const TakenEntry& a, const TakenEntry& b) { return a.name == b.name; };
  index.entries_.erase(std::unique(index.entries_.begin(), index.entries_.end(), same),
                       index.entries_.end());
  for (const TakenEntry& entry : index.entries_) index.bytes_ += LineBytes(entry);
  return index;
}

std::string TakenIndex::Serialize() const {
  std::string out(kFirstLine);
  out.reserve(std::max(bytes_, kFirstLine.size()));
  for (const TakenEntry& entry : entries_) {
    AppendNumber(out, entry.size);
    out += ' ';
    AppendNumber(out, entry.mtime_ns);
    out += ' ';
    if (entry.taken_s) {
      AppendNumber(out, *entry.taken_s);
    } else {
      out += "none";
    }
    out += ' ';
    out += entry.name;
    out += '\n';
  }
  return out;
}

bool TakenIndex::Put(TakenEntry entry) {
  if (entry.name.empty() || entry.name.find_first_of(std::string_view("\n\0", 2)) !=
                                std::string::npos) {
    return false;
  }
  if (entry.size < 0 ||
      (entry.taken_s && (*entry.taken_s < -kMostSeconds || *entry.taken_s > kMostSeconds))) {
    return false;
  }
  const size_t first = bytes_ == 0 ? kFirstLine.size() : 0;
  const auto at = std::lower_bound(entries_.begin(), entries_.end(), entry, NameLess);
  const bool replaces = at != entries_.end() && at->name == entry.name;
  const size_t bytes = bytes_ + first + LineBytes(entry) - (replaces ? LineBytes(*at) : 0);
  if (bytes > kMostTakenIndexBytes) return false;
  bytes_ = bytes;
  if (replaces) {
    *at = std::move(entry);
  } else {
    entries_.insert(at, std::move(entry));
  }
  return true;
}

const TakenEntry* TakenIndex::Find(std::string_view name) const noexcept {
  const auto at = std::lower_bound(
      entries_.begin(), entries_.end(), name,
      [](const TakenEntry& entry, std::string_view key) { return entry.name < key; });
  return at != entries_.end() && at->name == name ? &*at : nullptr;
}

std::optional<int64_t> TakenIndex::TakenNs(std::string_view name, int64_t size,
                                           int64_t mtime_ns) const noexcept {
  const TakenEntry* const entry = Find(name);
  if (entry == nullptr || !entry->taken_s || entry->size != size ||
      entry->mtime_ns != mtime_ns) {
    return std::nullopt;
  }
  return *entry->taken_s * 1'000'000'000;
}

std::optional<int64_t> ParseExifDate(std::string_view text) noexcept {
  // "YYYY:MM:DD HH:MM:SS": the separators at fixed places, digits between.
  constexpr std::string_view kShape = "0000:00:00 00:00:00";
  if (text.size() < kShape.size()) return std::nullopt;
  for (size_t i = 0; i < kShape.size(); ++i) {
    const bool digit = text[i] >= '0' && text[i] <= '9';
    if (kShape[i] == '0' ? !digit : text[i] != kShape[i]) return std::nullopt;
  }
  const auto field = [text](size_t at, size_t count) {
    int value = 0;
    for (size_t i = at; i < at + count; ++i) value = value * 10 + (text[i] - '0');
    return value;
  };
  const int year = field(0, 4), month = field(5, 2), day = field(8, 2);
  const int hour = field(11, 2), minute = field(14, 2), second = field(17, 2);
  if (year < 1800 || year > 2200 || month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 ||
      minute > 59 || second > 60) {
    return std::nullopt;
  }
  // Days since 1970-01-01 of the proleptic Gregorian date (the civil
  // calendar's rule: years from March, so that February ends each one).
  const int y = month <= 2 ? year - 1 : year;
  const int era = y / 400;
  const int year_of_era = y - era * 400;
  const int day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
  const int64_t days = int64_t{era} * 146097 + day_of_era - 719468;
  return days * 86400 + hour * 3600 + minute * 60 + second;
}

TakenIndexFile ReadTakenIndex(int folder) {
  TakenIndexFile file;
  const FileDescriptor thumbnails(
      ::openat(folder, std::string(kThumbnailFolderName).c_str(),
               O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  std::string text;
  if (!thumbnails.valid() || !ReadIndexFile(thumbnails.get(), text, file.changed_ns)) {
    file.error = errno;
    file.changed_ns = 0;
    return file;
  }
  file.opened = true;
  file.index = TakenIndex::Parse(text);
  return file;
}

bool RecordTaken(int thumbnails, std::vector<TakenEntry> entries, std::string& reason) {
  // A lock file of its own, not the folder: flock on a folder is refused
  // on NFS, where two nodes sharing the picture folder both write here.
  const FileDescriptor lock(::openat(thumbnails, std::string(kTakenLockName).c_str(),
                                     O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC,
                                     0644));
  if (!lock.valid()) {
    reason = std::string(kTakenLockName) + ": " + std::strerror(errno);
    return false;
  }
  struct stat info;
  if (::fstat(lock.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    reason = std::string(kTakenLockName) + " is no regular file";
    return false;
  }
  while (::flock(lock.get(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    reason = std::string(kTakenLockName) + ": " + std::strerror(errno);
    return false;
  }
  std::string text;
  int64_t changed_ns = 0;
  // A missing or unreadable index is begun afresh: it only ever orders.
  TakenIndex index =
      ReadIndexFile(thumbnails, text, changed_ns) ? TakenIndex::Parse(text) : TakenIndex();
  std::string refused;
  for (TakenEntry& entry : entries) {
    const std::string name = entry.name;
    if (!index.Put(std::move(entry)) && refused.empty()) {
      refused = name + ": not recorded, the index is full or cannot hold the name";
    }
  }
  // The lock goes with its descriptor, after the rename.
  if (!StoreFile(thumbnails, kTakenIndexName, index.Serialize(), reason)) return false;
  reason = refused;
  return refused.empty();
}

}  // namespace gallery
