// What a FastCGI worker keeps of the site between requests, and the reader
// that gives it.
//
// KeptSite holds what costs the most to read again: the settings and
// template texts, what each folder holds, and the names in each thumbnails
// folder. A KeepingReader, one per page, gives a kept item only after
// checking it against the file system (the file's state, and the lookups
// of the entries the folder's own state cannot vouch for), and reads the
// item again on any difference, so that a page is never other than a
// DirectReader would make it at that moment. A CGI process keeps nothing.
#ifndef GALLERY_GALLERY_KEPT_SITE_H_
#define GALLERY_GALLERY_KEPT_SITE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gallery/read_record.h"
#include "gallery/site_reader.h"
#include "runtime/file_state.h"

namespace gallery {

class KeptSite {
 public:
  // No more bytes than this are kept of all items together (texts, folder
  // lists and thumbnail names, with their keys), well within a worker's
  // memory limit: when an item would pass it, everything kept is let go and
  // fills again with what is asked for. An item that alone passes it is
  // not kept.
  static constexpr size_t kMaxBytes = size_t{256} << 20;

  // Keeps no more than `max_bytes` (as bytes() counts them).
  explicit KeptSite(size_t max_bytes = kMaxBytes) noexcept : max_bytes_(max_bytes) {}

  // True when the item a KeepingReader recorded as given from here is
  // still the one kept and still stands for its path, whose state is
  // `now`, by the same checks as a read makes; false for an item read
  // afresh. Reads nothing but the lookups a kept folder needs.
  bool Holds(const ReadRecord::Item& item, const FileState& now) const;

  // Lets go of every kept item; a record that names one no longer holds.
  void Forget() noexcept;

  // The bytes of every kept item and its key together, as counted against
  // the bound; 0 exactly when nothing is kept.
  size_t bytes() const noexcept { return bytes_; }

 private:
  friend class KeepingReader;

  template <typename T>
  struct Kept {
    FileState state;
    FolderLookups lookups;
    std::shared_ptr<T> value;
    // Told out once in the process, never again: a record names the item
    // by it, and never holds the item itself, so that a kept answer holds
    // no list the site has let go.
    uint64_t serial = 0;
    size_t bytes = 0;  // what it counts against the bound, its key included
  };
  template <typename T>
  using Table = std::map<std::string, Kept<T>>;

  template <typename T>
  static bool Stands(const Kept<T>& kept, const std::string& path, const FileState& now);

  // Keeps `item` under `key` in `table`, in place of what was kept there,
  // and returns the serial it is told out under; 0, keeping nothing, when
  // the item alone passes the bound.
  template <typename T>
  uint64_t Keep(Table<T>& table, const std::string& key, Kept<T> item);
  // Lets go of what `table` keeps under `key`, or of all it keeps.
  template <typename T>
  void Drop(Table<T>& table, const std::string& key) noexcept;
  template <typename T>
  void Drop(Table<T>& table) noexcept;

  // More items than a site shows at once are not kept: a table is emptied
  // when it reaches this size, and fills again with what is asked for.
  static constexpr size_t kMaxKept = 4096;
  size_t max_bytes_;
  size_t bytes_ = 0;

  Table<const std::string> texts_;
  Table<FolderContents> folders_;
  Table<const std::vector<std::string>> file_names_;
};

// Reads through a KeptSite and records every item, whatever the site's
// settings: the worker keeps a finished answer against the record.
class KeepingReader : public SiteReader {
 public:
  explicit KeepingReader(KeptSite& site) : site_(site) { record_.Enable(); }

  std::shared_ptr<const std::string> Text(const std::string& path,
                                          const std::function<std::string()>& read) override;
  // Expands the kept text, read whole while the file is unchanged.
  std::string Template(const std::string& path, const Expand& expand) override;
  std::shared_ptr<FolderContents> Folder(const std::string& folder,
                                         const ListRules& rules) override;
  // Null, and each name looked up, when the folder cannot be both listed
  // and searched: lookups by path do not find names such a folder lists.
  std::shared_ptr<const std::vector<std::string>> ThumbnailNames(
      const std::string& folder) override;

 private:
  // The item kept in `table` under `key` when it still stands for `path`,
  // whose state is `now`, recorded as given (`kind` names the table);
  // null otherwise.
  template <typename T>
  std::shared_ptr<T> Given(const KeptSite::Table<T>& table, char kind, const std::string& key,
                           const std::string& path, const FileState& now);
  // Records `path` as read afresh; `kept` is the serial it was kept under,
  // 0 when it was not kept, which leaves the page unkeepable.
  void Read(char kind, const std::string& key, const std::string& path, const FileState& now,
            uint64_t kept);

  KeptSite& site_;
};

}  // namespace gallery

#endif  // GALLERY_GALLERY_KEPT_SITE_H_
