// The tags of the list and picture templates: their table, and a handler
// for each. A tag whose name no handler of its template knows leaves its
// replacement empty and so vanishes from the page.
//
// Outside text (host, script name, PATH_INFO) goes into the page through
// the escaping helpers; the banner and the caption files are the site's own
// HTML and go in as they are. The first four tags write their addresses in
// the classic form, whose bytes existing sites keep; every later tag in the
// standard form, valid by the URL standard whatever the names
// (gallery/links.h, AddressForm).
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "gallery/Zorvane_main.h"
#include "gallery/albums.h"
#include "gallery/banner.h"
#include "gallery/links.h"
#include "gallery/list_parts.h"
#include "gallery/navigation.h"
#include "gallery/picture_path.h"
#include "runtime/errors.h"
#include "runtime/escaping.h"
#include "runtime/file_io.h"
#include "runtime/log.h"
#include "runtime/text_rules.h"

namespace gallery {
namespace {

// The list page number the visitor asked for in the query field
// `field_name` (`p` for the pictures), by the number rule; nothing when the
// field is missing or no number, or when the query string cannot be decoded, which a visitor can
// always cause and which only means that no page was asked for.
std::optional<int32_t> RequestedPage(TWebRequest& request, std::string_view field_name = "p") {
  std::string field;
  try {
    field = request.QueryField(field_name);
  } catch (const Exception&) {
    return std::nullopt;
  }
  return ParseInteger(field);
}

}  // namespace

std::string TwmVelmo::CaptionPathOf(const std::string& path_info) const {
  // Suffixes of three letters were the only ones before PicTypes: a site
  // that names other types (jpeg, webp) means beach.jpeg's caption to be
  // beach.html, not beach.jhtml.
  if (PicTypesGiven) {
    const size_t dot = path_info.rfind('.');
    const size_t slash = path_info.rfind('/');
    if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) {
      return path_info.substr(0, dot + 1) + "html";
    }
  }
  return ReplaceLastThree(path_info, "html");
}

// The table of tags: each name (matched ignoring ASCII letter case) with
// its handler in the list template and in the picture template; a template
// without a handler for a tag does not know it. A handler runs only for a
// tag its template holds, and what it reads (the folder, the picture's
// place) is read on the first tag that needs it: a template without
// navigation tags reads nothing for them, and a template of the classic
// four tags alone gets exactly the classic page.
TwmVelmo::TagHandler TwmVelmo::HandlerOf(PageTemplate which, std::string_view name) {
  struct Row {
    std::string_view name;
    TagHandler list;
    TagHandler picture;
  };
  static constexpr Row kTags[] = {
      // name           list template                   picture template
      {kFileListTag,    &TwmVelmo::FileListTag,         nullptr},
      {"picture",       nullptr,                        &TwmVelmo::PictureTag},
      {"extratext",     nullptr,                        &TwmVelmo::ExtraTextTag},
      {"mainlist",      nullptr,                        &TwmVelmo::MainListTag},
      // Navigation, and the tags of templates that need no table.
      {"banner",        &TwmVelmo::BannerTag,           &TwmVelmo::BannerTag},
      {"count",         &TwmVelmo::ListCountTag,        &TwmVelmo::PictureCountTag},
      {"page",          &TwmVelmo::PageTag,             nullptr},
      {"pagecount",     &TwmVelmo::PageCountTag,        nullptr},
      {"prevpage",      &TwmVelmo::PrevPageTag,         nullptr},
      {"nextpage",      &TwmVelmo::NextPageTag,         nullptr},
      {"pagebar",       &TwmVelmo::PageBarTag,          nullptr},
      {kThumbnailsTag,  &TwmVelmo::ThumbnailsTag,       nullptr},
      {"name",          nullptr,                        &TwmVelmo::NameTag},
      {"pictureurl",    nullptr,                        &TwmVelmo::PictureUrlTag},
      {"image",         nullptr,                        &TwmVelmo::ImageTag},
      {"prev",          nullptr,                        &TwmVelmo::PrevTag},
      {"next",          nullptr,                        &TwmVelmo::NextTag},
      {"index",         nullptr,                        &TwmVelmo::IndexTag},
      // Album tags: they show something only with Albums=1.
      {kAlbumsTag,      &TwmVelmo::AlbumsTag,           nullptr},
      {"albumpath",     &TwmVelmo::ListAlbumPathTag,    &TwmVelmo::PictureAlbumPathTag},
      // Names for <title> and headings.
      {"title",         nullptr,                        &TwmVelmo::TitleTag},
      {"albumname",     &TwmVelmo::ListAlbumNameTag,    &TwmVelmo::PictureAlbumNameTag},
  };
  for (const Row& row : kTags) {
    if (SameTextIgnoringCase(name, row.name)) {
      return which == PageTemplate::kList ? row.list : row.picture;
    }
  }
  return nullptr;
}

