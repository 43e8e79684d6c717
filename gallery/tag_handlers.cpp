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
      {"preview",       nullptr,                        &TwmVelmo::PreviewTag},
      {"previewurl",    nullptr,                        &TwmVelmo::PreviewUrlTag},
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
  if (const std::optional<int32_t> page = RequestedPage()) {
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
                    .ListPage(RequestedPage());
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
      count > AlbumsPage ? RequestedPage(kAlbumCardPageField) : std::nullopt;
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

std::optional<std::string> TwmVelmo::PreviewAddress() {
  if (!ThumbnailsMake || PreviewSize < 1) return std::nullopt;
  TWebRequest& request = *Request();
  const std::string path_info = request.PathInfo();
  if (!PictureShown(path_info) || !RequestedPicturePlace()) return std::nullopt;
  const std::string album = RequestedPictureAlbum().value_or(std::string());
  const std::string_view name = std::string_view(path_info).substr(path_info.rfind('/') + 1);
  const bool kept =
      HasFreshMadePicture(reader_, AlbumFolder(PicFilePath, album), name, MadeKind::kPreview);
  std::string address;
  SiteLinks::ForRequest(request, PicURLPath, album, AddressForm::kStandard)
      .AppendMadeSource(address, MadeKind::kPreview, name, kept);
  return address;
}

void TwmVelmo::PreviewTag(std::string& replace_text) {
  const std::optional<std::string> preview = PreviewAddress();
  if (!preview) {
    ImageTag(replace_text);
    return;
  }
  // No srcset: a w descriptor needs the preview's width, which only the
  // picture's own header tells, and an x descriptor would send a phone's
  // dense screen to the original. The preview's size suits a phone and a
  // laptop alike; the original is the page's link away.
  replace_text = "<img src=\"";
  replace_text += *preview;
  replace_text += "\" alt=\"";
  AppendHtmlEscaped(replace_text, ShownName(Request()->PathInfo()));
  replace_text += "\">";
}

void TwmVelmo::PreviewUrlTag(std::string& replace_text) {
  if (std::optional<std::string> preview = PreviewAddress()) {
    replace_text = std::move(*preview);
  } else {
    PictureUrlTag(replace_text);
  }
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
