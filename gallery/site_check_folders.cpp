#include "gallery/site_check_folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "gallery/album_walk.h"
#include "gallery/albums.h"
#include "gallery/image_table.h"
#include "gallery/picture_folder.h"
#include "gallery/site_reader.h"
#include "runtime/escaping.h"
#include "runtime/file_io.h"
#include "runtime/text_rules.h"

namespace gallery {
namespace {

constexpr std::string_view kNoPicturesShown = "no pictures are shown";
// Of each kind of finding only so many are listed, the others counted: a
// folder copied in with the wrong permissions, or linked in from another
// disk picture by picture, would bury the rest.
constexpr size_t kListed = 10;
// ".jpg or .gif", as the owner sees them at the end of names.
std::string SuffixesShown(const PictureTypes& types) {
  const std::vector<std::string>& suffixes = types.suffixes();
  std::string shown;
  for (size_t i = 0; i < suffixes.size(); ++i) {
    if (i > 0) shown += i + 1 == suffixes.size() ? " or " : ", ";
    shown += "." + suffixes[i];
  }
  return shown;
}

// Why this user may not `mode` (R_OK, X_OK) `path`, by its effective ids
// as a web server's process has them; nothing when it may.
std::optional<std::string> Refused(const std::string& path, int mode) {
  if (::faccessat(AT_FDCWD, path.c_str(), mode, AT_EACCESS) == 0) return std::nullopt;
  return std::string(std::strerror(errno));
}

// Findings of one kind: the first kListed in full, the others counted.
template <typename Finding>
struct Findings {
  std::vector<Finding> listed;
  size_t more = 0;

  void Add(Finding finding) {
    if (listed.size() < kListed) {
      listed.push_back(std::move(finding));
    } else {
      ++more;
    }
  }
};

// Appends to `found` the links among the entries of `folder` (their names
// prefixed with `shown`) that lead outside `root`.
void FindLinksLeaving(const std::string& folder, const std::string& shown,
                      const std::string& root,
                      Findings<std::pair<std::string, std::string>>& found) {
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string path = folder + "/" + entry->d_name;
    bool link = entry->d_type == DT_LNK;
    if (entry->d_type == DT_UNKNOWN) {
      struct stat info;
      link = ::lstat(path.c_str(), &info) == 0 && S_ISLNK(info.st_mode);
    }
    if (!link) continue;
    if (std::optional<std::string> target = OutsideTarget(path, root)) {
      found.Add({shown + entry->d_name, std::move(*target)});
    }
  }
  ::closedir(dir);
}

// Every folder a page publishes, from the picture folder down through the
// albums as the list pages reach them, with what this user cannot read in
// each and the links that lead outside the picture folder `root`.
struct SiteWalk {
  std::string root;
  Findings<std::string> albums;             // cannot be listed or searched
  Findings<std::string> pictures;           // cannot be read
  Findings<std::string> thumbnail_folders;  // cannot be searched
  Findings<std::string> thumbnails;         // cannot be read
  Findings<std::pair<std::string, std::string>> links;  // name, target
  bool too_deep = false;
  size_t picture_count = 0;
  // A picture this user can read, by its path from the picture folder:
  // of the first folder walked that holds one, its first by name.
  std::optional<std::string> readable;

  // Looks through the walked folder `walked` and its thumbnails folder:
  // the links in them that lead outside, and, when this user can search
  // the folder, whether its files can be read. The picture folder's own
  // findings are made before the walk (`top_searchable` says whether it
  // can be searched); an album's whether it can be listed and searched
  // are made here.
  void Visit(const WalkedFolder& walked, bool top_searchable) {
    const std::string& folder = walked.path;
    const std::string& shown = walked.prefix;
    bool searchable = top_searchable;
    if (walked.level > 0) {
      const std::string album = shown.substr(0, shown.size() - 1);
      if (walked.contents.error != 0) {
        albums.Add("the album " + album + " cannot be listed by this user: " +
                   std::strerror(walked.contents.error) +
                   ": its list page shows \"No images found\"");
      }
      const std::optional<std::string> unsearchable = Refused(folder, X_OK);
      if (unsearchable) {
        albums.Add("the album " + album + " cannot be searched by this user: " +
                   *unsearchable + ": its pictures' pages show \"Invalid Picture Name\"");
      }
      searchable = !unsearchable;
    }
    FindLinksLeaving(folder, shown, root, links);
    const std::string thumbnail_folder(kThumbnailFolderName);
    FindLinksLeaving(folder + "/" + thumbnail_folder, shown + thumbnail_folder + "/", root,
                     links);
    picture_count += walked.contents.pictures.size();
    if (searchable) CheckFiles(folder, shown, walked.contents.pictures);
  }