bool TwmVelmo::KnowsTag(PageTemplate which, std::string_view name) {
  return HandlerOf(which, name) != nullptr;
}

void TwmVelmo::FillTag(PageTemplate which, std::string_view name, const Lines& params,
                       std::string& replace_text) {
  const TagHandler handler = HandlerOf(which, name);
  if (handler == nullptr) return;
  tag_params_ = &params;
  try {
    (this->*handler)(replace_text);
  } catch (...) {
    tag_params_ = nullptr;
    throw;
  }
  tag_params_ = nullptr;
}

std::optional<std::string_view> TwmVelmo::TagParameter(std::string_view name) const {
  if (tag_params_ == nullptr) return std::nullopt;
  for (const std::string& item : *tag_params_) {
    const size_t equals = item.find('=');
    if (equals != std::string::npos &&
        SameTextIgnoringCase(std::string_view(item).substr(0, equals), name)) {
      return std::string_view(item).substr(equals + 1);
    }
  }
  return std::nullopt;
}

void TwmVelmo::PageProducerListHTMLTag(TPageProducer& /*Sender*/, TTag /*Tag*/,
                                       const std::string& TagString,
                                       const Lines& TagParams,
                                       std::string& ReplaceText) {
  FillTag(PageTemplate::kList, TagString, TagParams, ReplaceText);
}

void TwmVelmo::PageProducerPictureHTMLTag(TPageProducer& /*Sender*/,
                                          TTag /*Tag*/,
                                          const std::string& TagString,
                                          const Lines& TagParams,
                                          std::string& ReplaceText) {
  FillTag(PageTemplate::kPicture, TagString, TagParams, ReplaceText);
}

void TwmVelmo::FileListTag(std::string& ReplaceText) {
  // A page that cannot be shown (no or a bad `p`, an unreadable query
  // string, a page below 1 or a table that fails for it) gives page 1
  // instead; only a failure of page 1 itself reaches the error page. The
  // fallback is for the gallery's own failures: running out of memory is
  // no reason to show another page.
  const ShownAlbum& album = RequestedAlbum();
  const SiteLinks links = SiteLinks::ForRequest(*Request(), PicURLPath, album.path,
                                                AddressForm::kClassic);
  const auto table_for = [&](int32_t page) {
    return gallery::BuildImageTable(reader_, ListedPictures(), album.folder, album.folder, page,
                                    Layout(), links);
  };
  std::optional<std::string> table;
  if (const std::optional<int32_t> page = RequestedPage(*Request())) {
    try {
      table = table_for(*page);
    } catch (const Exception&) {
    }
  }
  if (!table) table = table_for(1);
  // The banner goes in front of the table within the table's own buffer,
  // which mostly has room to spare: a table of a large folder is hundreds of
  // kilobytes, and joining the two into a new string would copy all of it.
  table->insert(0, Banner());
  ReplaceText = std::move(*table);
}

void TwmVelmo::PictureTag(std::string& ReplaceText) {
  TWebRequest& request = *Request();
  const std::string path_info = request.PathInfo();
  std::string element;
  if (PictureShown(path_info)) {
    element = "<img src=\"";
    SiteLinks::ForRequest(request, PicURLPath, {}, AddressForm::kClassic)
        .AppendPictureAtPath(element, path_info);
    element += "\" width=\"" + std::to_string(MainX) + "\" height=\"" +
               std::to_string(MainY) + "\">";
  } else {
    element = "Invalid Picture Name";
    LogUnusablePictureFolder();
  }
  ReplaceText = Banner() + element;
}

