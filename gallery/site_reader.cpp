#include "gallery/site_reader.h"

#include <sys/stat.h>

#include <algorithm>

#include "gallery/picture_path.h"
#include "runtime/errors.h"
#include "runtime/file_io.h"
#include "runtime/log.h"
#include "runtime/text_rules.h"

namespace gallery {

std::optional<std::string> SiteReader::FileInside(const std::string& root,
                                                  const std::string& path_info) {
  if (record_.enabled()) {
    if (std::optional<std::string> path = PathInsideFolder(root, path_info)) {
      if (path->ends_with('/')) path->pop_back();
      record_.NoteWithParents(root, *path);
    }
  }
  return FileInsideFolder(root, path_info);
}

gallery::FirstPicture SiteReader::FirstPicture(const std::string& folder,
                                              const ListRules& rules) {
  const std::shared_ptr<const FolderContents> contents = Folder(folder, rules);
  const PictureList& pictures = contents->pictures;
  gallery::FirstPicture first;
  if (!pictures.empty()) first.name = std::string(pictures[pictures.FirstInOrder()]);
  first.newest_entry_ns = contents->newest_entry_ns;
  first.error = contents->error;
  return first;
}

bool SiteReader::IsFolder(const std::string& path) const { return gallery::IsFolder(path); }

std::string SiteReader::Caption(const std::string& path) const { return LoadText(path); }

void SiteReader::LogOnce(const std::string& message) {
  if (logged_.insert(message).second) LogLine(message);
}

void SiteReader::NoteFolderError(int error) {
  if (error != 0) record_.MarkReadFailed();
}

std::shared_ptr<const std::string> DirectReader::Text(const std::string& path,
                                                      const std::function<std::string()>& read) {
  // The state before the read: a file changed while it is read then shows
  // as changed to the next request.
  record_.Note(path);
  return std::make_shared<const std::string>(read());
}

std::string DirectReader::Template(const std::string& path, const Expand& expand) {
  record_.Note(path);
  std::string reason;
  FileDescriptor file = OpenRegularFile(path, &reason);
  if (!file.valid()) throw FileOpenError(path, reason);
  // The size sizes the page's buffer, no more; a template beyond 1 MiB,
  // which no site needs, is not taken at its word.
  constexpr off_t kLargestSizeHint = 1 << 20;
  struct stat info;
  const size_t size = ::fstat(file.get(), &info) == 0 && info.st_size > 0
                          ? static_cast<size_t>(std::min(info.st_size, kLargestSizeHint))
                          : 0;
  FdByteSource source(file.get());
  return expand(source, size);
}

std::shared_ptr<FolderContents> DirectReader::Folder(const std::string& folder,
                                                     const ListRules& rules) {
  record_.Note(folder);  // before the read, as for Text
  auto contents = std::make_shared<FolderContents>(ReadFolder(folder, rules));
  NoteFolderError(contents->error);
  // In a time order the list moves with its entries' times, in any order
  // with its links' targets.
  if (rules.order != ListOrder::kName || contents->newest_entry_ns != 0) {
    record_.AddTime(folder + "/*", contents->newest_entry_ns);
  }
  return contents;
}

gallery::FirstPicture DirectReader::FirstPicture(const std::string& folder,
                                                const ListRules& rules) {
  record_.Note(folder);  // before the read, as for Folder
  gallery::FirstPicture first = FindFirstPicture(folder, rules);
  NoteFolderError(first.error);
  if (rules.order != ListOrder::kName || first.newest_entry_ns != 0) {
    record_.AddTime(folder + "/*", first.newest_entry_ns);
  }
  return first;
}

std::shared_ptr<const std::vector<std::string>> DirectReader::ThumbnailNames(
    const std::string& /*folder*/) {
  // A lookup per name costs less than reading a folder of them all once.
  return nullptr;
}

}  // namespace gallery
