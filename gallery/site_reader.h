// The one way a page reads the site from disk: settings and templates,
// what a folder holds, the thumbnail names, pictures and captions.
//
// Every read goes through a SiteReader, which writes what it read, with its
// state, into the page's one ReadRecord. Two kinds exist: the DirectReader
// below reads everything afresh (a CGI process, which answers one request,
// and `gallery.cgi --check`), and the KeepingReader (gallery/kept_site.h)
// gives what a FastCGI worker keeps between requests while the file system
// still vouches for it. The pages never ask which one they have: the same
// files give the same bytes through either.
#ifndef GALLERY_GALLERY_SITE_READER_H_
#define GALLERY_GALLERY_SITE_READER_H_

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "gallery/list_rules.h"
#include "gallery/picture_folder.h"
#include "gallery/read_record.h"
#include "gallery/template_reader.h"

namespace gallery {

class SiteReader {
 public:
  virtual ~SiteReader() = default;

  // The text `read` gives for the file `path` (the settings file); `read`
  // throws as it would for any reader, and nothing is kept then. Records
  // the file.
  virtual std::shared_ptr<const std::string> Text(const std::string& path,
                                                  const std::function<std::string()>& read) = 0;

  // What `expand` makes of the template `path`, given the template's bytes
  // as a source and a size to reserve the page by; throws EFOpenError when
  // the file cannot be opened, and whatever `expand` throws. Records the
  // file.
  using Expand = std::function<std::string(ByteSource& source, size_t size_hint)>;
  virtual std::string Template(const std::string& path, const Expand& expand) = 0;

  // What `folder` holds by `rules`. Shared with later requests by a
  // keeping reader: callers must not change it, but may order a range of
  // its lists (PictureList::OrderRange changes nothing once OrderAll ran).
  // Records the folder, and in a time order its entries' newest time.
  virtual std::shared_ptr<FolderContents> Folder(const std::string& folder,
                                                 const ListRules& rules) = 0;

  // The picture that `folder`'s list by `rules` puts first (an album's
  // cover), with why the folder could not be read (its `error`); records
  // what Folder records. Given from Folder here, so that a reader that
  // keeps lists gives it from the kept one.
  virtual gallery::FirstPicture FirstPicture(const std::string& folder,
                                             const ListRules& rules);

  // The sorted names of the regular files in the thumbnails folder
  // `folder`, when this reader holds them; null when each name is to be
  // looked up (ThumbnailFinder does that, and looks up any name the list
  // lacks too: a file system may find a name in another spelling).
  virtual std::shared_ptr<const std::vector<std::string>> ThumbnailNames(
      const std::string& folder) = 0;

  // The file `path_info` names inside `root` (FileInsideFolder), or
  // nothing; records the path and, when missing, the folders on its way.
  std::optional<std::string> FileInside(const std::string& root, const std::string& path_info);
  // Whether `path` is a folder (or a link to one).
  bool IsFolder(const std::string& path) const;
  // The text of `path` by the settings file's line rules (LoadText), as a
  // caption is read; throws EFOpenError when it cannot be read.
  std::string Caption(const std::string& path) const;

  // What this page read so far.
  ReadRecord& record() noexcept { return record_; }

  // Writes `message` to the error log unless this page wrote it already:
  // a folder's problem is one line a page, however many tags show the
  // folder.
  void LogOnce(const std::string& message);

 protected:
  // For a folder read afresh: when it is there but could not be read to
  // its end (`error`, FolderContents::error), marks the record
  // (ReadRecord::MarkReadFailed). The page shows what was read; the tag
  // that shows it says why in the log (TwmVelmo::LogUnlistedFolder).
  void NoteFolderError(int error);

  ReadRecord record_;

 private:
  std::set<std::string> logged_;
};

// Reads everything afresh, and records only once told to (ReadRecord::
// Enable): a CGI process without validators pays for no look at a source.
class DirectReader : public SiteReader {
 public:
  std::shared_ptr<const std::string> Text(const std::string& path,
                                          const std::function<std::string()>& read) override;
  // Streams the file through `expand`, in the buffer's 4096 bytes at a
  // time: a template is never held whole.
  std::string Template(const std::string& path, const Expand& expand) override;
  std::shared_ptr<FolderContents> Folder(const std::string& folder,
                                         const ListRules& rules) override;
  // Found in one pass that keeps no list (FindFirstPicture).
  gallery::FirstPicture FirstPicture(const std::string& folder,
                                     const ListRules& rules) override;
  std::shared_ptr<const std::vector<std::string>> ThumbnailNames(
      const std::string& folder) override;
};

}  // namespace gallery

#endif  // GALLERY_GALLERY_SITE_READER_H_