void TwmVelmo::LogUnlistedFolder(const std::string& folder, int error) {
  if (folder.empty() || folder_logged_ || (folder_checked_ && error == 0)) return;
  folder_checked_ = true;
  folder_logged_ = LogIfUnlisted(folder, error);
}

void TwmVelmo::LogUnusablePictureFolder(const std::string& folder, int error) {
  // A visitor's wrong name is no fault; a picture folder that cannot be
  // used refuses every picture, and only the log can say why.
  if (PicFilePath.empty() || folder_logged_ || (folder_checked_ && error == 0)) return;
  folder_checked_ = true;
  if (error != 0) {
    // A read that failed says why itself: a look now may find nothing.
    LogLine("picture folder " + folder + " cannot be used: " + std::strerror(error));
    folder_logged_ = true;
    return;
  }
  // The log line comes from the folder even when the path never reached
  // it ("", "/", a folder below it): no part of the page, but a worker's
  // kept answer must hold no longer than the folder does.
  reader_.record().Watch(PicFilePath);
  if (const std::string problem = FolderProblem(PicFilePath); !problem.empty()) {
    LogLine("picture folder " + PicFilePath + " cannot be used: " + problem);
    folder_logged_ = true;
    return;
  }
  // An album that is there but cannot be used refuses its pictures as the
  // picture folder would; one that is not there is a visitor's wrong
  // address, no fault.
  const std::optional<std::string> album = Albums ? RequestedPictureAlbum() : std::nullopt;
  if (!album || album->empty()) return;
  const std::string album_folder = AlbumFolder(PicFilePath, *album);
  reader_.record().Watch(album_folder);
  struct stat info;
  const bool there = ::stat(album_folder.c_str(), &info) == 0
                         ? S_ISDIR(info.st_mode)
                         : errno != ENOENT && errno != ENOTDIR && errno != ENAMETOOLONG;
  if (!there) return;
  if (const std::string problem = FolderProblem(album_folder); !problem.empty()) {
    LogLine("picture folder " + album_folder + " cannot be used: " + problem);
    folder_logged_ = true;
  }
}

void TwmVelmo::ExtraTextTag(std::string& ReplaceText) {
  TWebRequest& request = *Request();
  const std::string caption_path = CaptionPathOf(request.PathInfo());
  const std::optional<std::string> caption = PictureShown(caption_path);
  // A caption that exists but cannot be read fails the page (LoadText
  // throws EFOpenError) rather than hiding the fault from the site owner.
  if (caption) ReplaceText = JoinedLines(reader_.Caption(*caption));
}

void TwmVelmo::MainListTag(std::string& ReplaceText) {
  // Back to the picture's own album; a path that is no album picture
  // goes back to the top list, as every path did before albums.
  const std::string album = RequestedPictureAlbum().value_or(std::string());
  ReplaceText = SiteLinks::ForRequest(*Request(), PicURLPath, album, AddressForm::kClassic)
                    .ListPage(RequestedPage(*Request()));
}

const TwmVelmo::ShownAlbum& TwmVelmo::RequestedAlbum() {
  if (!album_) {
    album_.emplace(ShownAlbum{});
    if (!Albums) {
      // An empty PicFilePath names no folder (it would read "/"): the top
      // then shows no pictures.
      album_->folder = PicFilePath;
      album_->found = true;
      return *album_;
    }
    // Only the list producer asks, and with albums it answers exactly the
    // paths ListPageAlbum reads, and the gallery's own address.
    const std::string path_info = Request()->PathInfo();
    const std::optional<std::string> path =
        IsHome(path_info) ? std::string() : ListPageAlbum(path_info);
    if (!path) return *album_;
    if (path->empty()) {
      album_->folder = PicFilePath;
      album_->found = true;
      return *album_;
    }
    if (PicFilePath.empty()) return *album_;
    std::string folder = AlbumFolder(PicFilePath, *path);
    reader_.record().NoteWithParents(PicFilePath, folder);
    if (reader_.IsFolder(folder)) {
      album_->path = *path;
      album_->folder = std::move(folder);
      album_->found = true;
    }
  }
  return *album_;
}

