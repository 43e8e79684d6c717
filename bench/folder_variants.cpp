/*
 * Reads a folder and returns its picture count and one ordered page of names, in many compile-time
 * mixes of listing, storage and ordering. Each mix is a Pieces value given to ReadPage:
 * ForEachPicture lists and filters, the reader stores names, RangeOf picks the page's positions,
 * and selection plus a sort puts just those in order. kVariants ties these readers, and the two
 * that call the gallery's and the plain code, to the names callers look up. CountPictures and
 * NameArrays run the listing and the ordering alone. All ways have to agree on filter and order,
 * since the timing program compares their pages.
 */
#include "bench/folder_variants.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "bench/plain_folder.h"
#include "gallery/picture_folder.h"
#include "runtime/ascii.h"
#include "runtime/file_io.h"

namespace gallery::bench {
namespace {

// Which specialised pieces of the gallery's reader a variant has; each one
// off is its plain form.
struct Pieces {
  bool getdents;      // getdents64 records parsed in place; else readdir
  bool arrays;        // one buffer of names and offset/size entries;
                      // else std::vector<std::string>
  bool growable;      // those two held in GrowableArray (realloc); else in
                      // std::string and std::vector
  bool reserve;       // room taken from the folder's st_size; else growth
  bool keys;          // 8-byte folded keys from the names' shared start;
                      // else PictureNameLess on every comparison
  bool word_compare;  // PictureNameLess a word at a time (FirstDifference);
                      // else byte by byte
  bool suffix_trick;  // HasPictureSuffix's one load with bit 5 set; else
                      // byte by byte with FoldAscii
};

// Values follow the field order of Pieces. A flag added there without a value here would be false,
// so this and the two lean constants below have to change along with the struct.
constexpr Pieces kAll{true, true, true, true, true, true, true};

// Names are addressed by 32-bit offsets, so the bytes of all names together may not pass
// 4294967295.
constexpr size_t kMaxText = std::numeric_limits<uint32_t>::max();

// The specialised reader's pieces, copied from gallery/picture_folder.*
// as they were at commit 55c30e1, before the plain forms replaced them.

// A growable array of trivially copyable values that grows with realloc:
// once it is large enough for the allocator to map it on its own, growing
// moves the pages instead of copying them.
template <typename T>
class GrowableArray {
 public:
  GrowableArray() = default;
  ~GrowableArray() { std::free(data_); }
  // The array owns its block, and a copy would free the same block a second time.
  GrowableArray(const GrowableArray&) = delete;
  GrowableArray& operator=(const GrowableArray&) = delete;

  T* data() noexcept { return data_; }
  size_t size() const noexcept { return size_; }
  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + size_; }
  T& operator[](size_t i) noexcept { return data_[i]; }

  // On failure realloc leaves the old block alone, so data, size and capacity still hold and the
  // array stays usable.
  bool Reserve(size_t capacity) noexcept {
    if (capacity <= capacity_) return true;
    void* grown = std::realloc(data_, capacity * sizeof(T));
    if (grown == nullptr) return false;
    data_ = static_cast<T*>(grown);
    capacity_ = capacity;
    return true;
  }

