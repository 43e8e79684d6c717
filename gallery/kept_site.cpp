#include "gallery/kept_site.h"

#include <unistd.h>

#include <type_traits>
#include <utility>

#include "runtime/errors.h"
#include "runtime/file_io.h"

namespace gallery {
namespace {

// The last serial told out to a kept item, in any KeptSite of the process.
uint64_t last_serial = 0;

// A kept item's key names its table by its first byte.
constexpr char kTextKey = 't';
constexpr char kFolderKey = 'f';
constexpr char kNamesKey = 'n';

// The part of a folder's key that says how it was read: a folder read by
// other rules (the settings changed) is another item.
std::string RulesKey(const ListRules& rules) {
  std::string key(1, '\0');
  for (const std::string& suffix : rules.types.suffixes()) {
    key += suffix;
    key += ',';
  }
  key += rules.albums ? 'a' : '-';
  key += rules.previews ? 'p' : '-';
  key += ListOrderName(rules.order);
  return key;
}

// Whether a lookup's time is too young to stand for the entry, as IsRacy
// says of a state.
bool AnyLookupRacy(const FolderLookups& lookups, int64_t taken_ns) {
  return !lookups.empty() && lookups.NewestTime() > taken_ns - kRacyWindowNs;
}

// What a list of names holds, as near as the bound needs.
size_t BytesOf(const std::vector<std::string>& names) noexcept {
  size_t bytes = names.capacity() * sizeof(std::string);
  for (const std::string& name : names) bytes += name.size();
  return bytes;
}

}  // namespace

template <typename T>
uint64_t KeptSite::Keep(Table<T>& table, const std::string& key, Kept<T> item) {
  Drop(table, key);
  item.bytes += sizeof item + key.size();
  if (item.bytes > max_bytes_) return 0;
  if (table.size() >= kMaxKept) Drop(table);
  if (bytes_ + item.bytes > max_bytes_) Forget();
  item.serial = ++last_serial;
  const uint64_t serial = item.serial;
  const size_t bytes = item.bytes;
  table.emplace(key, std::move(item));
  bytes_ += bytes;
  return serial;
}

template <typename T>
void KeptSite::Drop(Table<T>& table, const std::string& key) noexcept {
  const auto kept = table.find(key);
  if (kept == table.end()) return;
  bytes_ -= kept->second.bytes;
  table.erase(kept);
}

template <typename T>
void KeptSite::Drop(Table<T>& table) noexcept {
  for (const auto& kept : table) bytes_ -= kept.second.bytes;
  table.clear();
}

template <typename T>
bool KeptSite::Stands(const Kept<T>& kept, const std::string& path, const FileState& now) {
  if (!(kept.state == now)) return false;
  if constexpr (std::is_same_v<T, const std::string>) {
    return now.regular;
  } else {
    return now.folder && FolderLookupsHold(path, kept.lookups);
  }
}

bool KeptSite::Holds(const ReadRecord::Item& item, const FileState& now) const {
  if (item.kept_serial == 0 || item.kept_key.empty()) return false;
  const std::string key = item.kept_key.substr(1);
  const auto holds = [&](const auto& table) {
    const auto kept = table.find(key);
    return kept != table.end() && kept->second.serial == item.kept_serial &&
           Stands(kept->second, item.path, now);
  };
  switch (item.kept_key[0]) {
    case kTextKey:
      return holds(texts_);
    case kFolderKey:
      return holds(folders_);
    case kNamesKey:
      return holds(file_names_);
  }
  return false;
}

void KeptSite::Forget() noexcept {
  texts_.clear();
  folders_.clear();
  file_names_.clear();
  bytes_ = 0;
}

template <typename T>
std::shared_ptr<T> KeepingReader::Given(const KeptSite::Table<T>& table, char kind,
                                        const std::string& key, const std::string& path,
                                        const FileState& now) {
  const auto kept = table.find(key);
  if (kept == table.end() || !KeptSite::Stands(kept->second, path, now)) return nullptr;
  record_.Add({path, now, false, kind + key, kept->second.serial});
  return kept->second.value;
}

void KeepingReader::Read(char kind, const std::string& key, const std::string& path,
                         const FileState& now, uint64_t kept) {
  if (kept != 0) {
    record_.Add({path, now, false, kind + key, kept});
  } else {
    record_.Add({path, now});
    record_.MarkUnkeepable();
  }
}

std::shared_ptr<const std::string> KeepingReader::Text(const std::string& path,
                                                       const std::function<std::string()>& read) {
  auto& texts = site_.texts_;
  const FileState now = StateOf(path);
  if (auto kept = Given(texts, kTextKey, path, path, now)) return kept;
  const int64_t taken = WallClockNs();
  auto text = std::make_shared<const std::string>(read());
  uint64_t serial = 0;
  if (now.regular && StateOf(path) == now && !IsRacy(now, taken)) {
    serial = site_.Keep(texts, path,
                        KeptSite::Kept<const std::string>{now, {}, text, 0,
                                                          text->size()});
  } else {
    site_.Drop(texts, path);
  }
  Read(kTextKey, path, path, now, serial);
  return text;
}

std::string KeepingReader::Template(const std::string& path, const Expand& expand) {
  const auto text = Text(path, [&path] {
    std::string whole, reason;
    if (!ReadWholeFile(path, &whole, &reason)) throw FileOpenError(path, reason);
    return whole;
  });
  StringByteSource source(*text);
  return expand(source, text->size());
}

std::shared_ptr<FolderContents> KeepingReader::Folder(const std::string& folder,
                                                      const ListRules& rules) {
  const std::string key = folder + RulesKey(rules);
  auto& folders = site_.folders_;
  const FileState now = StateOf(folder);
  std::shared_ptr<FolderContents> contents = Given(folders, kFolderKey, key, folder, now);
  if (contents == nullptr) {
    const int64_t taken = WallClockNs();
    contents = std::make_shared<FolderContents>(ReadFolder(folder, rules, true));
    NoteFolderError(contents->error);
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
      serial = site_.Keep(folders, key,
                          KeptSite::Kept<FolderContents>{now, std::move(lookups),
                                                         contents, 0, bytes});
    } else if (contents->error == 0) {
      // A folder that could not be read says nothing of what it holds: a
      // list kept before stays, checked again at its next use.
      site_.Drop(folders, key);
    }
    Read(kFolderKey, key, folder, now, serial);
  }
  // In a time order the list moves with its entries' times, in any order
  // with its links' targets.
  if (rules.order != ListOrder::kName || contents->newest_entry_ns != 0) {
    record_.AddTime(folder + "/*", contents->newest_entry_ns);
  }
  return contents;
}