bool TwmVelmo::IsHome(std::string_view path_info) const {
  return HomeIsList && (path_info.empty() || path_info == "/");
}

bool TwmVelmo::FoundNothing(const TWebActionItem& action) {
  if (!NotFoundStatus) return false;
  if (action.Producer == &PageProducerList) return !RequestedAlbum().found;
  if (action.Producer == &PageProducerPicture) return !PictureShown(Request()->PathInfo());
  return false;
}

std::optional<std::string> TwmVelmo::RequestedPictureAlbum() {
  std::optional<AlbumPicture> picture = PictureInAlbum(Request()->PathInfo());
  if (!picture || (!Albums && !picture->album.empty())) return std::nullopt;
  return std::move(picture->album);
}

FolderContents& TwmVelmo::ListedIn(const std::string& folder) {
  std::shared_ptr<FolderContents>& listed = listed_[folder];
  if (listed == nullptr) {
    if (folder.empty()) {
      listed = std::make_shared<FolderContents>();
    } else {
      listed = reader_.Folder(folder, Rules());
    }
    // The thumbnails shown with the folder's pictures come from here.
    reader_.record().Note(folder + "/" + std::string(kThumbnailFolderName));
  }
  return *listed;
}

std::optional<std::string> TwmVelmo::PictureShown(const std::string& path_info) {
  return reader_.FileInside(PicFilePath, path_info);
}

PictureList& TwmVelmo::ListedPictures() {
  const std::string& folder = RequestedAlbum().folder;
  FolderContents& listed = ListedIn(folder);
  if (listed.pictures.empty() || listed.error != 0) LogUnlistedFolder(folder, listed.error);
  return listed.pictures;
}

const std::optional<PicturePlace>& TwmVelmo::RequestedPicturePlace() {
  if (!place_) {
    place_.emplace();
    const std::optional<AlbumPicture> picture = PictureInAlbum(Request()->PathInfo());
    std::string folder;
    int error = 0;
    if (picture && !PicFilePath.empty() && (Albums || picture->album.empty())) {
      folder = AlbumFolder(PicFilePath, picture->album);
      const FolderContents& listed = ListedIn(folder);
      error = listed.error;
      *place_ = FindPicturePlace(listed.pictures, picture->name);
    }
    if (!*place_ || error != 0) LogUnusablePictureFolder(folder, error);
  }
  return *place_;
}

std::optional<TwmVelmo::ListPageShown> TwmVelmo::RequestedListPage() {
  const std::optional<ShownPage> shown =
      ShowPage(static_cast<int64_t>(ListedPictures().size()), ImagesPage,
               RequestedPage(*Request()));
  if (!shown) return std::nullopt;
  return ListPageShown{*shown,
                       SiteLinks::ForRequest(*Request(), PicURLPath, RequestedAlbum().path,
                                             AddressForm::kStandard)};
}

void TwmVelmo::BannerTag(std::string& replace_text) { replace_text = Banner(); }

void TwmVelmo::ListCountTag(std::string& replace_text) {
  replace_text = std::to_string(ListedPictures().size());
}