  // Whether this user can read each of `names` in `folder` and its
  // thumbnail, which the web server sends as this user.
  void CheckFiles(const std::string& folder, const std::string& shown, PictureList& names) {
    names.OrderAll();
    // The folder's first by name, whatever the list's order: the same
    // files give the same line.
    std::optional<std::string> first_readable;
    const std::string thumbnail_folder = folder + "/" + std::string(kThumbnailFolderName);
    bool look_up_thumbnails = IsFolder(thumbnail_folder);
    if (look_up_thumbnails) {
      if (const std::optional<std::string> why = Refused(thumbnail_folder, X_OK)) {
        thumbnail_folders.Add("the thumbnails folder " + shown + std::string(kThumbnailFolderName) +
                              " cannot be searched by this user: " + *why +
                              ": the list page shows the pictures themselves in place of "
                              "their thumbnails");
        look_up_thumbnails = false;
      }
    }
    for (size_t i = 0; i < names.size(); ++i) {
      const std::string name(names[i]);
      if (const std::optional<std::string> why = Refused(folder + "/" + name, R_OK)) {
        pictures.Add("the picture " + shown + name + " cannot be read by this user: " + *why +
                     ": the web server cannot send it");
      } else if (!first_readable || PictureNameLess(name, *first_readable)) {
        first_readable = name;
      }
      if (!look_up_thumbnails) continue;
      const std::string thumbnail = thumbnail_folder + "/" + name;
      if (!IsRegularFile(thumbnail)) continue;
      if (const std::optional<std::string> why = Refused(thumbnail, R_OK)) {
        thumbnails.Add("the thumbnail " + shown + std::string(kThumbnailFolderName) + "/" +
                       name + " cannot be read by this user: " + *why +
                       ": the list page shows a broken picture in its place");
      }
    }
    if (!readable && first_readable) readable = shown + *first_readable;
  }
};

// Reports each finding of `findings` after `label`, by `add`, and the
// count of those not listed as "N `more_one`/`more_many`".
void ReportFindings(CheckReport& report, void (CheckReport::*add)(std::string_view),
                    const std::string& label, const Findings<std::string>& findings,
                    std::string_view more_one, std::string_view more_many) {
  for (const std::string& finding : findings.listed) (report.*add)(label + ": " + finding);
  if (findings.more > 0) {
    (report.*add)(label + ": " + Count(findings.more, more_one, more_many));
  }
}

}  // namespace

