#include "gallery/page_sources.h"

#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace gallery {
namespace {

SiteCache* process_cache = nullptr;

// The part of a folder's key that says how it was read: a folder read by
// other rules (the settings changed) is another item.
std::string RulesKey(const ListRules& rules) {
  std::string key(1, '\0');
  for (const std::string& suffix : rules.types.suffixes()) {
    key += suffix;
    key += ',';
  }
  key += rules.albums ? 'a' : '-';
  key += ListOrderName(rules.order);
  return key;
}

// Whether a lookup's time is too young to stand for the entry, as
// IsRacy says of a state.
bool AnyLookupRacy(const std::vector<FolderLookup>& lookups, int64_t taken_ns) {
  return std::any_of(lookups.begin(), lookups.end(), [taken_ns](const FolderLookup& lookup) {
    return lookup.time > taken_ns - kRacyWindowNs;
  });
}

// File systems whose watches report every change made to them: local
// ones. A network file system reports only what this machine changed.
bool WatchesSeeEveryChange(const std::string& folder) {
  struct statfs info;
  if (::statfs(folder.c_str(), &info) != 0) return false;
  switch (static_cast<unsigned long>(info.f_type)) {
    case 0xEF53:      // ext2, ext3, ext4
    case 0x58465342:  // XFS
    case 0x9123683E:  // Btrfs
    case 0x01021994:  // tmpfs
    case 0xF2F52010:  // F2FS
      return true;
    default:
      return false;
  }
}

template <typename Table, typename Item>
void Keep(Table& table, size_t limit, const std::string& key, Item item) {
  if (table.size() >= limit && table.find(key) == table.end()) table.clear();
  table.insert_or_assign(key, std::move(item));
}

}  // namespace

void PageSources::Add(const std::string& path, const FileState& state) {
  if (!enabled_) return;
  for (const auto& item : items_) {
    if (item.first == path) return;
  }
  items_.emplace_back(path, state);
}

void PageSources::AddTime(const std::string& label, int64_t time_ns) {
  FileState state;
  state.exists = true;
  state.modified_ns = time_ns;
  state.changed_ns = time_ns;
  Add(label, state);
}

void PageSources::Note(const std::string& path) {
  if (enabled_) Add(path, StateOf(path));
}

void PageSources::NoteWithParents(const std::string& root, const std::string& path) {
  if (!enabled_) return;
  std::string at = path;
  while (true) {
    const FileState state = StateOf(at);
    Add(at, state);
    if (state.exists || at.size() <= root.size()) return;
    at.resize(at.rfind('/'));
  }
}

bool PageSources::AnyRacy(int64_t now_ns) const noexcept {
  return std::any_of(items_.begin(), items_.end(),
                     [now_ns](const auto& item) { return IsRacy(item.second, now_ns); });
}

int64_t PageSources::NewestNs() const noexcept {
  int64_t newest = 0;
  for (const auto& item : items_) {
    newest = std::max({newest, item.second.modified_ns, item.second.changed_ns});
  }
  return newest;
}

SiteCache* SiteCache::Get() noexcept { return process_cache; }

void SiteCache::EnableForThisProcess() {
  if (process_cache == nullptr) process_cache = new SiteCache();
}

std::shared_ptr<const std::string> SiteCache::Text(const std::string& path,
                                                   const std::function<std::string()>& read,
                                                   FileState* state) {
  const FileState now = StateOf(path);
  *state = now;
  if (const auto kept = texts_.find(path);
      kept != texts_.end() && now.regular && kept->second.state == now) {
    return kept->second.value;
  }
  const int64_t taken = WallClockNs();
  auto text = std::make_shared<const std::string>(read());
  if (now.regular && StateOf(path) == now && !IsRacy(now, taken)) {
    Keep(texts_, kMaxKept, path, Kept<const std::string>{now, {}, ListOrder::kName, text});
  } else {
    texts_.erase(path);
  }
  return text;
}

int SiteCache::Watch(const std::string& folder, const std::string& key) {
  if (!WatchesSeeEveryChange(folder)) return -1;
  if (watches_ < 0) watches_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watches_ < 0) return -1;
  constexpr uint32_t kChanges = IN_ATTRIB | IN_MODIFY | IN_CLOSE_WRITE | IN_CREATE |
                                IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF |
                                IN_MOVE_SELF;
  const int watch = ::inotify_add_watch(watches_, folder.c_str(), kChanges);
  if (watch < 0) return -1;  // out of watches, say: look entries up instead
  watched_keys_[watch].push_back(key);
  return watch;
}