void TwmVelmo::AlbumsTag(std::string& replace_text) {
  const ShownAlbum& album = RequestedAlbum();
  if (!Albums || album.folder.empty()) return;
  FolderContents& listed = ListedIn(album.folder);
  // As the pictures' tags do: a folder that shows nothing says why, when
  // it cannot be listed.
  if (listed.error != 0 || (listed.albums.empty() && listed.pictures.empty())) {
    LogUnlistedFolder(album.folder, listed.error);
  }
  PictureList& albums = listed.albums;
  const int64_t count = static_cast<int64_t>(albums.size());
  // Only cards of more than one page look for the page asked for: a page
  // of fewer reads no more of the request than it always did.
  const std::optional<int32_t> asked =
      count > AlbumsPage ? RequestedPage(*Request(), kAlbumCardPageField) : std::nullopt;
  const std::optional<ShownPage> shown = ShowPage(count, AlbumsPage, asked);
  if (!shown) return;
  const SiteLinks links = SiteLinks::ForRequest(*Request(), PicURLPath, {}, AddressForm::kStandard);
  replace_text = AlbumCovers(
      reader_, albums, *shown, AlbumsPage, album.path, album.folder,
      [this](const std::string& folder) {
        const auto [kept, first_time] = covers_.try_emplace(folder);
        if (first_time) {
          gallery::FirstPicture first = reader_.FirstPicture(folder, Rules());
          if (first.error != 0) LogUnlistedFolder(folder, first.error);
          kept->second = std::move(first.name);
          // The cover's thumbnail comes from here.
          reader_.record().Note(folder + "/" + std::string(kThumbnailFolderName));
        }
        return kept->second;
      },
      Layout(), links);
}

void TwmVelmo::ListAlbumPathTag(std::string& replace_text) {
  const ShownAlbum& album = RequestedAlbum();
  if (!Albums || album.folder.empty()) return;
  replace_text = AlbumTrail(
      album.path, SiteLinks::ForRequest(*Request(), PicURLPath, {}, AddressForm::kStandard), true);
}

void TwmVelmo::PageTag(std::string& replace_text) {
  if (const std::optional<ListPageShown> list = RequestedListPage()) {
    replace_text = std::to_string(list->shown.page);
  }
}

void TwmVelmo::PageCountTag(std::string& replace_text) {
  if (const std::optional<ListPageShown> list = RequestedListPage()) {
    replace_text = std::to_string(list->shown.pages);
  }
}

void TwmVelmo::PrevPageTag(std::string& replace_text) {
  const std::optional<ListPageShown> list = RequestedListPage();
  if (list && list->shown.page > 1) replace_text = list->links.ListPage(list->shown.page - 1);
}

void TwmVelmo::NextPageTag(std::string& replace_text) {
  const std::optional<ListPageShown> list = RequestedListPage();
  if (list && list->shown.page < list->shown.pages) {
    replace_text = list->links.ListPage(list->shown.page + 1);
  }
}

void TwmVelmo::PageBarTag(std::string& replace_text) {
  if (const std::optional<ListPageShown> list = RequestedListPage()) {
    replace_text = PageBar(list->shown, list->links);
  }
}

void TwmVelmo::ThumbnailsTag(std::string& replace_text) {
  const std::optional<ListPageShown> list = RequestedListPage();
  if (!list) {
    // Pictures without pages (ImagesPage below 1) show none: only an empty
    // folder is said to hold none.
    if (ListedPictures().empty()) replace_text = kNoThumbnails;
    return;
  }
  replace_text = Thumbnails(reader_, ListedPictures(), list->shown, RequestedAlbum().folder,
                            Layout(), list->links);
}

std::string_view TwmVelmo::ShownName(std::string_view path_info) const {
  // With albums the trail says where the picture lies, and the name is its
  // own.
  return path_info.substr(Albums ? path_info.rfind('/') + 1 : 1);
}

void TwmVelmo::NameTag(std::string& replace_text) {
  const std::string path_info = Request()->PathInfo();
  // Exactly when the picture tag shows the picture.
  if (PictureShown(path_info)) {
    AppendHtmlEscaped(replace_text, ShownName(path_info));
  } else {
    LogUnusablePictureFolder();
  }
}

void TwmVelmo::PictureAlbumPathTag(std::string& replace_text) {
  TWebRequest& request = *Request();
  if (!Albums) return;
  if (!PictureShown(request.PathInfo())) {
    LogUnusablePictureFolder();
    return;
  }
  if (const std::optional<std::string> album = RequestedPictureAlbum()) {
    replace_text = AlbumTrail(
        *album, SiteLinks::ForRequest(request, PicURLPath, {}, AddressForm::kStandard), false);
  }
}

