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
#include <unordered_map>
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

  // A symbolic link met on the way to a recorded path (any segment of it,
  // the path itself too), with the link's own state. Switching such a link
  // (a release's "current" pointed back at an older copy) changes what the
  // path reads while every time read through it may be older than the
  // page's Last-Modified: only the link's own times say when it changed.
  struct Link {
    std::string path;
    FileState state;  // LinkStateOf(path)
  };

  // Nothing is recorded until switched on: only a site with validators, or
  // a worker that keeps answers, pays for the look at each source.
  void Enable() noexcept { enabled_ = true; }
  bool enabled() const noexcept { return enabled_; }

  // Records `item`, when enabled, and the links on its path's way (a
  // watched item's aside: its state decides a log line, not the page).
  // The first record of a path stands, but for what a kept item adds to it
  // (its key and serial).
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

  // Says that a folder the page lists is there but could not be read to
  // its end (out of descriptors, a read error, no permission): the page
  // shows what was read, but no cache may keep it and no validator stand
  // for it, and it is never given again (SiteReader::NoteFolderError).
  void MarkReadFailed() noexcept {
    read_failed_ = true;
    keepable_ = false;
  }
  bool read_failed() const noexcept { return read_failed_; }

  const std::vector<Item>& items() const noexcept { return items_; }
  const std::vector<Link>& links() const noexcept { return links_; }

  // True when a source's state, a link's, or a recorded time, is too young at
  // `now_ns` to tell a later change within the same clock tick (IsRacy);
  // watched items count only with `count_watched`.
  bool AnyRacy(int64_t now_ns, bool count_watched = false) const noexcept;
  // The newest modification or change time among the sources (watched
  // items aside) and the links on their way, in nanoseconds since 1970 (0
  // when none).
  int64_t NewestNs() const noexcept;
  // About how many bytes the record holds, for a cache's bound.
  size_t Bytes() const noexcept;

 private:
  bool Recorded(const std::string& path, bool watched) const noexcept;
  // Records the links on the way to `path`, resolving it segment by
  // segment as the system does (lstat, and readlink for a link); stops at
  // the first segment that does not exist, and after 40 links, where the
  // system gives up too.
  void NoteLinksOnTheWay(const std::string& path);

  // What each path looked at on the way is, once a page: paths share most
  // of their way (the program's folder, the picture folder), and each
  // segment then costs one lstat a page, not one for every path read.
  // Scratch of the build: a copy of the record (a kept answer) leaves it
  // behind.
  struct Walked {
    bool exists = false;
    bool link = false;
    std::string target;  // a link's text
  };
  class Walks {
   public:
    Walks() = default;
    Walks(const Walks&) {}
    Walks(Walks&&) = default;
    Walks& operator=(const Walks&) {
      known.clear();
      return *this;
    }
    Walks& operator=(Walks&&) = default;
    std::unordered_map<std::string, Walked> known;
  };

  bool enabled_ = false;
  bool keepable_ = true;
  bool read_failed_ = false;
  std::vector<Item> items_;
  std::vector<Link> links_;
  std::vector<std::pair<std::string, int64_t>> times_;
  Walks walks_;
};

}  // namespace gallery

#endif  // GALLERY_GALLERY_READ_RECORD_H_