void SiteCache::TakeWatchEvents() {
  if (watches_ < 0) return;
  alignas(inotify_event) char buffer[16384];
  while (true) {
    const ssize_t size = ::read(watches_, buffer, sizeof buffer);
    if (size <= 0) return;  // EAGAIN: nothing more has happened
    for (ssize_t at = 0; at < size;) {
      inotify_event event;
      std::memcpy(&event, buffer + at, sizeof event);
      at += static_cast<ssize_t>(sizeof event + event.len);
      if ((event.mask & IN_Q_OVERFLOW) != 0) {
        // Events were lost: nothing watched can be trusted.
        ForgetFolders();
        return;
      }
      const auto keys = watched_keys_.find(event.wd);
      if (keys == watched_keys_.end()) continue;
      for (const std::string& key : keys->second) folders_.erase(key);
      watched_keys_.erase(keys);
      if ((event.mask & IN_IGNORED) == 0) ::inotify_rm_watch(watches_, event.wd);
    }
  }
}

void SiteCache::ForgetFolders() {
  folders_.clear();
  folder_bytes_ = 0;
  watched_keys_.clear();
  // Closing the descriptor ends every watch at once.
  if (watches_ >= 0) ::close(watches_);
  watches_ = -1;
}

std::shared_ptr<FolderContents> SiteCache::Folder(const std::string& folder,
                                                  const ListRules& rules,
                                                  FileState* state) {
  TakeWatchEvents();
  const std::string key = folder + RulesKey(rules);
  const FileState now = StateOf(folder);
  *state = now;
  if (const auto kept = folders_.find(key);
      kept != folders_.end() && now.folder && kept->second.state == now &&
      FolderLookupsHold(folder, rules.order, kept->second.lookups)) {
    return kept->second.value;
  }
  // Watched from before the read, so that a change while reading is
  // reported too.
  const int watch = rules.order == ListOrder::kName ? -1 : Watch(folder, key);
  const int64_t taken = WallClockNs();
  auto contents = std::make_shared<FolderContents>(ReadFolder(folder, rules, true));
  std::vector<FolderLookup> lookups = std::move(contents->lookups);
  contents->lookups.clear();
  if (contents->whole && now.folder && StateOf(folder) == now && !IsRacy(now, taken) &&
      !AnyLookupRacy(lookups, taken)) {
    // Ordered once here, so that no request changes what others share.
    contents->pictures.OrderAll();
    contents->albums.OrderAll();
    // Every entry is still looked up on each use, watched or not: a watch
    // hears nothing of a picture changed through another name (a hard
    // link, made at any time without an event here), nor of an album whose
    // time moves with what it holds.
    const size_t bytes = contents->pictures.Compact() + contents->albums.Compact();
    if (folder_bytes_ + bytes > kMaxFolderBytes || folders_.size() >= kMaxKept) {
      ForgetFolders();
      // The watch just made went with the others: a later request watches
      // anew.
      if (watch >= 0) lookups.clear();
      if (watch >= 0) return contents;
    }
    // A folder kept before under this key is counted twice until the next
    // clearing: the count only needs to bound the memory.
    folder_bytes_ += bytes;
    Keep(folders_, kMaxKept, key,
         Kept<FolderContents>{now, std::move(lookups), rules.order, contents});
  } else {
    folders_.erase(key);
  }
  return contents;
}

std::shared_ptr<const std::vector<std::string>> SiteCache::FileNames(const std::string& folder,
                                                                     FileState* state) {
  const FileState now = StateOf(folder);
  *state = now;
  if (const auto kept = file_names_.find(folder);
      kept != file_names_.end() && now.folder && kept->second.state == now &&
      FolderLookupsHold(folder, ListOrder::kName, kept->second.lookups)) {
    return kept->second.value;
  }
  file_names_.erase(folder);
  // A folder that can be listed but not searched lists names that a lookup
  // by path does not find: only lookups tell then.
  if (!now.folder || ::access(folder.c_str(), X_OK) != 0) return nullptr;
  const int64_t taken = WallClockNs();
  std::vector<FolderLookup> lookups;
  auto names = ReadFileNames(folder, lookups);
  if (!names) return nullptr;
  auto shared = std::make_shared<const std::vector<std::string>>(std::move(*names));
  if (StateOf(folder) == now && !IsRacy(now, taken)) {
    Keep(file_names_, kMaxKept, folder,
         Kept<const std::vector<std::string>>{now, std::move(lookups), ListOrder::kName,
                                              shared});
  }
  return shared;
}

}  // namespace gallery
