#include "gallery/picture_folder.h"

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstring>
#include <limits>
#include <new>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "runtime/ascii.h"
#include "runtime/file_io.h"

namespace gallery {
namespace {

// Bytes of folder entries asked for in one read, as much as readdir()
// asks for. Larger reads were measured and gave nothing: on ext4 the time
// goes to the file system's work per entry (hashing, ordering), not to the
// hundred or so calls a folder of 100,000 pictures takes.
constexpr size_t kFolderReadSize = 32768;

uint64_t Load64(const char* bytes) noexcept {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

// The index of the first byte in which `a` and `b` differ, or `size` when
// their first `size` bytes are equal. Names in one folder tend to share a
// long start ("IMG_2024"), so on little-endian machines the bytes are
// compared a word at a time, the last few as one word that overlaps bytes
// already known to be equal.
size_t FirstDifference(const char* a, const char* b, size_t size) noexcept {
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i + 8 <= size; i += 8) {
      const uint64_t diff = Load64(a + i) ^ Load64(b + i);
      if (diff != 0) return i + static_cast<size_t>(std::countr_zero(diff)) / 8;
    }
    if (size >= 8) {
      const size_t last = size - 8;
      const uint64_t diff = Load64(a + last) ^ Load64(b + last);
      return diff != 0 ? last + static_cast<size_t>(std::countr_zero(diff)) / 8
                       : size;
    }
  }
  for (; i < size; ++i) {
    if (a[i] != b[i]) return i;
  }
  return size;
}

// Eight bytes at once with the ASCII capitals among them folded to small
// letters: a byte's high bit marks where its low seven bits lie from "A" to
// "Z" (no sum carries into the next byte), bytes above 127 are left out, and
// the mark, moved to bit 5, is the fold.
uint64_t FoldAscii8(uint64_t bytes) noexcept {
  constexpr uint64_t kEach = 0x0101010101010101;
  const uint64_t low7 = bytes & (kEach * 0x7F);
  const uint64_t from_a = low7 + kEach * (0x80 - 'A');
  const uint64_t past_z = low7 + kEach * (0x80 - 'Z' - 1);
  const uint64_t capitals = from_a & ~past_z & ~bytes & (kEach * 0x80);
  return bytes | capitals >> 2;
}

// Eight bytes of a name from `start` on, with the letters folded, the first
// byte highest and a name that ends sooner padded with zero bytes (which no
// name holds). For names that agree (letters folded) before `start`, two
// keys compare as PictureNameLess compares those bytes, so unequal keys
// decide without reading the names.
uint64_t SortKey(std::string_view name, size_t start) noexcept {
  if constexpr (std::endian::native == std::endian::little) {
    if (name.size() >= start + 8) {
      return __builtin_bswap64(FoldAscii8(Load64(name.data() + start)));
    }
  }
  uint64_t key = 0;
  for (size_t i = start; i < start + 8; ++i) {
    const unsigned char c = i < name.size() ? static_cast<unsigned char>(name[i]) : 0;
    key = key << 8 | FoldAscii(c);
  }
  return key;
}

// How many first bytes `a` and `b` share with the letters folded, counting
// no further than `limit`, which is at most the size of either. Eight bytes
// at a time wherever both names have them, even past `limit`: one name of
// a folder is held to every other, and a shared start is mostly short.
size_t SharedFoldedStart(std::string_view a, std::string_view b,
                         size_t limit) noexcept {
  size_t i = 0;
  if constexpr (std::endian::native == std::endian::little) {
    for (; i < limit && i + 8 <= a.size() && i + 8 <= b.size(); i += 8) {
      const uint64_t diff = FoldAscii8(Load64(a.data() + i)) ^
                            FoldAscii8(Load64(b.data() + i));
      if (diff != 0) {
        return std::min(limit, i + static_cast<size_t>(std::countr_zero(diff)) / 8);
      }
    }
  }
  for (; i < limit; ++i) {
    if (FoldAscii(static_cast<unsigned char>(a[i])) !=
        FoldAscii(static_cast<unsigned char>(b[i]))) {
      return i;
    }
  }
  return limit;
}

// Whether an entry whose name already has a picture suffix is listed. The
// entry type from the folder read decides without a system call in the
// common case; links (judged by their target) and file systems that do not
// report types need a stat.
bool IsListedEntry(int folder_fd, unsigned char type, const char* name) noexcept {
  switch (type) {
    case DT_REG:
    case DT_DIR:
      return true;
    case DT_LNK:
    case DT_UNKNOWN: {
      struct stat info;
      if (::fstatat(folder_fd, name, &info, 0) != 0) return false;
      return S_ISREG(info.st_mode) || S_ISDIR(info.st_mode);
    }
    default:
      return false;
  }
}

}  // namespace

bool HasPictureSuffix(std::string_view name) noexcept {
  if (name.size() < 4) return false;
  // Setting bit 5 turns a capital into its small letter, and of all byte
  // values only a letter's two cases give that small letter: set on the
  // three letters (never on the dot), it makes the test ignore their case
  // and nothing else. Every folder entry passes here, so it is one load and
  // two compares.
  char tail[4];
  std::memcpy(tail, name.data() + name.size() - 4, sizeof tail);
  tail[1] = static_cast<char>(tail[1] | 0x20);
  tail[2] = static_cast<char>(tail[2] | 0x20);
  tail[3] = static_cast<char>(tail[3] | 0x20);
  return std::memcmp(tail, ".jpg", 4) == 0 || std::memcmp(tail, ".gif", 4) == 0;
}