  // Makes room for count more values and returns where they go, but leaves size_ as it is: the
  // caller writes them and then calls Grow. A null return leaves the contents untouched. The block
  // may move, so earlier pointers into it end here.
  T* Extend(size_t count) noexcept {
    if (capacity_ - size_ < count) {
      size_t capacity = capacity_ < 1024 ? 1024 : capacity_ * 2;
      // Doubling may not be enough for one large request: with 1000 of 1024 used and 2000 wanted,
      // 2048 leaves room for 1048, so the capacity becomes 3000.
      if (capacity - size_ < count) capacity = size_ + count;
      void* grown = std::realloc(data_, capacity * sizeof(T));
      if (grown == nullptr) return nullptr;
      data_ = static_cast<T*>(grown);
      capacity_ = capacity;
    }
    return data_ + size_;
  }
  // Counts values already written through the pointer from Extend; count may not exceed what was
  // asked for there.
  void Grow(size_t count) noexcept { size_ += count; }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// Goes through memcpy because names start at any address, where a direct 64-bit read could be
// misaligned. The callers rely on little-endian order, in which the first byte is the lowest of
// the word.
uint64_t Load64(const char* bytes) noexcept {
  uint64_t word;
  std::memcpy(&word, bytes, sizeof word);
  return word;
}

size_t FirstDifference(const char* a, const char* b, size_t size) noexcept {
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const uint64_t diff = Load64(a + i) ^ Load64(b + i);
    // The lowest set bit lies in the first byte that differs: a lowest bit of 21 gives 21 / 8 = 2,
    // so the answer is i + 2.
    if (diff != 0) return i + static_cast<size_t>(std::countr_zero(diff)) / 8;
  }
  // The tail is read as one word that ends at the last byte and overlaps bytes already found
  // equal. With size 11 the loop covers bytes 0 to 7 and this word bytes 3 to 10, so no read
  // passes the end.
  if (size >= 8) {
    const size_t last = size - 8;
    const uint64_t diff = Load64(a + last) ^ Load64(b + last);
    return diff != 0 ? last + static_cast<size_t>(std::countr_zero(diff)) / 8
                     : size;
  }
  for (; i < size; ++i) {
    if (a[i] != b[i]) return i;
  }
  return size;
}

// Folds eight bytes at once, using bit 7 of each as a flag. Clearing that bit first keeps the sums
// within their byte, at most 0x7F + 0x3F = 0xBE, so nothing carries into a neighbour.
uint64_t FoldAscii8(uint64_t bytes) noexcept {
  constexpr uint64_t kEach = 0x0101010101010101;
  const uint64_t low7 = bytes & (kEach * 0x7F);
  const uint64_t from_a = low7 + kEach * (0x80 - 'A');
  const uint64_t past_z = low7 + kEach * (0x80 - 'Z' - 1);
  // The flag stays for bytes from 'A' on, not past 'Z' and below 0x80. 'G' is 0x47: plus 0x3F
  // gives 0x86, flag set; plus 0x25 gives 0x6C, not set; so 0x80 >> 2 = 0x20 is added and makes
  // 'g'. '[' is 0x5B, plus 0x25 gives 0x80, and it is left alone.
  const uint64_t capitals = from_a & ~past_z & ~bytes & (kEach * 0x80);
  return bytes | capitals >> 2;
}

uint64_t SortKey(std::string_view name, size_t start) noexcept {
  if (name.size() >= start + 8) {
    // The swap puts the first byte on top, so comparing two keys as integers compares their bytes
    // from left to right.
    return __builtin_bswap64(FoldAscii8(Load64(name.data() + start)));
  }
  // A name that ends early is filled with zeros, which sorts it before a longer one with the same
  // beginning, as WordLess does. From start 0, "b.jpg" gives 0x622E6A7067000000.
  uint64_t key = 0;
  for (size_t i = start; i < start + 8; ++i) {
    const unsigned char c = i < name.size() ? static_cast<unsigned char>(name[i]) : 0;
    key = key << 8 | FoldAscii(c);
  }
  return key;
}

// The limit may not exceed either size, because the byte loop indexes both names up to it without
// another check.
size_t SharedFoldedStart(std::string_view a, std::string_view b,
                         size_t limit) noexcept {
  size_t i = 0;
  for (; i < limit && i + 8 <= a.size() && i + 8 <= b.size(); i += 8) {
    const uint64_t diff = FoldAscii8(Load64(a.data() + i)) ^
                          FoldAscii8(Load64(b.data() + i));
    if (diff != 0) {
      // A word can reach past the limit, hence the min: with limit 5 and the first difference at
      // byte 6, the answer is 5.
      return std::min(limit, i + static_cast<size_t>(std::countr_zero(diff)) / 8);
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

// Decides from the type in the folder record where it can and pays for a stat only for links and
// unknown types. Directories count too, so a folder named like a picture is listed.
bool IsListedEntry(int folder_fd, unsigned char type, const char* name) noexcept {
  switch (type) {
    case DT_REG:
    case DT_DIR:
      return true;
    case DT_LNK:
    case DT_UNKNOWN: {
      struct stat info;
      // Flags of 0 make the call follow links, so a link counts by its target and one whose target
      // is gone is left out.
      if (::fstatat(folder_fd, name, &info, 0) != 0) return false;
      return S_ISREG(info.st_mode) || S_ISDIR(info.st_mode);
    }
    default:
      return false;
  }
}

template <Pieces P>
bool NameLess(std::string_view a, std::string_view b) noexcept {
  if constexpr (P.word_compare) {
    return WordLess(a, b);
  } else {
    return PictureNameLess(a, b);
  }
}

template <Pieces P>
bool IsPictureName(std::string_view name) noexcept {
  if constexpr (P.suffix_trick) {
    return OneLoadSuffix(name);
  } else {
    return HasPictureSuffix(name);
  }
}

struct CloseDir {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};

// Calls reserve(st_size) once if the folder gives a size and P.reserve,
// then add(name) for each picture in folder order until it returns false.
template <Pieces P, typename Reserve, typename Add>
void ForEachPicture(const std::string& folder, Reserve reserve, Add add) {
  const auto reserve_from = [&](int fd) {
    if constexpr (P.reserve) {
      struct stat info;
      if (::fstat(fd, &info) == 0 && info.st_size > 0) {
        // The size is only a hint for the first allocation, so it is capped at 16 MiB; storage
        // still grows if the names need more.
        reserve(std::min<size_t>(static_cast<size_t>(info.st_size), 16 << 20));
      }
    }
  };
  if constexpr (P.getdents) {
    const FileDescriptor folder_fd(::open(
        (folder + "/").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK));
    // A folder that can't be opened yields no pictures, the same result as an empty one.
    if (!folder_fd.valid()) return;
    reserve_from(folder_fd.get());
    alignas(8) char records[32768];
    for (;;) {
      const ssize_t filled = ::getdents64(folder_fd.get(), records, sizeof records);
      // Zero is the end of the folder and a negative value an error; both stop here and keep what
      // was added so far.
      if (filled <= 0) return;
      for (size_t at = 0; at < static_cast<size_t>(filled);) {
        const char* const record = records + at;
        unsigned short record_size;
        std::memcpy(&record_size, record + offsetof(dirent64, d_reclen),
                    sizeof record_size);
        // Moves on before the filters, so that each continue below goes to the next record instead
        // of reading this one again.
        at += record_size;
        const char* const name_start = record + offsetof(dirent64, d_name);
        const std::string_view name(name_start);
        // The name is tested first because IsListedEntry may need a stat, which is then spent only
        // on names with a picture's suffix.
        if (!IsPictureName<P>(name)) continue;
        const auto type =
            static_cast<unsigned char>(record[offsetof(dirent64, d_type)]);
        if (!IsListedEntry(folder_fd.get(), type, name_start)) continue;
        // The view points into records, which the next getdents64 overwrites, so add has to copy
        // what it keeps.
        if (!add(name)) return;
      }
    }
  } else {
    const std::unique_ptr<DIR, CloseDir> dir(::opendir((folder + "/").c_str()));
    if (dir == nullptr) return;
    reserve_from(::dirfd(dir.get()));
    while (const dirent* entry = ::readdir(dir.get())) {
      const std::string_view name = entry->d_name;
      if (!IsPictureName<P>(name)) continue;
      if (!IsListedEntry(::dirfd(dir.get()), entry->d_type, entry->d_name)) continue;
      if (!add(name)) return;
    }
  }
}

// Positions first to end - 1 in order, by two selections and a sort.
template <typename T, typename Less>
void OrderRange(std::vector<T>& items, size_t first, size_t end, Less less) {
  if (first >= end) return;
  T* const all = items.data();
  T* const stop = all + items.size();
  // After this, no name before first sorts after one from first on, so the later steps can leave
  // the front part alone. For the last page end equals the size, the second selection is skipped
  // and only the page itself is sorted.
  if (first > 0) std::nth_element(all, all + first, stop, less);
  if (end < items.size()) std::nth_element(all + first, all + end, stop, less);
  std::sort(all + first, all + end, less);
}

// The number of first bytes, letters folded, that every name shares.
template <typename Item, typename NameOf>
size_t SharedStart(const Item* items, size_t count, NameOf name_of) {
  if (count == 0) return 0;
  const std::string_view first = name_of(items[0]);
  size_t shared = first.size();
  // Comparing with the first name is enough: what each name shares with it, all share with one
  // another. A lone picture shares its whole name, and its key is then zero.
  for (size_t i = 0; i < count && shared != 0; ++i) {
    const std::string_view name = name_of(items[i]);
    shared = SharedFoldedStart(first, name, std::min(shared, name.size()));
  }
  return shared;
}

// Positions from first up to but not including end; the default is the empty range.
struct PageRange {
  size_t first = 0;
  size_t end = 0;
};

PageRange RangeOf(size_t pictures, bool last, size_t per_page) {
  if (pictures == 0) return {};
  // Rounds up, so per_page may not be zero. With 45 pictures and 20 a page, the last page is 64 /
  // 20 = 3, positions 40 to 45; with 40 pictures it is 59 / 20 = 2, positions 20 to 40.
  const size_t page = last ? (pictures + per_page - 1) / per_page : 1;
  return {(page - 1) * per_page, std::min(page * per_page, pictures)};
}

// Names in one buffer with entries pointing into it (keys or not).
template <Pieces P>
FolderPage ReadPageInArrays(const std::string& folder, bool last, size_t per_page) {
  struct Entry {
    uint64_t key;
    uint32_t offset;
    uint32_t size;
  };
  struct Plain {
    uint32_t offset;
    uint32_t size;
  };
  using Item = std::conditional_t<P.keys, Entry, Plain>;
  std::conditional_t<P.growable, GrowableArray<char>, std::string> text;
  std::conditional_t<P.growable, GrowableArray<Item>, std::vector<Item>> items;
  ForEachPicture<P>(
      folder,
      [&](size_t bytes) {
        if constexpr (P.growable) {
          // The result can be ignored: after a failed Reserve the array is unchanged, and Extend
          // asks again for what it needs.
          text.Reserve(bytes);
          items.Reserve(bytes / 12);
        } else {
          text.reserve(bytes);
          items.reserve(bytes / 12);
        }
      },
      [&](std::string_view name) {
        // Ends the listing before an offset or size could outgrow 32 bits; the count then covers
        // only the pictures taken so far. The text never passes kMaxText, so the subtraction can't
        // wrap.
        if (name.size() > kMaxText - text.size()) return false;
        Item item;
        if constexpr (P.keys) {
          item = {0, static_cast<uint32_t>(text.size()),
                  static_cast<uint32_t>(name.size())};
        } else {
          item = {static_cast<uint32_t>(text.size()),
                  static_cast<uint32_t>(name.size())};
        }
        if constexpr (P.growable) {
          char* const into = text.Extend(name.size());
          Item* const slot = items.Extend(1);
          // Both sizes are still unchanged here, so a failure never leaves a name without its
          // entry. The string and vector branch throws by itself when memory runs out.
          if (into == nullptr || slot == nullptr) throw std::bad_alloc();
          std::memcpy(into, name.data(), name.size());
          *slot = item;
          text.Grow(name.size());
          items.Grow(1);
        } else {
          text.append(name);
          items.push_back(item);
        }
        return true;
      });
  // Taken only once the listing is over, since growing may move the buffer. Entries hold offsets
  // for the same reason.
  const char* const base = text.data();
  const auto name_of = [base](const Item& item) {
    return std::string_view(base + item.offset, item.size);
  };
  const PageRange range = RangeOf(items.size(), last, per_page);
  if (range.first < range.end) {
    Item* const all = items.data();
    Item* const stop = all + items.size();
    const auto order = [&](auto less) {
      if (range.first > 0) std::nth_element(all, all + range.first, stop, less);
      if (range.end < items.size()) {
        std::nth_element(all + range.first, all + range.end, stop, less);
      }
      std::sort(all + range.first, all + range.end, less);
    };
    if constexpr (P.keys) {
      const size_t shared = SharedStart(items.data(), items.size(), name_of);
      // Every entry needs its key, not just the page's, because the selections compare entries
      // from the whole folder. The shared bytes are skipped so that the eight bytes of the key
      // fall where names differ.
      for (Item& item : items) item.key = SortKey(name_of(item), shared);
      order([base](const Item& a, const Item& b) noexcept {
        if (a.key != b.key) return a.key < b.key;
        // Equal keys settle only eight folded bytes; the full comparison decides the rest,
        // including names that differ in case alone.
        return NameLess<P>({base + a.offset, a.size}, {base + b.offset, b.size});
      });
    } else {
      order([base](const Item& a, const Item& b) noexcept {
        return NameLess<P>({base + a.offset, a.size}, {base + b.offset, b.size});
      });
    }
  }
  FolderPage page{items.size(), {}};
  for (size_t i = range.first; i < range.end; ++i) {
    // Copies the name, as the buffer ends with this call.
    page.names.emplace_back(name_of(items[i]));
  }
  return page;
}

// One std::string per name (with its key beside it, or not).
template <Pieces P>
FolderPage ReadPageInStrings(const std::string& folder, bool last, size_t per_page) {
  struct Keyed {
    uint64_t key;
    std::string name;
  };
  using Item = std::conditional_t<P.keys, Keyed, std::string>;
  // The return type is spelled out because a deduced one would be std::string: each call would
  // copy the name, and the views kept in SharedStart would outlive that copy.
  const auto name_of = [](const Item& item) -> std::string_view {
    if constexpr (P.keys) {
      return item.name;
    } else {
      return item;
    }
  };
  std::vector<Item> items;
  // Only counts bytes, so that this reader stops at the same total as the one with a single
  // buffer.
  size_t text = 0;
  ForEachPicture<P>(
      folder, [&](size_t bytes) { items.reserve(bytes / 12); },
      [&](std::string_view name) {
        if (name.size() > kMaxText - text) return false;
        text += name.size();
        if constexpr (P.keys) {
          items.push_back({0, std::string(name)});
        } else {
          items.emplace_back(name);
        }
        return true;
      });
  const PageRange range = RangeOf(items.size(), last, per_page);
  if constexpr (P.keys) {
    if (range.first < range.end) {
      const size_t shared = SharedStart(items.data(), items.size(), name_of);
      for (Item& item : items) item.key = SortKey(item.name, shared);
    }
    OrderRange(items, range.first, range.end, [](const Item& a, const Item& b) {
      if (a.key != b.key) return a.key < b.key;
      return NameLess<P>(a.name, b.name);
    });
  } else {
    OrderRange(items, range.first, range.end,
               [](const Item& a, const Item& b) { return NameLess<P>(a, b); });
  }
  FolderPage page{items.size(), {}};
  for (size_t i = range.first; i < range.end; ++i) {
    page.names.emplace_back(name_of(items[i]));
  }
  return page;
}

// The growable flag is read only in the reader with arrays, so with arrays off it changes nothing.
template <Pieces P>
FolderPage ReadPage(const std::string& folder, bool last, size_t per_page) {
  if constexpr (P.arrays) {
    return ReadPageInArrays<P>(folder, last, per_page);
  } else {
    return ReadPageInStrings<P>(folder, last, per_page);
  }
}

FolderPage ReadPageGallery(const std::string& folder, bool last, size_t per_page) {
  PictureList list = ReadPictureNames(folder);
  const PageRange range = RangeOf(list.size(), last, per_page);
  list.OrderRange(range.first, range.end);
  FolderPage page{list.size(), {}};
  for (size_t i = range.first; i < range.end; ++i) page.names.emplace_back(list[i]);
  return page;
}

FolderPage ReadPagePlain(const std::string& folder, bool last, size_t per_page) {
  std::vector<std::string> names = ReadPictureNamesPlain(folder);
  const PageRange range = RangeOf(names.size(), last, per_page);
  OrderRangePlain(names, range.first, range.end);
  return {names.size(), std::vector<std::string>(
                            names.begin() + static_cast<long>(range.first),
                            names.begin() + static_cast<long>(range.end))};
}

// The lean reader: what is left of the gallery's when each piece that
// buys less than a tenth of the time at every folder size goes, except the
// one buffer of names, which buys memory.
constexpr Pieces kLean{false, true, false, true, false, false, false};
constexpr Pieces kLeanGrowableUnreserved{false, true, true, false, false, false, false};

// Takes its argument by value and is constexpr, so the changed set can itself be a template
// argument of ReadPage.
template <bool Pieces::*piece>
constexpr Pieces Toggled(Pieces pieces) {
  pieces.*piece = !(pieces.*piece);
  return pieces;
}

// "specialised-X" is kAll without X, while "lean+X" and "lean-X" add a piece to kLean or take one
// away. The timing program looks up "gallery" and "plain" by name and uses them unchecked as its
// bases, so those two names have to stay.
const FolderVariant kVariants[] = {
    {"gallery", "ReadPictureNames and OrderRange", ReadPageGallery},
    {"plain", "readdir, vector<string>, nth_element (bench/plain_folder.cpp)",
     ReadPagePlain},
    {"specialised", "the gallery's reader at 55c30e1, as copied here",
     ReadPage<kAll>},
    {"specialised-getdents", "readdir instead of getdents64",
     ReadPage<Toggled<&Pieces::getdents>(kAll)>},
    {"specialised-arrays", "vector<string> instead of one buffer and entries",
     ReadPage<Toggled<&Pieces::arrays>(kAll)>},
    {"specialised-growable", "string and vector instead of GrowableArray",
     ReadPage<Toggled<&Pieces::growable>(kAll)>},
    {"specialised-reserve", "no room taken from the folder's size",
     ReadPage<Toggled<&Pieces::reserve>(kAll)>},
    {"specialised-keys", "PictureNameLess on every comparison, no keys",
     ReadPage<Toggled<&Pieces::keys>(kAll)>},
    {"specialised-word", "PictureNameLess byte by byte",
     ReadPage<Toggled<&Pieces::word_compare>(kAll)>},
    {"specialised-suffix", "the suffix test byte by byte",
     ReadPage<Toggled<&Pieces::suffix_trick>(kAll)>},
    {"lean", "readdir, one string of names and a vector of offset/size "
             "entries reserved from the folder's size, no keys, both byte "
             "rules byte by byte",
     ReadPage<kLean>},
    {"lean+getdents", "getdents64 instead of readdir",
     ReadPage<Toggled<&Pieces::getdents>(kLean)>},
    {"lean-arrays", "vector<string> (reserved) instead of one buffer",
     ReadPage<Toggled<&Pieces::arrays>(kLean)>},
    {"lean+growable", "GrowableArray instead of string and vector",
     ReadPage<Toggled<&Pieces::growable>(kLean)>},
    {"lean-reserve", "no room taken from the folder's size",
     ReadPage<Toggled<&Pieces::reserve>(kLean)>},
    {"lean-reserve+growable",
     "GrowableArray instead of string and vector, no room reserved",
     ReadPage<kLeanGrowableUnreserved>},
    {"lean+keys", "16-byte entries with keys",
     ReadPage<Toggled<&Pieces::keys>(kLean)>},
    {"lean+word", "PictureNameLess a word at a time",
     ReadPage<Toggled<&Pieces::word_compare>(kLean)>},
    {"lean+suffix", "the one-load suffix test",
     ReadPage<Toggled<&Pieces::suffix_trick>(kLean)>},
};

// The ordering of a range, with or without keys, on entries of one buffer.
template <typename Entry>
void OrderEntries(const char* base, std::vector<Entry>& entries, size_t first,
                  size_t end, bool keys) {
  if (first >= end) return;
  const auto name_of = [base](const Entry& e) {
    return std::string_view(base + e.offset, e.size);
  };
  // Both ways work on the same entry type, so the key's room is there either way. Ties between
  // keys go to WordLess, while the way without keys calls PictureNameLess.
  if (keys) {
    const size_t shared = SharedStart(entries.data(), entries.size(), name_of);
    for (Entry& e : entries) e.key = SortKey(name_of(e), shared);
    OrderRange(entries, first, end, [base](const Entry& a, const Entry& b) noexcept {
      if (a.key != b.key) return a.key < b.key;
      return WordLess({base + a.offset, a.size}, {base + b.offset, b.size});
    });
  } else {
    OrderRange(entries, first, end, [base](const Entry& a, const Entry& b) noexcept {
      return PictureNameLess({base + a.offset, a.size}, {base + b.offset, b.size});
    });
  }
}

}  // namespace

// Orders by folded bytes, then shorter first, then by raw bytes, so only identical names tie.
// "A.jpg" and "a.jpg" fold alike and have one length, so the raw 0x41 puts "A.jpg" first.
bool WordLess(std::string_view a, std::string_view b) noexcept {
  const size_t common = std::min(a.size(), b.size());
  size_t i = FirstDifference(a.data(), b.data(), common);
  while (i < common) {
    const unsigned char fa = FoldAscii(static_cast<unsigned char>(a[i]));
    const unsigned char fb = FoldAscii(static_cast<unsigned char>(b[i]));
    if (fa != fb) return fa < fb;
    ++i;
    // The bytes differed only in case, so the search for the next raw difference resumes one byte
    // further on.
    i += FirstDifference(a.data() + i, b.data() + i, common - i);
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

bool OneLoadSuffix(std::string_view name) noexcept {
  if (name.size() < 4) return false;
  char tail[4];
  std::memcpy(tail, name.data() + name.size() - 4, sizeof tail);
  // Setting bit 5 turns a capital into its small letter, and only the two cases of a letter end up
  // as that letter. The dot in tail[0] is left as read, because there 0x0E would turn into a dot
  // too.
  tail[1] = static_cast<char>(tail[1] | 0x20);
  tail[2] = static_cast<char>(tail[2] | 0x20);
  tail[3] = static_cast<char>(tail[3] | 0x20);
  return std::memcmp(tail, ".jpg", 4) == 0 || std::memcmp(tail, ".gif", 4) == 0;
}

size_t CountPictures(const std::string& folder, ListWay way) {
  size_t count = 0;
  const auto add = [&count](std::string_view) {
    ++count;
    return true;
  };
  // Both kAll and kLean have reserve set, so the fstat still runs and is part of the work; only
  // its result is dropped.
  const auto no_reserve = [](size_t) {};
  switch (way) {
    case ListWay::kGetdents:
      ForEachPicture<kAll>(folder, no_reserve, add);
      break;
    case ListWay::kReaddir:
      ForEachPicture<kLean>(folder, no_reserve, add);
      break;
    case ListWay::kFilesystem: {
      std::error_code error;
      // A failed open or increment sets error and ends the loop with the count so far.
      for (std::filesystem::directory_iterator it(folder + "/", error), end;
           !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (!HasPictureSuffix(name)) continue;
        // is_regular_file and is_directory follow links, with a stat only
        // where the entry's type is a link or unknown.
        if (it->is_regular_file(error) || it->is_directory(error)) ++count;
        // An error from the type tests concerns this entry only; left set, it would end the loop.
        error.clear();
      }
      break;
    }
  }
  return count;
}

NameArrays::NameArrays(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    // The offset is the text's length before the name is appended, so this has to come first:
    // "a.jpg" and "bc.gif" get offsets 0 and 5. All names together have to fit in 32 bits.
    entries_.push_back({0, static_cast<uint32_t>(text_.size()),
                        static_cast<uint32_t>(name.size())});
    text_ += name;
  }
  given_ = entries_;
}

// Puts the entries back in the order given, so that each ordering can start from the same
// arrangement. It copies in place and allocates nothing; the text never changes.
void NameArrays::Reset() noexcept {
  std::memcpy(entries_.data(), given_.data(), entries_.size() * sizeof(Entry));
}

void NameArrays::OrderWithKeys(size_t first, size_t end) noexcept {
  OrderEntries(text_.data(), entries_, first, end, true);
}

void NameArrays::OrderWithoutKeys(size_t first, size_t end) noexcept {
  OrderEntries(text_.data(), entries_, first, end, false);
}

// Gives the name now at position i, which is its sorted place only within the range last ordered.
// The view points into text_ and lasts no longer than it.
std::string_view NameArrays::operator[](size_t i) const noexcept {
  return {text_.data() + entries_[i].offset, entries_[i].size};
}

std::span<const FolderVariant> FolderVariants() { return kVariants; }

// Returns a pointer into kVariants, so looking up one name twice gives the same address, which the
// timing program uses to drop repeats. The name has to match exactly; otherwise the result is
// null.
const FolderVariant* FindFolderVariant(std::string_view name) {
  for (const FolderVariant& variant : kVariants) {
    if (variant.name == name) return &variant;
  }
  return nullptr;
}

std::string FormatPage(const FolderPage& page) {
  // The count line is written even without pictures, so an empty folder gives "0" and a line end.
  std::string out = std::to_string(page.pictures) + "\n";
  for (const std::string& name : page.names) {
    out += name;
    out += '\n';
  }
  return out;
}

}  // namespace gallery::bench