std::shared_ptr<const std::vector<std::string>> KeepingReader::ThumbnailNames(
    const std::string& folder) {
  auto& file_names = site_.file_names_;
  const FileState now = StateOf(folder);
  if (auto kept = Given(file_names, kNamesKey, folder, folder, now)) return kept;
  site_.Drop(file_names, folder);
  // A folder that can be listed but not searched lists names that a lookup
  // by path does not find: only lookups tell then.
  if (now.folder && ::access(folder.c_str(), X_OK) == 0) {
    const int64_t taken = WallClockNs();
    FolderLookups lookups;
    if (auto names = ReadFileNames(folder, lookups)) {
      auto shared = std::make_shared<const std::vector<std::string>>(std::move(*names));
      uint64_t serial = 0;
      if (StateOf(folder) == now && !IsRacy(now, taken)) {
        const size_t bytes = BytesOf(*shared) + lookups.Compact();
        serial = site_.Keep(file_names, folder,
                            KeptSite::Kept<const std::vector<std::string>>{
                                now, std::move(lookups), shared, 0, bytes});
      }
      Read(kNamesKey, folder, folder, now, serial);
      return shared;
    }
  }
  record_.Add({folder, now});
  // No folder there: every name looked up in it is missing for as long as
  // the path keeps its state. A folder that is there but gave no list is
  // looked up name by name, which no state here vouches for.
  if (now.folder) record_.MarkUnkeepable();
  return nullptr;
}

}  // namespace gallery
