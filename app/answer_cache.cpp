#include "app/answer_cache.h"

#include <algorithm>

#include "app/http_caching.h"
#include "runtime/file_state.h"
#include "runtime/log.h"

namespace gallery {
namespace {

// The length, then the bytes: no value can run into the next.
void AppendField(std::string& key, std::string_view value) {
  key += std::to_string(value.size());
  key += ':';
  key += value;
}

// What a shape holds, as near as the bound needs.
size_t BytesOf(const std::vector<std::string>& names) noexcept {
  size_t bytes = sizeof names + names.capacity() * sizeof(std::string);
  for (const std::string& name : names) bytes += name.size();
  return bytes;
}

}  // namespace

std::optional<std::string> RecordingRequestSource::Variable(const std::string& name) const {
  std::optional<std::string> value = source_.Variable(name);
  if (recording_ && std::none_of(reads_.begin(), reads_.end(),
                                 [&name](const auto& read) { return read.first == name; })) {
    reads_.emplace_back(name, value);
  }
  return value;
}

std::string AnswerCache::KeyOf(const std::string& executable_path, size_t shape,
                               const std::vector<std::string>& names,
                               const ValueOf& value_of) {
  std::string key;
  AppendField(key, executable_path);
  AppendField(key, std::to_string(shape));
  for (const std::string& name : names) {
    // Unset and empty are told apart: the variable rule treats them alike,
    // but nothing here needs to know that.
    const std::optional<std::string> value = value_of(name);
    key += value ? '=' : '-';
    AppendField(key, value.value_or(std::string()));
  }
  return key;
}

bool AnswerCache::Holds(const ReadRecord& record) const {
  for (const ReadRecord::Item& item : record.items()) {
    const FileState now = StateOf(item.path);
    if (!(now == item.state)) return false;
    if (item.kept_serial != 0 && !site_.Holds(item, now)) return false;
  }
  // A link switched to another target and back leaves every target as it
  // was, but not the page's Last-Modified.
  for (const ReadRecord::Link& link : record.links()) {
    if (!(LinkStateOf(link.path) == link.state)) return false;
  }
  return true;
}

std::shared_ptr<const AnswerCache::Answer> AnswerCache::Find(
    const std::string& executable_path, const RequestSource& source) {
  for (size_t shape = 0; shape < shapes_.size(); ++shape) {
    const auto entry = entries_.find(KeyOf(
        executable_path, shape, shapes_[shape],
        [&source](const std::string& name) { return source.Variable(name); }));
    if (entry == entries_.end()) continue;
    if (Holds(entry->second.answer->record)) {
      ++answers_given_;
      return entry->second.answer;
    }
    // Whatever changed, the next build of this request replaces it.
    bytes_ -= entry->second.bytes;
    entries_.erase(entry);
  }
  return nullptr;
}

void AnswerCache::StartBuild() {
  building_ = true;
  build_started_ns_ = WallClockNs();
  build_log_lines_ = LogLinesSoFar();
}

void AnswerCache::AbandonBuild() { building_ = false; }

void AnswerCache::Forget() noexcept {
  entries_.clear();
  shapes_.clear();
  bytes_ = 0;
  building_ = false;
}

void AnswerCache::EndBuild(const std::string& executable_path,
                           const RecordingRequestSource::Reads& reads,
                           std::shared_ptr<Answer> answer) {
  if (!building_) return;
  building_ = false;
  const ReadRecord& record = answer->record;
  // Anything that changed while the page was built, or that no state
  // vouches for, leaves the page to be built again next time.
  if (LogLinesSoFar() != build_log_lines_ || !record.enabled() || !record.keepable() ||
      record.AnyRacy(build_started_ns_, true) || !Holds(record)) {
    return;
  }

  std::vector<std::string> names;
  names.reserve(reads.size());
  for (const auto& read : reads) names.push_back(read.first);
  const ValueOf value_of = [&reads](const std::string& name) {
    const auto read = std::find_if(reads.begin(), reads.end(),
                                   [&name](const auto& one) { return one.first == name; });
    return read->second;
  };

  if (answer->cache_seconds > 0) answer->etag = EntityTagOf(answer->response.Content());
  // What the answer holds besides the page counts too: the paths of a
  // page for a long PATH_INFO are as long, and there are several.
  const size_t held = sizeof(Entry) + sizeof(Answer) + answer->response.Content().size() +
                      record.Bytes() + answer->etag.size();
  // Its shape, numbered shapes_.size() when new.
  size_t shape = static_cast<size_t>(std::find(shapes_.begin(), shapes_.end(), names) -
                                     shapes_.begin());
  std::string key = KeyOf(executable_path, shape, names, value_of);
  if (key.size() + held + BytesOf(names) > max_bytes_) return;
  size_t shape_bytes = shape == shapes_.size() ? BytesOf(names) : 0;
  if (bytes_ + key.size() + held + shape_bytes > max_bytes_ || entries_.size() >= kMaxAnswers ||
      shape >= kMaxShapes) {
    Forget();
    // The first shape now: a number of another length.
    shape = 0;
    key = KeyOf(executable_path, shape, names, value_of);
    shape_bytes = BytesOf(names);
  }
  if (shape == shapes_.size()) {
    shapes_.push_back(std::move(names));
    bytes_ += shape_bytes;
  }
  // One kept under the same key before is let go of in its place.
  if (const auto kept = entries_.find(key); kept != entries_.end()) {
    bytes_ -= kept->second.bytes;
    entries_.erase(kept);
  }
  const size_t bytes = key.size() + held;
  entries_.emplace(std::move(key), Entry{std::move(answer), bytes});
  bytes_ += bytes;
}

}  // namespace gallery
