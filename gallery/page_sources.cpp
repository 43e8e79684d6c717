#include "gallery/page_sources.h"

#include <unistd.h>

#include <algorithm>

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
    Keep(texts_, kMaxKept, path, Kept<const std::string>{now, {}, text});
  } else {
    texts_.erase(path);
  }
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
      kept != folders_.end() && now.folder && kept->second.state == now &&
      FolderLookupsHold(folder, rules.order, kept->second.lookups)) {
    return kept->second.value;
  }
  const int64_t taken = WallClockNs();
  auto contents = std::make_shared<FolderContents>(ReadFolder(folder, rules, true));
  std::vector<FolderLookup> lookups = std::move(contents->lookups);
  contents->lookups.clear();
  if (contents->whole && now.folder && StateOf(folder) == now && !IsRacy(now, taken) &&
      !AnyLookupRacy(lookups, taken)) {
    // Ordered once here, so that no request changes what others share.
    contents->pictures.OrderAll();
    contents->albums.OrderAll();
    const size_t bytes = contents->pictures.Compact() + contents->albums.Compact();
    if (folder_bytes_ + bytes > kMaxFolderBytes || folders_.size() >= kMaxKept) {
      ForgetFolders();
    }
    // A folder kept before under this key is counted twice until the next
    // clearing: the count only needs to bound the memory.
    folder_bytes_ += bytes;
    Keep(folders_, kMaxKept, key,
         Kept<FolderContents>{now, std::move(lookups), contents});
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
         Kept<const std::vector<std::string>>{now, std::move(lookups), shared});
  }
  return shared;
}

}  // namespace gallery
