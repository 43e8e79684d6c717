// The pictures of a folder: which entries count as pictures, and the order
// in which the list page shows them.
#ifndef GALLERY_GALLERY_PICTURE_FOLDER_H_
#define GALLERY_GALLERY_PICTURE_FOLDER_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>

namespace gallery {

// True when `name` ends in ".jpg" or ".gif", ASCII letter case ignored
// ("c.JPG" and ".gif" count; "x.jpeg" does not).
bool HasPictureSuffix(std::string_view name) noexcept;

// The order of picture names: byte by byte as unsigned values, with the
// ASCII letters A-Z read as a-z (so "_" comes before every letter and bytes
// above 127 after them); a name that is the start of another comes first.
// Two names equal under that rule (they differ only in letter case) are
// ordered by their plain bytes, so "A.jpg" comes before "a.jpg". A strict
// weak ordering, total on distinct names; never allocates.
bool PictureNameLess(std::string_view a, std::string_view b) noexcept;

// A growable array of trivially copyable values that grows with realloc:
// once it is large enough for the allocator to map it on its own, growing
// moves the pages instead of copying them, so a folder of any size is read
// without copying its names over and over and without the old and the new
// block both being resident.
template <typename T>
class GrowableArray {
 public:
  GrowableArray() = default;
  ~GrowableArray() { std::free(data_); }
  GrowableArray(GrowableArray&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  GrowableArray& operator=(GrowableArray&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
    return *this;
  }
  GrowableArray(const GrowableArray&) = delete;
  GrowableArray& operator=(const GrowableArray&) = delete;

  T* data() noexcept { return data_; }
  const T* data() const noexcept { return data_; }
  size_t size() const noexcept { return size_; }
  T* begin() noexcept { return data_; }
  T* end() noexcept { return data_ + size_; }
  T& operator[](size_t i) noexcept { return data_[i]; }
  const T& operator[](size_t i) const noexcept { return data_[i]; }

  // Room for `capacity` values in all, allocated now; false when memory
  // runs out (the array is then as it was). Only what is filled ever
  // becomes resident once the block is large enough to be mapped on its
  // own, so a generous guess costs address space, not memory.
  bool Reserve(size_t capacity) noexcept {
    if (capacity <= capacity_) return true;
    void* grown = std::realloc(data_, capacity * sizeof(T));
    if (grown == nullptr) return false;
    data_ = static_cast<T*>(grown);
    capacity_ = capacity;
    return true;
  }

  // Room for `count` more values at the end, to be filled and then
  // committed with Grow. Null when memory runs out.
  T* Extend(size_t count) noexcept {
    if (capacity_ - size_ < count) {
      size_t capacity = capacity_ < 1024 ? 1024 : capacity_ * 2;
      if (capacity - size_ < count) capacity = size_ + count;
      void* grown = std::realloc(data_, capacity * sizeof(T));
      if (grown == nullptr) return nullptr;
      data_ = static_cast<T*>(grown);
      capacity_ = capacity;
    }
    return data_ + size_;
  }
  void Grow(size_t count) noexcept { size_ += count; }

 private:
  T* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

// The picture names of one folder. All names sit in one buffer and the
// list holds small fixed-size entries pointing into it: a folder of any
// size costs a few allocations, and ordering moves entries, not strings.
class PictureList {
 public:
  size_t size() const noexcept { return entries_.size(); }
  bool empty() const noexcept { return entries_.size() == 0; }
  // The name at `index` (below size()); valid until the list is moved or
  // destroyed.
  std::string_view operator[](size_t index) const noexcept {
    const Entry& entry = entries_[index];
    return std::string_view(text_.data() + entry.offset, entry.size);
  }

  // Puts into positions `first` to `end` - 1 the names that PictureNameLess
  // order puts there, in that order; the names before `first` then all
  // order before them and those from `end` on after them, each group in no
  // particular order. Costs time in proportion to size(), plus the sorting
  // of the range itself, so that one page of a large folder does not pay
  // for sorting the whole folder. Needs first <= end <= size(); an empty
  // range leaves the list as it is.
  void OrderRange(size_t first, size_t end) noexcept;

 private:
  friend PictureList ReadPictureNames(const std::string& folder);

  struct Entry {
    // Eight bytes of the name with the letters folded, as one number that
    // orders like them. They are taken from where the names of the list
    // first differ, since every name agrees (letters folded) before that:
    // camera names share long starts ("IMG_0"), and keys taken from the
    // start would mostly be equal. Most comparisons end here.
    uint64_t key;
    uint32_t offset;  // into text_
    uint32_t size;
  };
  void MakeKeys() noexcept;

  GrowableArray<char> text_;  // the names back to back, in folder order
  GrowableArray<Entry> entries_;
};

// The names (without the folder) of the pictures in `folder`, in the order
// the folder gives them. The folder is opened as `folder` followed by "/",
// the text used as given. A picture is an entry with a picture suffix that
// is a regular file or a folder, or a symbolic link to one of them; hidden
// (dot) entries count too. Broken links, sockets, FIFOs and devices are
// skipped. A folder that is missing or cannot be read gives no names and no
// failure; a read error part way keeps the names read so far, and so does a
// folder whose picture names pass 4 GiB in all. Throws std::bad_alloc when
// memory runs out.
PictureList ReadPictureNames(const std::string& folder);

}  // namespace gallery

#endif  // GALLERY_GALLERY_PICTURE_FOLDER_H_
