#include "gallery/page_sources.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <type_traits>

namespace gallery {
namespace {

SiteCache* process_cache = nullptr;
// The last serial told out to a kept item, in any SiteCache of the process.
uint64_t last_serial = 0;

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
bool AnyLookupRacy(const FolderLookups& lookups, int64_t taken_ns) {
  return !lookups.empty() && lookups.NewestTime() > taken_ns - kRacyWindowNs;
}

// Adds `value` under `key`, unless `key` is there already: the first
// record of a path stands.
template <typename Value>
void AddOnce(std::vector<std::pair<std::string, Value>>& records, const std::string& key,
             const Value& value) {
  for (const auto& record : records) {
    if (record.first == key) return;
  }
  records.emplace_back(key, value);
}

template <typename Table, typename Item>
void Keep(Table& table, size_t limit, const std::string& key, Item item) {
  if (table.size() >= limit && table.find(key) == table.end()) table.clear();
  table.insert_or_assign(key, std::move(item));
}

}  // namespace

void PageSources::Add(const std::string& path, const FileState& state) {
  if (enabled_) AddOnce(items_, path, state);
}

void PageSources::AddTime(const std::string& label, int64_t time_ns) {
  if (enabled_) AddOnce(times_, label, time_ns);
}

void PageSources::Note(const std::string& path) {
  if (enabled_) Add(path, StateOf(path));
}

void PageSources::Watch(const std::string& path) {
  if (enabled_) AddOnce(watched_, path, StateOf(path));
}

void PageSources::NoteWithParents(const std::string& root, const std::string& path) {
  if (!enabled_) return;
  FileState state = StateOf(path);
  Add(path, state);
  // Up to the nearest that exists. The missing ones on the way all stay
  // missing while it keeps its state (no entry of it comes or goes) and
  // its entry on the way (a link that leads nowhere yet) stays missing:
  // those two are recorded, and no more, so that a path of thousands of
  // segments costs its length and not its length squared.
  std::string at = path;
  size_t below = path.size();
  while (!state.exists && at.size() > root.size()) {
    below = at.size();
    at.resize(at.rfind('/'));
    // A path of PATH_MAX bytes or more names nothing.
    state = at.size() < PATH_MAX ? StateOf(at) : FileState();
  }
  if (below != path.size()) Add(path.substr(0, below), FileState());
  if (at.size() != path.size()) Add(at, state);
}

bool PageSources::AnyRacy(int64_t now_ns) const noexcept {
  return std::any_of(items_.begin(), items_.end(),
                     [now_ns](const auto& item) { return IsRacy(item.second, now_ns); }) ||
         std::any_of(times_.begin(), times_.end(), [now_ns](const auto& time) {
           return time.second > now_ns - kRacyWindowNs;
         });
}

int64_t PageSources::NewestNs() const noexcept {
  int64_t newest = 0;
  for (const auto& item : items_) {
    newest = std::max({newest, item.second.modified_ns, item.second.changed_ns});
  }
  for (const auto& time : times_) newest = std::max(newest, time.second);
  return newest;
}

SiteCache* SiteCache::Get() noexcept { return process_cache; }

SiteCache* SiteCache::ReplaceForThisProcess(SiteCache* cache) noexcept {
  SiteCache* const before = process_cache;
  process_cache = cache;
  return before;
}

template <typename T>
bool SiteCache::Holds(const Kept<T>& kept, const std::string& path, ListOrder order,
                      const FileState& now) {
  if (!(kept.state == now)) return false;
  if constexpr (std::is_same_v<T, const std::string>) {
    return now.regular;
  } else {
    return now.folder && FolderLookupsHold(path, order, kept.lookups);
  }
}

void SiteCache::Record(Use::Kind kind, const std::string& key, const std::string& path,
                       ListOrder order, uint64_t serial, bool none, const FileState& state) {
  if (!recording_) return;
  uses_.push_back(Use{kind, key, path, order, serial, none, state});
}

void SiteCache::RecordUses() {
  recording_ = true;
  uses_.clear();
}

std::vector<SiteCache::Use> SiteCache::TakeUses() {
  recording_ = false;
  return std::move(uses_);
}

bool SiteCache::StillGives(const Use& use) const {
  const auto gives = [&use](const auto& table) {
    const auto kept = table.find(use.key);
    return use.serial != 0 && kept != table.end() && kept->second.serial == use.serial &&
           Holds(kept->second, use.path, use.order, StateOf(use.path));
  };
  switch (use.kind) {
    case Use::Kind::kText:
      return gives(texts_);
    case Use::Kind::kFolder:
      return gives(folders_);
    case Use::Kind::kFileNames:
      if (use.none) {
        // No folder there: every name looked up in it is missing, for as
        // long as the path keeps its state.
        return !use.state.folder && StateOf(use.path) == use.state;
      }
      return gives(file_names_);
  }
  return false;
}

void SiteCache::EnableForThisProcess() {
  if (process_cache == nullptr) process_cache = new SiteCache();
}

std::shared_ptr<const std::string> SiteCache::Text(const std::string& path,
                                                   const std::function<std::string()>& read,
                                                   FileState* state) {
  const FileState now = StateOf(path);
  *state = now;
  if (const auto kept = texts_.find(path);
      kept != texts_.end() && Holds(kept->second, path, ListOrder::kName, now)) {
    Record(Use::Kind::kText, path, path, ListOrder::kName, kept->second.serial, false, now);
    return kept->second.value;
  }
  const int64_t taken = WallClockNs();
  auto text = std::make_shared<const std::string>(read());
  uint64_t serial = 0;
  if (now.regular && StateOf(path) == now && !IsRacy(now, taken)) {
    serial = ++last_serial;
    Keep(texts_, kMaxKept, path, Kept<const std::string>{now, {}, text, serial});
  } else {
    texts_.erase(path);
  }
  Record(Use::Kind::kText, path, path, ListOrder::kName, serial, false, now);
  return text;
}

void SiteCache::ForgetFolders() {
  folders_.clear();
  folder_bytes_ = 0;
}

std::shared_ptr<FolderContents> SiteCache::Folder(const std::string& folder,
                                                  const ListRules& rules,
                                                  FileState* state) {
  const std::string key = folder + RulesKey(rules);
  const FileState now = StateOf(folder);
  *state = now;
  if (const auto kept = folders_.find(key);
      kept != folders_.end() && Holds(kept->second, folder, rules.order, now)) {
    Record(Use::Kind::kFolder, key, folder, rules.order, kept->second.serial, false, now);
    return kept->second.value;
  }
  const int64_t taken = WallClockNs();
  auto contents = std::make_shared<FolderContents>(ReadFolder(folder, rules, true));
  FolderLookups lookups = std::move(contents->lookups);
  contents->lookups = FolderLookups();
  uint64_t serial = 0;
  if (contents->whole && now.folder && StateOf(folder) == now && !IsRacy(now, taken) &&
      !AnyLookupRacy(lookups, taken)) {
    // Ordered once here, so that no request changes what others share.
    contents->pictures.OrderAll();
    contents->albums.OrderAll();
    const size_t bytes =
        contents->pictures.Compact() + contents->albums.Compact() + lookups.Compact();
    if (folder_bytes_ + bytes > kMaxFolderBytes || folders_.size() >= kMaxKept) {
      ForgetFolders();
    }
    // A folder kept before under this key is counted twice until the next
    // clearing: the count only needs to bound the memory.
    folder_bytes_ += bytes;
    serial = ++last_serial;
    Keep(folders_, kMaxKept, key,
         Kept<FolderContents>{now, std::move(lookups), contents, serial});
  } else {
    folders_.erase(key);
  }
  Record(Use::Kind::kFolder, key, folder, rules.order, serial, false, now);
  return contents;
}

std::shared_ptr<const std::vector<std::string>> SiteCache::FileNames(const std::string& folder,
                                                                     FileState* state) {
  const FileState now = StateOf(folder);
  *state = now;
  if (const auto kept = file_names_.find(folder);
      kept != file_names_.end() && Holds(kept->second, folder, ListOrder::kName, now)) {
    Record(Use::Kind::kFileNames, folder, folder, ListOrder::kName, kept->second.serial, false,
           now);
    return kept->second.value;
  }
  file_names_.erase(folder);
  // Recorded as given; a null for a folder stands for nothing kept.
  std::shared_ptr<const std::vector<std::string>> shared;
  uint64_t serial = 0;
  // A folder that can be listed but not searched lists names that a lookup
  // by path does not find: only lookups tell then.
  if (now.folder && ::access(folder.c_str(), X_OK) == 0) {
    const int64_t taken = WallClockNs();
    FolderLookups lookups;
    if (auto names = ReadFileNames(folder, lookups)) {
      shared = std::make_shared<const std::vector<std::string>>(std::move(*names));
      if (StateOf(folder) == now && !IsRacy(now, taken)) {
        serial = ++last_serial;
        Keep(file_names_, kMaxKept, folder,
             Kept<const std::vector<std::string>>{now, std::move(lookups), shared, serial});
      }
    }
  }
  Record(Use::Kind::kFileNames, folder, folder, ListOrder::kName, serial, shared == nullptr,
         now);
  return shared;
}

}  // namespace gallery
