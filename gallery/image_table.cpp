#include "gallery/image_table.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include <sys/stat.h>
#include <unistd.h>

#include "gallery/Zorvane_main.h"
#include "gallery/navigation.h"
#include "gallery/picture_folder.h"
#include "runtime/errors.h"
#include "runtime/escaping.h"
#include "runtime/file_io.h"
#include "runtime/file_state.h"
#include "runtime/log.h"

namespace gallery {
namespace {

constexpr std::string_view kNoImagesRow = "<tr><td>No images found</td></tr>";

void AppendNumber(std::string& out, int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

// The modification time of the picture at `picture`, or kNoPictureTime.
int64_t PictureTimeNs(const std::string& picture) {
  struct stat info;
  if (::stat(picture.c_str(), &info) != 0) return kNoPictureTime;
  return NanosecondsSince1970(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
}

}  // namespace

bool HasFreshMadePicture(SiteReader& reader, const std::string& picture_folder,
                         std::string_view name, MadeKind kind) {
  std::string made = picture_folder;
  made += '/';
  made += NamesOf(kind).store;
  made += '/';
  made += name;
  struct stat info;
  std::string picture = picture_folder;
  picture += '/';
  picture += name;
  if (::stat(made.c_str(), &info) == 0 && IsCurrentMadePicture(info, PictureTimeNs(picture))) {
    // A made picture comes into being in its own folder, which no other
    // item of the page covers: the page holds while this file does.
    reader.record().Note(made);
    return true;
  }
  reader.record().MarkUnkeepable();
  return false;
}

ThumbnailFinder::ThumbnailFinder(SiteReader& reader, const std::string& picture_folder,
                                 bool make)
    : picture_folder_(picture_folder),
      make_(make),
      path_(picture_folder + "/" + std::string(kThumbnailFolderName) + "/"),
      prefix_size_(path_.size()),
      made_path_(picture_folder + "/"),
      reader_(reader),
      names_(reader.ThumbnailNames(path_.substr(0, prefix_size_ - 1))) {}

bool ThumbnailFinder::Has(std::string_view name) {
  // The list holds each name as it was made. A file system that finds a
  // name in another letter case or Unicode form (vfat, exFAT, CIFS, ext4
  // with casefold) finds more by lookup than the list holds byte for byte,
  // so a name the list lacks is looked up, as without a list.
  if (names_ != nullptr && std::binary_search(names_->begin(), names_->end(), name)) {
    return true;
  }
  path_.resize(prefix_size_);
  path_ += name;
  struct stat info;
  if (::stat(path_.c_str(), &info) == 0) {
    // Found under a name the list lacks: the answer holds while this path
    // does. Its times are no part of the page, as without a list, so it
    // counts for no validator. A lookup that finds nothing needs no item:
    // it finds something only once an entry comes, goes or is renamed,
    // which changes the folder, or once a link's target does, which the
    // list's own lookups see.
    if (names_ != nullptr) reader_.record().Watch(path_);
    return S_ISREG(info.st_mode);
  }
  if (errno == EACCES && !logged_) {
    logged_ = true;
    const int error = errno;
    // A picture folder that cannot be searched refuses its thumbnails
    // folder too, and its pictures, which is what the owner must mend.
    const std::string thumbnail_folder = path_.substr(0, prefix_size_ - 1);
    const std::string picture_folder =
        thumbnail_folder.substr(0, thumbnail_folder.size() - kThumbnailFolderName.size() - 1);
    if (::access(picture_folder.c_str(), X_OK) != 0) {
      reader_.LogOnce("picture folder " + picture_folder + " cannot be searched: " +
                      std::strerror(errno));
    } else {
      reader_.LogOnce("thumbnail folder " + thumbnail_folder + " cannot be searched: " +
                      std::strerror(error));
    }
  }
  return false;
}

ThumbnailSource ThumbnailFinder::Source(std::string_view name) {
  if (!make_) return Has(name) ? ThumbnailSource::kThumbnail : ThumbnailSource::kPicture;
  // Made thumbnails are judged by their times, which no kept list of names
  // holds: each is looked at.
  if (IsFreshMade(kThumbnailFolderName, name)) return ThumbnailSource::kThumbnail;
  reader_.record().MarkUnkeepable();
  return ThumbnailSource::kMake;
}

std::optional<bool> ThumbnailFinder::Kept2x(std::string_view name) {
  if (!make_) return std::nullopt;
  const std::string_view store = NamesOf(MadeKind::kThumbnail2x).store;
  if (!noted_2x_folder_) {
    // As the thumbnails folder stands for the thumbnails (TwmVelmo::ListedIn),
    // the 2x folder stands for the 2x thumbnails: one made, replaced or
    // removed changes it.
    noted_2x_folder_ = true;
    reader_.record().Note(picture_folder_ + "/" + std::string(store));
  }
  if (IsFreshMade(store, name)) return true;
  reader_.record().MarkUnkeepable();
  return false;
}

bool ThumbnailFinder::IsFreshMade(std::string_view store, std::string_view name) {
  made_path_.resize(picture_folder_.size() + 1);
  made_path_ += store;
  made_path_ += '/';
  made_path_ += name;
  struct stat info;
  if (::stat(made_path_.c_str(), &info) != 0) return false;
  return IsCurrentMadePicture(info, PictureModifiedNs(name).value_or(kNoPictureTime));
}

std::optional<int64_t> ThumbnailFinder::PictureModifiedNs(std::string_view name) {
  if (picture_name_ != name) {
    picture_name_ = name;
    const std::string picture = picture_folder_ + "/" + picture_name_;
    const FileState state = StateOf(picture);
    // Whether a made picture is fresh moves with its picture's time, which
    // no folder's state tells when the picture is rewritten in place: the
    // picture counts for the page as it was looked at.
    reader_.record().Add({picture, state});
    picture_modified_ns_ =
        state.exists ? std::optional<int64_t>(state.modified_ns) : std::nullopt;
  }
  return picture_modified_ns_;
}

std::string BuildImageTable(SiteReader& reader, const std::string& folder,
                            const std::string& picture_folder, int32_t page,
                            const ImageTableLayout& layout,
                            const SiteLinks& links, const ListRules& rules) {
  // An empty folder text is a folder that is not set, not the root.
  if (folder.empty()) return std::string(kNoImagesRow);
  const std::shared_ptr<FolderContents> contents = reader.Folder(folder, rules);
  if (contents->pictures.empty()) LogIfUnlisted(folder, contents->error);
  return BuildImageTable(reader, contents->pictures, folder, picture_folder, page, layout, links);
}

bool LogIfUnlisted(const std::string& folder, int error) {
  // An empty folder is the owner's business; one that cannot be listed
  // is a fault that the page alone would never reveal. A read that failed
  // says why itself: a look now may find nothing wrong (descriptors that
  // ran out are back).
  const std::string problem = error != 0 ? std::strerror(error) : FolderProblem(folder);
  if (problem.empty()) return false;
  LogLine("picture folder " + folder + " cannot be listed: " + problem);
  return true;
}

std::string BuildImageTable(SiteReader& reader, PictureList& names, const std::string& folder,
                            const std::string& picture_folder, int32_t page,
                            const ImageTableLayout& layout, const SiteLinks& links) {
  if (folder.empty()) return std::string(kNoImagesRow);
  // Only the page's own names are put in order (see OrderRange below): a
  // page of a large folder then costs a pass over the names rather than a
  // sort of them all.
  if (names.empty()) return std::string(kNoImagesRow);

  const int32_t images_page = layout.images_page;
  // No folder holds 2^31 pictures; the clamp only makes the narrowing
  // safe. The page arithmetic keeps the 32-bit width it has always had,
  // and no more pages than pictures come of it.
  const auto count = static_cast<int32_t>(
      std::min<size_t>(names.size(), INT32_MAX));
  const auto pages = static_cast<int32_t>(PageCount(count, images_page));
  // Only the upper end is clamped: a page below 1 fails when its first
  // picture is read, and the caller then falls back to page 1.
  const int32_t current = std::min(page, pages);

  const auto [first, end] = PositionsOnPage(current, images_page, count);
  // The first position read is `first`, the only one that can be below 0.
  if (first < 0 && first < end) {
    throw Exception(kEStringListError,
                    "List index out of bounds (" + std::to_string(first) + ")");
  }
  // Past the check, a range that is not empty lies within the list.
  if (first < end) {
    names.OrderRange(static_cast<size_t>(first), static_cast<size_t>(end));
  }

  constexpr std::string_view kCellStart = "<td align=\"center\"><a href=\"";
  constexpr std::string_view kImageStart = "\"><img src=\"";
  std::string cell_tail;  // from after the image URL up to the visible name
  cell_tail += "\" width=";
  AppendNumber(cell_tail, layout.small_x);
  cell_tail += " height=";
  AppendNumber(cell_tail, layout.small_y);
  cell_tail += "><br>";

  const std::string current_text = std::to_string(current);

  // Room for the whole fragment, so that it is built without regrowing
  // (names that need escaping may still add a little): every bar entry at
  // its longest, and every cell with its fixed pieces, a thumbnail folder,
  // a row tag pair and its name three times.
  constexpr size_t kLongestNumber = sizeof "-2147483648" - 1;
  constexpr size_t kBarEntryFixed = sizeof "></a>]" - 1 + 2 * kLongestNumber;
  constexpr size_t kCellFixed =
      sizeof "?p=//thumbnails/</a></td>\r<tr></tr>" - 1 + kCellStart.size() +
      kImageStart.size();
  size_t names_size = 0;
  for (int64_t pos = first; pos < end; ++pos) {
    names_size += names[static_cast<size_t>(pos)].size();
  }
  const auto bar_entries = static_cast<size_t>(std::max(pages, 0));
  const auto cells = static_cast<size_t>(std::max<int64_t>(end - first, 0));
  const size_t cell_fixed = kCellFixed + links.PicturePagePrefixSize() +
                            current_text.size() +
                            links.PictureFolderSize() + cell_tail.size();
  std::string table;
  table.reserve(sizeof "<p>Page: </p>" +
                bar_entries * (sizeof "[<a href=" - 1 + links.PageBarPrefix().size() +
                               kBarEntryFixed) +
                cells * cell_fixed + 3 * names_size);

  table += "<p>Page: ";
  for (int64_t i = 1; i <= pages; ++i) {
    if (i == current) {
      table += '[';
      AppendNumber(table, i);
      table += ']';
    } else {
      table += "[<a href=";
      table += links.PageBarPrefix();
      AppendNumber(table, i);
      table += '>';
      AppendNumber(table, i);
      table += "</a>]";
    }
  }
  table += "</p>";

  ThumbnailFinder thumbnails(reader, picture_folder, layout.make_thumbnails);
  int32_t cells_in_row = 0;
  for (int64_t pos = first; pos < end; ++pos) {
    if (++cells_in_row == 1) table += "<tr>";
    const std::string_view name = names[static_cast<size_t>(pos)];
    table += kCellStart;
    links.AppendPicturePage(table, name, current_text);
    table += kImageStart;
    links.AppendCellSource(table, name, thumbnails.Source(name));
    table += cell_tail;
    AppendHtmlEscaped(table, name);
    table += "</a></td>\r";
    // PicsRow 0 or below never matches: every cell stays in one open row.
    if (cells_in_row == layout.pics_row) {
      table += "</tr>";
      cells_in_row = 0;
    }
  }
  return table;
}

std::string TwmVelmo::BuildImageTable(const std::string& folder, int32_t page) {
  // No request only when the module is used outside a request cycle; the
  // links then carry an empty host and script name.
  const TWebRequest* request = Request();
  const SiteLinks links = request != nullptr
                              ? SiteLinks::ForRequest(*request, PicURLPath, {},
                                                      AddressForm::kClassic)
                              : SiteLinks("", "", PicURLPath);
  return gallery::BuildImageTable(reader_, folder, PicFilePath, page,
                                  Layout(), links, Rules());
}

}  // namespace gallery