std::string_view TwmVelmo::AlbumNameOf(std::string_view path) const {
  if (path.empty()) return Title;
  return path.substr(path.rfind('/') + 1);
}

void TwmVelmo::AppendNameOrElse(std::string& replace_text, std::string_view name) const {
  if (!name.empty()) {
    AppendHtmlEscaped(replace_text, name);
  } else if (const std::optional<std::string_view> other = TagParameter("else")) {
    replace_text += *other;
  }
}

void TwmVelmo::TitleTag(std::string& replace_text) {
  const std::string path_info = Request()->PathInfo();
  std::string_view name;
  // Exactly when the picture tag shows the picture.
  if (PictureShown(path_info)) {
    name = std::string_view(path_info).substr(path_info.rfind('/') + 1);
    // A name that starts with its only dot (".jpg") is all name.
    const size_t dot = name.rfind('.');
    if (dot != std::string_view::npos && dot > 0) name = name.substr(0, dot);
  } else {
    LogUnusablePictureFolder();
  }
  AppendNameOrElse(replace_text, name);
}

void TwmVelmo::ListAlbumNameTag(std::string& replace_text) {
  const ShownAlbum& album = RequestedAlbum();
  AppendNameOrElse(replace_text, album.found ? AlbumNameOf(album.path) : std::string_view());
}

void TwmVelmo::PictureAlbumNameTag(std::string& replace_text) {
  std::string album;
  bool shown = false;
  if (PictureShown(Request()->PathInfo())) {
    shown = true;
    // The album the way back leads to: a path that is no album picture
    // belongs to the top, as <#mainlist> has it.
    album = RequestedPictureAlbum().value_or(std::string());
  } else {
    LogUnusablePictureFolder();
  }
  AppendNameOrElse(replace_text, shown ? AlbumNameOf(album) : std::string_view());
}

void TwmVelmo::PictureUrlTag(std::string& replace_text) {
  TWebRequest& request = *Request();
  const std::string path_info = request.PathInfo();
  if (PictureShown(path_info)) {
    SiteLinks::ForRequest(request, PicURLPath, {}, AddressForm::kStandard)
        .AppendPictureAtPath(replace_text, path_info);
  } else {
    LogUnusablePictureFolder();
  }
}

void TwmVelmo::ImageTag(std::string& replace_text) {
  TWebRequest& request = *Request();
  const std::string path_info = request.PathInfo();
  if (!PictureShown(path_info)) {
    LogUnusablePictureFolder();
    return;
  }
  replace_text = "<img src=\"";
  SiteLinks::ForRequest(request, PicURLPath, {}, AddressForm::kStandard)
      .AppendPictureAtPath(replace_text, path_info);
  replace_text += "\" alt=\"";
  AppendHtmlEscaped(replace_text, ShownName(path_info));
  replace_text += "\">";
}

void TwmVelmo::IndexTag(std::string& replace_text) {
  if (const auto& place = RequestedPicturePlace()) {
    replace_text = std::to_string(place->position + 1);
  }
}

void TwmVelmo::PictureCountTag(std::string& replace_text) {
  if (const auto& place = RequestedPicturePlace()) {
    replace_text = std::to_string(place->count);
  }
}

void TwmVelmo::PrevTag(std::string& replace_text) { NeighbourTag(true, replace_text); }

void TwmVelmo::NextTag(std::string& replace_text) { NeighbourTag(false, replace_text); }

void TwmVelmo::NeighbourTag(bool prev, std::string& replace_text) {
  const auto& place = RequestedPicturePlace();
  if (!place) return;
  const std::optional<std::string>& neighbour = prev ? place->previous : place->next;
  if (!neighbour) return;
  const int64_t position = prev ? place->position - 1 : place->position + 1;
  SiteLinks::ForRequest(*Request(), PicURLPath, RequestedPictureAlbum().value_or(""),
                        AddressForm::kStandard)
      .AppendPicturePage(replace_text, *neighbour,
                         std::to_string(ListPageOf(position, ImagesPage)));
}

}  // namespace gallery
