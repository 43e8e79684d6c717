// What a page was built from, and what may be kept from one request to the
// next.
//
// PageSources records every file and folder whose state decides a page's
// bytes, with that state: the HTTP validators (Last-Modified, ETag) are
// made from it. SiteCache keeps, in a process that answers many requests
// (a FastCGI worker), what costs the most to read again: settings and
// template texts, and what each folder holds. Each kept item is checked
// against the file system before every use and read again on any
// difference, so a page is never other than a fresh read would make it.
#ifndef GALLERY_GALLERY_PAGE_SOURCES_H_
#define GALLERY_GALLERY_PAGE_SOURCES_H_

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gallery/list_rules.h"
#include "gallery/picture_folder.h"
#include "runtime/file_state.h"

namespace gallery {

class PageSources {
 public:
  // Nothing is recorded until switched on: only sites with validators pay
  // for the look at each source.
  void Enable() noexcept { enabled_ = true; }
  bool enabled() const noexcept { return enabled_; }

  // Records `path` in `state`. A path recorded before keeps its first
  // state.
  void Add(const std::string& path, const FileState& state);
  // Records a time that the page depends on without a file of its own
  // (the entries of a list in time order), under `label`.
  void AddTime(const std::string& label, int64_t time_ns);
  // Records `path` as it is now, when enabled.
  void Note(const std::string& path);
  // Records `path` as it is now, when enabled, as something that decides
  // the answer without being part of the page (whether a log line is
  // written): not counted by the validators, and kept apart in watched().
  void Watch(const std::string& path);

  // Records `path` and, when it does not exist, the nearest folder above it
  // that exists (up to `root`; it changes when the path comes into being)
  // and the missing entry of that folder on the way (a link to nowhere,
  // which comes to lead somewhere without the folder changing), when
  // enabled. `path` must start with `root` and "/".
  void NoteWithParents(const std::string& root, const std::string& path);

  // The files and folders recorded, each with its state (times recorded
  // with AddTime are not among them).
  const std::vector<std::pair<std::string, FileState>>& items() const noexcept {
    return items_;
  }
  // The files and folders recorded by Watch, each with its state.
  const std::vector<std::pair<std::string, FileState>>& watched() const noexcept {
    return watched_;
  }

  // True when a source's state is too young, at `now_ns`, to tell a later
  // change within the same clock tick (IsRacy).
  bool AnyRacy(int64_t now_ns) const noexcept;
  // The newest modification or change time among the sources, in
  // nanoseconds since 1970 (0 when none).
  int64_t NewestNs() const noexcept;

 private:
  bool enabled_ = false;
  std::vector<std::pair<std::string, FileState>> items_;
  std::vector<std::pair<std::string, FileState>> watched_;
  std::vector<std::pair<std::string, int64_t>> times_;
};

class SiteCache {
 public:
  // The cache of this process, or null when nothing is kept between
  // requests, as in a CGI process, which answers one.
  static SiteCache* Get() noexcept;
  // Keeps items between requests from now on; the FastCGI workers call it.
  static void EnableForThisProcess();

  // The text `read` gives for the file `path`, kept while the file keeps the
  // state it had when read. `read` throws as it would uncached, and
  // nothing is kept then. `state` receives the file's state now.
  std::shared_ptr<const std::string> Text(const std::string& path,
                                          const std::function<std::string()>& read,
                                          FileState* state);

  // What `folder` holds by `rules`, every list in order (OrderAll), kept
  // while the folder keeps its state and every lookup its result. Shared
  // with later requests: callers must not change it (ordering a range of
  // an ordered list changes nothing). `state` receives the folder's state.
  std::shared_ptr<FolderContents> Folder(const std::string& folder, const ListRules& rules,
                                         FileState* state);

  // The sorted names of the regular files in `folder` (a thumbnails
  // folder), kept as Folder; null when the folder cannot be both listed and
  // searched, where only a lookup per name can tell.
  std::shared_ptr<const std::vector<std::string>> FileNames(const std::string& folder,
                                                            FileState* state);

  // One answer of Text, Folder or FileNames, recorded so that a page built
  // from it can be kept while the cache would give the very same item.
  struct Use {
    enum class Kind { kText, kFolder, kFileNames };
    Kind kind = Kind::kText;
    std::string key;   // the item's key in its table
    std::string path;  // the file or folder
    ListOrder order = ListOrder::kName;  // how a folder's lookups are checked
    // The serial of the kept item given, 0 when what was given was not
    // kept. Not the item itself: a kept answer must not hold on to a list
    // that the cache has let go, which a worker would then hold twice.
    uint64_t serial = 0;
    // FileNames gave null, which for a path that is no folder stands on
    // `state` alone.
    bool none = false;
    FileState state;  // the path's state when used
  };

  // Records every answer from now on, in place of any earlier record.
  void RecordUses();
  // The answers given since RecordUses, and stops recording.
  std::vector<Use> TakeUses();
  // True when the cache would give the item of `use` again now, by the same
  // checks as a request makes (state, lookups), without reading anything:
  // false for an item not kept, or kept no longer.
  bool StillGives(const Use& use) const;

  // Makes `cache` the cache of this process in place of the one there
  // (null for none) and returns that one; for tests that answer a
  // worker's requests in their own process.
  static SiteCache* ReplaceForThisProcess(SiteCache* cache) noexcept;

 private:
  template <typename T>
  struct Kept {
    FileState state;
    FolderLookups lookups;
    std::shared_ptr<T> value;
    // Told out once in the process, never again: a use names the item by
    // it (StillGives).
    uint64_t serial = 0;
  };

  // Lets go of every kept folder. (A list in a time order depends on every
  // entry's time, which changes without the folder changing, also through a
  // hard link in another folder: its lookups hold every entry, each looked
  // up again before each use.)
  void ForgetFolders();
  // More folders than a site shows at once are not kept: the tables are
  // emptied when they reach this size, and fill again with what is asked
  // for.
  static constexpr size_t kMaxKept = 4096;
  // Nor more names than fit well within a worker's memory limit: the
  // folders are all let go when their lists would pass this many bytes.
  static constexpr size_t kMaxFolderBytes = size_t{256} << 20;
  size_t folder_bytes_ = 0;

  // Whether a kept item still stands for `path` as it is now.
  template <typename T>
  static bool Holds(const Kept<T>& kept, const std::string& path, ListOrder order,
                    const FileState& now);

  void Record(Use::Kind kind, const std::string& key, const std::string& path,
              ListOrder order, uint64_t serial, bool none, const FileState& state);
  bool recording_ = false;
  std::vector<Use> uses_;

  std::map<std::string, Kept<const std::string>> texts_;
  std::map<std::string, Kept<FolderContents>> folders_;
  std::map<std::string, Kept<const std::vector<std::string>>> file_names_;
};

}  // namespace gallery

#endif  // GALLERY_GALLERY_PAGE_SOURCES_H_