bool PictureNameLess(std::string_view a, std::string_view b) noexcept {
  const size_t common = std::min(a.size(), b.size());
  // Only bytes that differ can decide: equal bytes are equal folded too.
  size_t i = FirstDifference(a.data(), b.data(), common);
  while (i < common) {
    const unsigned char fa = FoldAscii(static_cast<unsigned char>(a[i]));
    const unsigned char fb = FoldAscii(static_cast<unsigned char>(b[i]));
    if (fa != fb) return fa < fb;
    ++i;  // the same letter in two cases; look on
    i += FirstDifference(a.data() + i, b.data() + i, common - i);
  }
  if (a.size() != b.size()) return a.size() < b.size();
  // Equal but for letter case: plain bytes decide, so that the order never
  // depends on the order in which the folder hands out its entries.
  return a < b;
}

void PictureList::MakeKeys() noexcept {
  if (empty()) return;
  const char* const text = text_.data();
  const std::string_view first(text + entries_[0].offset, entries_[0].size);
  size_t shared = first.size();
  for (const Entry& entry : entries_) {
    if (shared == 0) break;
    shared = SharedFoldedStart(first, {text + entry.offset, entry.size},
                               std::min<size_t>(shared, entry.size));
  }
  for (Entry& entry : entries_) {
    entry.key = SortKey({text + entry.offset, entry.size}, shared);
  }
}

void PictureList::OrderRange(size_t first, size_t end) noexcept {
  if (first >= end) return;
  // The sort copies its comparator often, so that holds a pointer, not the
  // text.
  const char* const text = text_.data();
  const auto less = [text](const Entry& a, const Entry& b) noexcept {
    if (a.key != b.key) return a.key < b.key;
    return PictureNameLess({text + a.offset, a.size}, {text + b.offset, b.size});
  };
  Entry* const all = entries_.begin();
  Entry* const stop = entries_.end();
  // Selection is linear on average: the names of the range are picked out
  // first and only they are sorted.
  if (first > 0) std::nth_element(all, all + first, stop, less);
  if (end < size()) std::nth_element(all + first, all + end, stop, less);
  std::sort(all + first, all + end, less);
}

PictureList ReadPictureNames(const std::string& folder) {
  PictureList list;
  // O_DIRECTORY refuses anything but a folder before it is opened, so a
  // FIFO of that name cannot block; O_NONBLOCK as opendir() has it.
  const FileDescriptor folder_fd(::open(
      (folder + "/").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
  if (!folder_fd.valid()) return list;
  // A folder's size bounds what it holds on ext4, which stores each entry
  // as its name and at least 8 bytes more, 12 bytes or more in all: room
  // for that much, taken at once, spares the copies of growing step by
  // step. Other file systems report less or nothing, and the arrays then
  // grow as they need to; a size beyond 16 MiB is not taken at its word.
  struct stat info;
  if (::fstat(folder_fd.get(), &info) == 0 && info.st_size > 0) {
    const size_t bytes = std::min<size_t>(static_cast<size_t>(info.st_size), 16 << 20);
    list.text_.Reserve(bytes);
    list.entries_.Reserve(bytes / 12);
  }
  constexpr size_t kMaxText = std::numeric_limits<uint32_t>::max();
  // The entries come straight from the kernel, many to a call, and are read
  // in place: no copy of each entry, no call per entry.
  alignas(8) char records[kFolderReadSize];
  for (;;) {
    const ssize_t filled = ::getdents64(folder_fd.get(), records, sizeof records);
    if (filled <= 0) break;  // the end, or a read error: keep what came
    for (size_t at = 0; at < static_cast<size_t>(filled);) {
      const char* const record = records + at;
      unsigned short record_size;
      std::memcpy(&record_size, record + offsetof(dirent64, d_reclen),
                  sizeof record_size);
      at += record_size;
      const char* const name_start = record + offsetof(dirent64, d_name);
      const std::string_view name(name_start);
      if (!HasPictureSuffix(name)) continue;
      const auto type =
          static_cast<unsigned char>(record[offsetof(dirent64, d_type)]);
      if (!IsListedEntry(folder_fd.get(), type, name_start)) continue;
      if (name.size() > kMaxText - list.text_.size()) {
        list.MakeKeys();
        return list;
      }
      char* const text = list.text_.Extend(name.size());
      PictureList::Entry* const entry = list.entries_.Extend(1);
      if (text == nullptr || entry == nullptr) throw std::bad_alloc();
      std::memcpy(text, name.data(), name.size());
      *entry = {0, static_cast<uint32_t>(list.text_.size()),
                static_cast<uint32_t>(name.size())};
      list.text_.Grow(name.size());
      list.entries_.Grow(1);
    }
  }
  list.MakeKeys();
  return list;
}

}  // namespace gallery
