#include "gallery/read_record.h"

#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <string_view>

namespace gallery {
namespace {

// As many links as the system follows on one path before it gives up
// (ELOOP).
constexpr int kMaxLinksOnTheWay = 40;

// The text of the link `path`, or nothing when it cannot be read.
std::optional<std::string> LinkText(const std::string& path) {
  char text[PATH_MAX];
  const ssize_t size = ::readlink(path.c_str(), text, sizeof text);
  if (size < 0 || static_cast<size_t>(size) >= sizeof text) return std::nullopt;
  return std::string(text, static_cast<size_t>(size));
}

// The folder above `at`, a path that holds no link and no "." or ".."
// but for a leading "." and the ".." climbing above it: "" is the root,
// which is its own parent.
void ClimbOne(std::string& at) {
  if (at.empty()) return;
  if (at == "." || at.ends_with("/..")) {
    at += "/..";
  } else {
    at.resize(at.rfind('/'));
  }
}

}  // namespace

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
  if (!item.watched) NoteLinksOnTheWay(item.path);
  items_.push_back(std::move(item));
}

void ReadRecord::Note(const std::string& path) {
  if (enabled_ && !Recorded(path, false)) {
    NoteLinksOnTheWay(path);
    items_.push_back(Item{path, StateOf(path)});
  }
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

void ReadRecord::NoteLinksOnTheWay(const std::string& path) {
  // Where the walk stands: a path without links ("" the root, "." the
  // working folder), so that a ".." climbs as the system climbs it.
  std::string at = path.starts_with('/') ? "" : ".";
  // What is left to walk of the path and of each link's text met on the
  // way, the innermost last. A link's text lies in walks_, whose entries
  // stay where they are until the record goes.
  std::vector<std::string_view> ahead{path};
  int links = 0;
  while (!ahead.empty()) {
    std::string_view& rest = ahead.back();
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    if (slash == std::string_view::npos) {
      ahead.pop_back();
    } else {
      rest.remove_prefix(slash + 1);
    }
    if (segment.empty() || segment == ".") continue;
    if (segment == "..") {
      ClimbOne(at);
      continue;
    }
    std::string next = at;
    next += '/';
    next += segment;
    if (next.size() >= PATH_MAX) return;  // names nothing
    auto known = walks_.known.find(next);
    if (known == walks_.known.end()) {
      const FileState state = LinkStateOf(next);
      Walked walked{state.exists, state.link, {}};
      if (state.link) {
        links_.push_back({next, state});
        const std::optional<std::string> text = LinkText(next);
        // Replaced between the two looks: the record already differs
        // from the link as it is now.
        if (text) {
          walked.target = *text;
        } else {
          walked.exists = false;
        }
      }
      known = walks_.known.emplace(std::move(next), std::move(walked)).first;
    }
    const Walked& walked = known->second;
    // Nothing beyond a missing segment is reached; the missing path's own
    // record tells when it comes (NoteWithParents).
    if (!walked.exists) return;
    if (!walked.link) {
      at = known->first;
      continue;
    }
    if (++links > kMaxLinksOnTheWay) return;
    if (walked.target.starts_with('/')) at.clear();
    ahead.push_back(walked.target);
  }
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
         std::any_of(links_.begin(), links_.end(),
                     [now_ns](const Link& link) { return IsRacy(link.state, now_ns); }) ||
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
  for (const Link& link : links_) {
    newest = std::max({newest, link.state.modified_ns, link.state.changed_ns});
  }
  for (const auto& time : times_) newest = std::max(newest, time.second);
  return newest;
}

size_t ReadRecord::Bytes() const noexcept {
  size_t bytes = sizeof *this;
  for (const Item& item : items_) {
    bytes += sizeof item + item.path.size() + item.kept_key.size();
  }
  for (const Link& link : links_) bytes += sizeof link + link.path.size();
  for (const auto& time : times_) bytes += sizeof time + time.first.size();
  return bytes;
}

}  // namespace gallery