PictureFolderFound CheckPictureFolder(CheckReport& report, const std::string& folder,
                                      const ListRules& rules,
                                      std::string_view picture_url_path,
                                      const std::vector<std::string_view>& actions) {
  PictureFolderFound found;
  const std::string label = "picture folder " + folder;
  struct stat info;
  if (::stat(folder.c_str(), &info) != 0) {
    report.Hidden(label + ": " + std::strerror(errno) + ": " + std::string(kNoPicturesShown));
    return found;
  }
  if (!S_ISDIR(info.st_mode)) {
    report.Hidden(label + " is not a folder: " + std::string(kNoPicturesShown));
    return found;
  }
  // As the folder reader opens it, and with this user's own rights (the
  // web server's user, when the owner runs the check as that user).
  DIR* listing = ::opendir((folder + "/").c_str());
  if (listing == nullptr) {
    report.Hidden(label + " cannot be listed by this user: " + std::strerror(errno) +
                  ": the list page shows \"No images found\"");
    return found;
  }
  ::closedir(listing);
  const std::optional<std::string> unsearchable = Refused(folder, X_OK);
  if (unsearchable) {
    report.Hidden(label + " cannot be searched by this user: " + *unsearchable +
                  ": every picture page shows \"Invalid Picture Name\"");
  }

  // Counted as the list page counts them: the site's picture types, and
  // with albums on a folder named like a picture is an album.
  FolderContents contents = ReadFolder(folder, rules);
  const PictureList& names = contents.pictures;
  found.albums = contents.albums.size();
  if (names.empty() && found.albums == 0) {
    report.Warning(label + " holds no pictures (" + SuffixesShown(rules.types) + " files)" +
                   (rules.albums ? " and no albums" : "") +
                   ": the list page shows \"No images found\"");
  } else {
    std::string counts = Count(names.size(), "picture", "pictures");
    if (!names.empty()) {
      DirectReader reader;
      ThumbnailFinder thumbnails(reader, folder);
      size_t with_thumbnail = 0;
      for (size_t i = 0; i < names.size(); ++i) {
        if (thumbnails.Has(names[i])) ++with_thumbnail;
      }
      counts += ", " + Count(with_thumbnail, "with a thumbnail", "with thumbnails");
    }
    if (rules.albums) counts += ", " + Count(found.albums, "album", "albums");
    if (!unsearchable) {
      report.Ok(label + ": " + counts);
    } else {
      report.Warning(label + ": " + counts + ", as far as this user can tell");
    }
  }

  // A picture page's address is the album path and the name after the
  // program's, and the album list pages take every address that starts
  // /list/ or /page/ (any letter case): a top album of either name has
  // picture pages that nothing reaches. Listed in name order, as the
  // folder gives them in none.
  const std::string_view list_name = kAlbumListPrefix.substr(1, kAlbumListPrefix.size() - 2);
  const std::string_view page_name = kAlbumPagePrefix.substr(1, kAlbumPagePrefix.size() - 2);
  // Each album taken, and what its address leads to instead.
  std::vector<std::pair<std::string_view, std::string>> taken;
  for (size_t i = 0; i < found.albums; ++i) {
    const std::string_view name = contents.albums[i];
    if (SameTextIgnoringCase(name, list_name) || SameTextIgnoringCase(name, page_name)) {
      taken.emplace_back(name, "an album list page");
    }
    for (const std::string_view action : actions) {
      if (SameTextIgnoringCase(name, action)) {
        taken.emplace_back(name, "the " + std::string(action) + " action");
      }
    }
  }
  std::sort(taken.begin(), taken.end(),
            [](const auto& a, const auto& b) { return PictureNameLess(a.first, b.first); });
  for (const auto& [name, leads_to] : taken) {
    report.Hidden(label + ": the pictures in the album " + std::string(name) +
                  " get no picture page, as /" + std::string(name) +
                  "/ after the program's address leads to " + leads_to);
  }

  std::unique_ptr<char, decltype(&std::free)> root(::realpath(folder.c_str(), nullptr),
                                                   &std::free);
  if (!root) return found;
  SiteWalk walk;
  walk.root = root.get();
  const bool top_searchable = !unsearchable;
  walk.too_deep = WalkAlbums(folder, walk.root, contents, rules,
                             [&walk, top_searchable](const WalkedFolder& walked) {
                               walk.Visit(walked, top_searchable);
                             });
  found.pictures = walk.picture_count;
  ReportFindings(report, &CheckReport::Hidden, label, walk.albums,
                 "more album cannot be listed or searched by this user",
                 "more albums cannot be listed or searched by this user");
  ReportFindings(report, &CheckReport::Hidden, label, walk.pictures,
                 "more picture cannot be read by this user",
                 "more pictures cannot be read by this user");
  ReportFindings(report, &CheckReport::Warning, label, walk.thumbnail_folders,
                 "more thumbnails folder cannot be searched by this user",
                 "more thumbnails folders cannot be searched by this user");
  ReportFindings(report, &CheckReport::Hidden, label, walk.thumbnails,
                 "more thumbnail cannot be read by this user",
                 "more thumbnails cannot be read by this user");
  for (const auto& [name, target] : walk.links.listed) {
    report.Warning(label + ": the link " + name + " leads outside it, to " + target +
                   ", which is published with it");
  }
  if (walk.links.more > 0) {
    report.Warning(label + ": " +
                   Count(walk.links.more, "more link leads", "more links lead") +
                   " outside it");
  }
  if (walk.too_deep) {
    report.Warning(label + ": albums more than " + std::to_string(kAlbumLevelsWalked) +
                   " levels deep were not looked through");
  }

  // The page gives each picture's address as PicURLPath, the album path
  // and the name after the site's: whether the web server serves the
  // folder there, only a browser can tell.
  if (walk.readable) {
    std::string address = "http://YOUR-SITE" + std::string(picture_url_path) + "/";
    AppendPercentEncodedPath(address, *walk.readable);
    report.Try("open " + address + " (your site's address for YOUR-SITE): it must show " +
               folder + "/" + *walk.readable +
               ", else the web server does not serve the picture folder at PicURLPath "
               "and the pages show no pictures");
  }
  return found;
}

}  // namespace gallery
