// The one record of what a page read from disk.
//
// Every reader (gallery/site_reader.h) writes into it as it reads: each file
// and folder whose state decides the page's bytes, with that state. The
// HTTP validators are made from it (Last-Modified is the newest time in it,
// and a page made from something too young to trust gets none), and a
// FastCGI worker keeps a finished answer while every item of it holds
// (app/answer_cache.h). Nothing else says what a page was made from.
#ifndef GALLERY_GALLERY_READ_RECORD_H_
#define GALLERY_GALLERY_READ_RECORD_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/file_state.h"

namespace gallery {

class ReadRecord {
 public:
  struct Item {
    Item(std::string path_of, const FileState& state_of, bool is_watched = false,
         std::string key = std::string(), uint64_t serial = 0)
        : path(std::move(path_of)),
          state(state_of),
          watched(is_watched),
          kept_key(std::move(key)),
          kept_serial(serial) {}

    std::string path;
    FileState state;
    // Decides the answer without being part of the page (whether a log
    // line is written): not counted by the validators.
    bool watched = false;
    // Set when the item was given from what a worker keeps (KeptSite):
    // its key there and the serial of the kept item, which must still be
    // the one kept for the item to hold. 0 when read afresh.
    std::string kept_key;
    uint64_t kept_serial = 0;
  };

  // Nothing is recorded until switched on: only a site with validators, or
  // a worker that keeps answers, pays for the look at each source.
  void Enable() noexcept { enabled_ = true; }
  bool enabled() const noexcept { return enabled_; }

  // Records `item`, when enabled. The first record of a path stands, but
  // for what a kept item adds to it (its key and serial).
  void Add(Item item);
  // Records `path` as it is now, when enabled and not recorded yet.
  void Note(const std::string& path);
  // As Note, as something that decides whether a log line is written.
  void Watch(const std::string& path);
  // Records `path` and, when it does not exist, the nearest folder above it
  // that exists (up to `root`; it changes when the path comes into being)
  // and the missing entry of that folder on the way (a link to nowhere,
  // which comes to lead somewhere without the folder changing), when
  // enabled. `path` must start with `root` and "/".
  void NoteWithParents(const std::string& root, const std::string& path);
  // Records a time that the page depends on without a file of its own
  // (the entries of a list in time order), under `label`.
  void AddTime(const std::string& label, int64_t time_ns);

  // Says that the page was made from something that no state in this
  // record vouches for (a folder read short, a folder whose entries only a
  // lookup each can tell): such a page is never given again.
  void MarkUnkeepable() noexcept { keepable_ = false; }
  bool keepable() const noexcept { return keepable_; }

  const std::vector<Item>& items() const noexcept { return items_; }

  // True when a source's state, or a recorded time, is too young at
  // `now_ns` to tell a later change within the same clock tick (IsRacy);
  // watched items count only with `count_watched`.
  bool AnyRacy(int64_t now_ns, bool count_watched = false) const noexcept;
  // The newest modification or change time among the sources (watched
  // items aside), in nanoseconds since 1970 (0 when none).
  int64_t NewestNs() const noexcept;
  // About how many bytes the record holds, for a cache's bound.
  size_t Bytes() const noexcept;

 private:
  bool Recorded(const std::string& path, bool watched) const noexcept;

  bool enabled_ = false;
  bool keepable_ = true;
  std::vector<Item> items_;
  std::vector<std::pair<std::string, int64_t>> times_;
};

}  // namespace gallery

#endif  // GALLERY_GALLERY_READ_RECORD_H_
