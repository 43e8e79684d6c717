#include "gallery/taken_index.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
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

// A line's fields, its name a view of the line.
struct LineFields {
  int64_t size = 0;
  int64_t mtime_ns = 0;
  std::optional<int64_t> taken_s;
  std::string_view name;
};

// One line, without its "\n"; nothing when it does not read.
std::optional<LineFields> ParseLine(std::string_view line) {
  LineFields fields;
  if (!TakeNumber(line, fields.size) || fields.size < 0) return std::nullopt;
  if (!TakeNumber(line, fields.mtime_ns)) return std::nullopt;
  if (line.starts_with("none ")) {
    line.remove_prefix(5);
  } else {
    int64_t seconds = 0;
    if (!TakeNumber(line, seconds) || seconds < -kMostSeconds || seconds > kMostSeconds) {
      return std::nullopt;
    }
    fields.taken_s = seconds;
  }
  if (line.empty() || line.find('\0') != std::string_view::npos) return std::nullopt;
  fields.name = line;
  return fields;
}

bool NameLess(const TakenEntry& a, const TakenEntry& b) noexcept { return a.name < b.name; }

// The bytes of the line Serialize writes for an entry (of a name of
// `name_size` bytes).
template <typename Entry>
size_t LineBytes(const Entry& entry, size_t name_size) {
  // Two numbers of at most 20 characters each, the date's at most 11.
  char digits[64];
  size_t bytes = name_size + 4;  // three spaces and the "\n"
  bytes += static_cast<size_t>(std::to_chars(digits, digits + 64, entry.size).ptr - digits);
  bytes += static_cast<size_t>(std::to_chars(digits, digits + 64, entry.mtime_ns).ptr - digits);
  bytes += entry.taken_s
               ? static_cast<size_t>(std::to_chars(digits, digits + 64, *entry.taken_s).ptr -
                                     digits)
               : 4;
  return bytes;
}

size_t LineBytes(const TakenEntry& entry) { return LineBytes(entry, entry.name.size()); }

