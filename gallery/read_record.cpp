#include "gallery/read_record.h"

#include <limits.h>

#include <algorithm>

namespace gallery {

bool ReadRecord::Recorded(const std::string& path, bool watched) const noexcept {
  return std::any_of(items_.begin(), items_.end(), [&](const Item& item) {
    return item.watched == watched && item.path == path;
  });
}

void ReadRecord::Add(Item item) {
  if (!enabled_) return;
  for (Item& recorded : items_) {
    if (recorded.watched != item.watched || recorded.path != item.path) continue;
    // A path noted before a kept item was given for it: the item's check
    // (its folder lookups) must come with it, or a kept answer would hold
    // on the folder's own state alone.
    if (recorded.kept_serial == 0 && item.kept_serial != 0) {
      recorded.kept_key = std::move(item.kept_key);
      recorded.kept_serial = item.kept_serial;
    }
    return;
  }
  items_.push_back(std::move(item));
}

void ReadRecord::Note(const std::string& path) {
  if (enabled_ && !Recorded(path, false)) items_.push_back(Item{path, StateOf(path)});
}

void ReadRecord::Watch(const std::string& path) {
  if (enabled_ && !Recorded(path, true)) {
    items_.push_back(Item{path, StateOf(path), true});
  }
}

void ReadRecord::NoteWithParents(const std::string& root, const std::string& path) {
  if (!enabled_) return;
  FileState state = StateOf(path);
  Add(Item{path, state});
  // Up to the nearest that exists. The missing ones on the way all stay
  // missing while it keeps its state (no entry of it comes or goes) and
  // its entry on the way (a link that leads nowhere yet) stays missing:
  // those two are recorded, and no more, so that a path of thousands of
  // segments costs its length and not its length squared.
  std::string at = path;
  size_t below = path.size();
  FileState below_state = state;
  while (!state.exists && at.size() > root.size()) {
    below = at.size();
    below_state = state;
    at.resize(at.rfind('/'));
    // A path of PATH_MAX bytes or more names nothing.
    state = at.size() < PATH_MAX ? StateOf(at) : FileState();
  }
  // As found: missing, or refused when the folder above may not be searched.
  if (below != path.size()) Add(Item{path.substr(0, below), below_state});
  if (at.size() != path.size()) Add(Item{at, state});
}

void ReadRecord::AddTime(const std::string& label, int64_t time_ns) {
  if (!enabled_) return;
  for (const auto& time : times_) {
    if (time.first == label) return;
  }
  times_.emplace_back(label, time_ns);
}

bool ReadRecord::AnyRacy(int64_t now_ns, bool count_watched) const noexcept {
  return std::any_of(items_.begin(), items_.end(),
                     [&](const Item& item) {
                       return (count_watched || !item.watched) && IsRacy(item.state, now_ns);
                     }) ||
         std::any_of(times_.begin(), times_.end(), [now_ns](const auto& time) {
           return time.second > now_ns - kRacyWindowNs;
         });
}

int64_t ReadRecord::NewestNs() const noexcept {
  int64_t newest = 0;
  for (const Item& item : items_) {
    if (!item.watched) {
      newest = std::max({newest, item.state.modified_ns, item.state.changed_ns});
    }
  }
  for (const auto& time : times_) newest = std::max(newest, time.second);
  return newest;
}

size_t ReadRecord::Bytes() const noexcept {
  size_t bytes = sizeof *this;
  for (const Item& item : items_) {
    bytes += sizeof item + item.path.size() + item.kept_key.size();
  }
  for (const auto& time : times_) bytes += sizeof time + time.first.size();
  return bytes;
}

}  // namespace gallery