void AppendNumber(std::string& out, int64_t value) {
  char digits[32];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void AppendLine(std::string& out, const TakenEntry& entry) {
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

// Reads the regular file kTakenIndexName in `folder`, opened without
// following a link and without waiting on a FIFO; false, with errno, when
// it cannot be opened or is no regular file. A file of more than
// kMostTakenIndexBytes is opened but not read: `too_large_bytes` gets its
// size, and `text` stays empty.
bool ReadIndexFile(int folder, std::string& text, int64_t& changed_ns,
                   int64_t& too_large_bytes) {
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
  if (info.st_size > static_cast<off_t>(kMostTakenIndexBytes)) {
    too_large_bytes = info.st_size;
    return true;
  }
  // Read to the size it had when opened: a file that grows meanwhile (a
  // writer replaces it whole, so only a hostile one) stays in the bound.
  const size_t want = static_cast<size_t>(std::max<off_t>(info.st_size, 0));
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

TakenIndex TakenIndex::Parse(std::string text) {
  TakenIndex index;
  if (text.size() > kMostTakenIndexBytes || !text.starts_with(kFirstLine)) return index;
  index.text_ = std::move(text);
  const std::string_view all = index.text_;
  // One place a line, taken at once: a vector grown step by step would
  // hold its old and new blocks together at its peak.
  index.lines_.reserve(static_cast<size_t>(std::count(all.begin(), all.end(), '\n')));
  index.bytes_ = kFirstLine.size();
  for (size_t start = kFirstLine.size(), end;
       (end = all.find('\n', start)) != std::string_view::npos; start = end + 1) {
    const std::optional<LineFields> fields = ParseLine(all.substr(start, end - start));
    if (!fields) continue;
    index.lines_.push_back({static_cast<uint32_t>(start),
                            static_cast<uint32_t>(fields->name.data() - all.data())});
  }
  // The first line of a name stands: lines of one name are kept in their
  // order by their places, in a sort that needs no memory of its own
  // (std::stable_sort takes a second array of lines). The writer writes
  // them in order, which is then only checked.
  const auto less = [&index](Line a, Line b) {
    const std::string_view name_a = index.NameOf(a);
    const std::string_view name_b = index.NameOf(b);
    return name_a < name_b || (name_a == name_b && a.start < b.start);
  };
  if (!std::is_sorted(index.lines_.begin(), index.lines_.end(), less)) {
    std::sort(index.lines_.begin(), index.lines_.end(), less);
  }
  const auto same = [&index](Line a, Line b) { return index.NameOf(a) == index.NameOf(b); };
  index.lines_.erase(std::unique(index.lines_.begin(), index.lines_.end(), same),
                     index.lines_.end());
  for (const Line line : index.lines_) {
    const std::optional<LineFields> fields = ParseLine(index.LineOf(line));
    index.bytes_ += LineBytes(*fields, fields->name.size());
  }
  return index;
}

std::string_view TakenIndex::LineOf(Line line) const noexcept {
  const std::string_view all = text_;
  const size_t end = all.find('\n', line.name);  // every line kept has one
  return all.substr(line.start, end - line.start);
}

std::string_view TakenIndex::NameOf(Line line) const noexcept {
  return LineOf(line).substr(line.name - line.start);
}

TakenEntry TakenIndex::EntryOf(Line line) const {
  // A line kept reads: Parse read it.
  const std::optional<LineFields> fields = ParseLine(LineOf(line));
  return {std::string(fields->name), fields->size, fields->mtime_ns, fields->taken_s};
}

const TakenIndex::Line* TakenIndex::FindLine(std::string_view name) const noexcept {
  const auto at = std::lower_bound(lines_.begin(), lines_.end(), name,
                                   [this](Line line, std::string_view key) {
                                     return NameOf(line) < key;
                                   });
  return at != lines_.end() && NameOf(*at) == name ? &*at : nullptr;
}

const TakenEntry* TakenIndex::FindPut(std::string_view name) const noexcept {
  const auto at = std::lower_bound(
      put_.begin(), put_.end(), name,
      [](const TakenEntry& entry, std::string_view key) { return entry.name < key; });
  return at != put_.end() && at->name == name ? &*at : nullptr;
}

std::vector<TakenEntry> TakenIndex::entries() const {
  // The lines and the entries put, merged by name; a name put stands for
  // its line.
  std::vector<TakenEntry> all;
  auto put = put_.begin();
  for (const Line line : lines_) {
    const std::string_view name = NameOf(line);
    for (; put != put_.end() && put->name < name; ++put) all.push_back(*put);
    if (put != put_.end() && put->name == name) continue;
    all.push_back(EntryOf(line));
  }
  all.insert(all.end(), put, put_.end());
  return all;
}

std::string TakenIndex::Serialize() const {
  std::string out(kFirstLine);
  out.reserve(std::max(bytes_, kFirstLine.size()));
  auto put = put_.begin();
  for (const Line line : lines_) {
    const std::string_view name = NameOf(line);
    for (; put != put_.end() && put->name < name; ++put) AppendLine(out, *put);
    if (put != put_.end() && put->name == name) continue;
    AppendLine(out, EntryOf(line));
  }
  for (; put != put_.end(); ++put) AppendLine(out, *put);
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
  const auto at = std::lower_bound(put_.begin(), put_.end(), entry, NameLess);
  const bool replaces_put = at != put_.end() && at->name == entry.name;
  const Line* const line = replaces_put ? nullptr : FindLine(entry.name);
  const size_t replaced =
      replaces_put ? LineBytes(*at) : line != nullptr ? LineBytes(EntryOf(*line)) : 0;
  const size_t bytes = bytes_ + first + LineBytes(entry) - replaced;
  if (bytes > kMostTakenIndexBytes) return false;
  bytes_ = bytes;
  if (replaces_put) {
    *at = std::move(entry);
  } else {
    put_.insert(at, std::move(entry));
  }
  return true;
}

std::optional<TakenEntry> TakenIndex::Find(std::string_view name) const {
  if (const TakenEntry* const put = FindPut(name)) return *put;
  if (const Line* const line = FindLine(name)) return EntryOf(*line);
  return std::nullopt;
}

std::optional<int64_t> TakenIndex::TakenNs(std::string_view name, int64_t size,
                                           int64_t mtime_ns) const noexcept {
  std::optional<int64_t> taken_s;
  if (const TakenEntry* const put = FindPut(name)) {
    if (put->size != size || put->mtime_ns != mtime_ns) return std::nullopt;
    taken_s = put->taken_s;
  } else if (const Line* const line = FindLine(name)) {
    const std::optional<LineFields> fields = ParseLine(LineOf(*line));
    if (fields->size != size || fields->mtime_ns != mtime_ns) return std::nullopt;
    taken_s = fields->taken_s;
  }
  if (!taken_s) return std::nullopt;
  return *taken_s * 1'000'000'000;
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
  if (!thumbnails.valid() ||
      !ReadIndexFile(thumbnails.get(), text, file.changed_ns, file.too_large_bytes)) {
    file.error = errno;
    file.changed_ns = 0;
    return file;
  }
  file.opened = true;
  file.index = TakenIndex::Parse(std::move(text));
  return file;
}

bool RecordTaken(int thumbnails, std::vector<TakenEntry> entries, std::string& reason,
                 std::chrono::milliseconds lock_wait) {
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
  if (const int error = LockWithin(lock.get(), lock_wait); error != 0) {
    reason = std::string(kTakenLockName) + ": " +
             (error == EWOULDBLOCK ? "held by another for " +
                                         std::to_string(lock_wait.count()) + " ms, given up"
                                   : std::string(std::strerror(error)));
    return false;
  }
  std::string text;
  int64_t changed_ns = 0;
  int64_t too_large_bytes = 0;
  // A missing, unreadable or too large index is begun afresh: it only
  // ever orders.
  TakenIndex index = ReadIndexFile(thumbnails, text, changed_ns, too_large_bytes)
                         ? TakenIndex::Parse(std::move(text))
                         : TakenIndex();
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
