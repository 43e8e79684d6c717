// The tag handlers of the list and picture templates. A tag whose name no
// handler knows leaves its replacement empty and so vanishes from the page.
//
// Outside text (host, script name, PATH_INFO) goes into the page through
// the escaping helpers; the banner and the caption files are the site's own
// HTML and go in as they are.
#include <optional>

#include "gallery/Zorvane_main.h"
#include "gallery/albums.h"
#include "gallery/banner.h"
#include "gallery/links.h"
#include "gallery/list_parts.h"
#include "gallery/navigation.h"
#include "gallery/picture_path.h"
#include "gallery/template_tags.h"
#include "runtime/errors.h"
#include "runtime/escaping.h"
#include "runtime/file_io.h"
#include "runtime/log.h"
#include "runtime/text_rules.h"

namespace gallery {
namespace {

// The list page number the visitor asked for, by the number rule; nothing
// when `p` is missing or no number, or when the query string cannot be
// decoded, which a visitor can always cause and which only means that no
// page was asked for.
std::optional<int32_t> RequestedPage(TWebRequest& request) {
  std::string field;
  try {
    field = request.QueryField("p");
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

void TwmVelmo::PageProducerListHTMLTag(TPageProducer& /*Sender*/, TTag /*Tag*/,
                                       const std::string& TagString,
                                       const Lines& /*TagParams*/,
                                       std::string& ReplaceText) {
  if (!SameTextIgnoringCase(TagString, kFileListTag)) {
    ListNavigationTag(TagString, ReplaceText);
    return;
  }
  // A page that cannot be shown (no or a bad `p`, an unreadable query
  // string, a page below 1 or a table that fails for it) gives page 1
  // instead; only a failure of page 1 itself reaches the error page. The
  // fallback is for the gallery's own failures: running out of memory is
  // no reason to show another page.
  const ShownAlbum& album = RequestedAlbum();
  const SiteLinks links = SiteLinks::ForRequest(*Request(), PicURLPath, album.path);
  const auto table_for = [&](int32_t page) {
    return gallery::BuildImageTable(reader_, ListedIn(album.folder).pictures, album.folder,
                                    album.folder, page,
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

void TwmVelmo::PageProducerPictureHTMLTag(TPageProducer& /*Sender*/,
                                          TTag /*Tag*/,
                                          const std::string& TagString,
                                          const Lines& /*TagParams*/,
                                          std::string& ReplaceText) {
  TWebRequest& request = *Request();
  if (SameTextIgnoringCase(TagString, kPictureTag)) {
    const std::string path_info = request.PathInfo();
    std::string element;
    if (PictureShown(path_info)) {
      element = "<img src=\"";
      SiteLinks::ForRequest(request, PicURLPath).AppendPictureAtPath(element, path_info);
      element += "\" width=\"" + std::to_string(MainX) + "\" height=\"" +
                 std::to_string(MainY) + "\">";
    } else {
      element = "Invalid Picture Name";
      // A visitor's wrong name is no fault; a picture folder that cannot
      // be used refuses every picture, and only the log can say why.
      if (!PicFilePath.empty()) {
        // The log line comes from the folder even when the path never
        // reached it ("", "/", a folder below it): no part of the page, but
        // a worker's kept answer must hold no longer than the folder does.
        reader_.record().Watch(PicFilePath);
        if (const std::string problem = FolderProblem(PicFilePath); !problem.empty()) {
          LogLine("picture folder " + PicFilePath + " cannot be used: " + problem);
        }
      }
    }
    ReplaceText = Banner() + element;
  } else if (SameTextIgnoringCase(TagString, kExtraTextTag)) {
    const std::string caption_path = CaptionPathOf(request.PathInfo());
    const std::optional<std::string> caption = PictureShown(caption_path);
    // A caption that exists but cannot be read fails the page (LoadText
    // throws EFOpenError) rather than hiding the fault from the site owner.
    if (caption) ReplaceText = JoinedLines(reader_.Caption(*caption));
  } else if (SameTextIgnoringCase(TagString, kMainListTag)) {
    // Back to the picture's own album; a path that is no album picture
    // goes back to the top list, as every path did before albums.
    const std::string album = RequestedPictureAlbum().value_or(std::string());
    ReplaceText = SiteLinks::ForRequest(request, PicURLPath, album)
                      .ListPage(RequestedPage(request));
  } else {
    PictureNavigationTag(TagString, ReplaceText);
  }
}

const TwmVelmo::ShownAlbum& TwmVelmo::RequestedAlbum() {
  if (!album_) {
    album_.emplace();
    // An empty PicFilePath names no folder (it would read "/").
    if (PicFilePath.empty()) return *album_;
    if (!Albums) {
      album_->folder = PicFilePath;
      return *album_;
    }
    // Only the list producer asks, and with albums it answers exactly the
    // paths ListPageAlbum reads.
    const std::optional<std::string> path = ListPageAlbum(Request()->PathInfo());
    if (!path) return *album_;
    std::string folder = AlbumFolder(PicFilePath, *path);
    if (!path->empty()) reader_.record().NoteWithParents(PicFilePath, folder);
    if (path->empty() || reader_.IsFolder(folder)) {
      album_->path = *path;
      album_->folder = std::move(folder);
    }
  }
  return *album_;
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
  return ListedIn(RequestedAlbum().folder).pictures;
}

const std::optional<PicturePlace>& TwmVelmo::RequestedPicturePlace() {
  if (!place_) {
    place_.emplace();
    const std::optional<AlbumPicture> picture = PictureInAlbum(Request()->PathInfo());
    if (picture && !PicFilePath.empty() && (Albums || picture->album.empty())) {
      *place_ = FindPicturePlace(
          ListedIn(AlbumFolder(PicFilePath, picture->album)).pictures, picture->name);
    }
  }
  return *place_;
}

std::optional<ShownPage> TwmVelmo::RequestedListPage() {
  return ShowPage(static_cast<int64_t>(ListedPictures().size()), ImagesPage,
                  RequestedPage(*Request()));
}

void TwmVelmo::ListNavigationTag(std::string_view tag, std::string& replace_text) {
  if (SameTextIgnoringCase(tag, kBannerTag)) {
    replace_text = Banner();
    return;
  }
  if (SameTextIgnoringCase(tag, kCountTag)) {
    replace_text = std::to_string(ListedPictures().size());
    return;
  }
  if (SameTextIgnoringCase(tag, kAlbumsTag) || SameTextIgnoringCase(tag, kAlbumPathTag)) {
    const ShownAlbum& album = RequestedAlbum();
    if (!Albums || album.folder.empty()) return;
    const SiteLinks links = SiteLinks::ForRequest(*Request(), PicURLPath);
    if (SameTextIgnoringCase(tag, kAlbumPathTag)) {
      replace_text = AlbumTrail(album.path, links, true);
    } else {
      replace_text = AlbumCovers(
          reader_, ListedIn(album.folder).albums, album.path, album.folder,
          [this](const std::string& folder) -> const PictureList& {
            return ListedIn(folder).pictures;
          },
          Layout(), links);
    }
    return;
  }
  const bool page_tag = SameTextIgnoringCase(tag, kPageTag);
  const bool page_count_tag = SameTextIgnoringCase(tag, kPageCountTag);
  const bool prev_tag = SameTextIgnoringCase(tag, kPrevPageTag);
  const bool next_tag = SameTextIgnoringCase(tag, kNextPageTag);
  const bool bar_tag = SameTextIgnoringCase(tag, kPageBarTag);
  const bool thumbnails_tag = SameTextIgnoringCase(tag, kThumbnailsTag);
  if (!(page_tag || page_count_tag || prev_tag || next_tag || bar_tag || thumbnails_tag)) {
    return;
  }
  const std::optional<ShownPage> shown = RequestedListPage();
  if (!shown) {
    // Pictures without pages (ImagesPage below 1) show none: only an empty
    // folder is said to hold none.
    if (thumbnails_tag && ListedPictures().empty()) replace_text = kNoThumbnails;
    return;
  }
  const SiteLinks links = SiteLinks::ForRequest(*Request(), PicURLPath, RequestedAlbum().path);
  if (page_tag) {
    replace_text = std::to_string(shown->page);
  } else if (page_count_tag) {
    replace_text = std::to_string(shown->pages);
  } else if (prev_tag) {
    if (shown->page > 1) replace_text = links.ListPage(shown->page - 1);
  } else if (next_tag) {
    if (shown->page < shown->pages) replace_text = links.ListPage(shown->page + 1);
  } else if (bar_tag) {
    replace_text = PageBar(*shown, links);
  } else {
    replace_text = Thumbnails(reader_, ListedPictures(), *shown, RequestedAlbum().folder,
                              Layout(), links);
  }
}

void TwmVelmo::PictureNavigationTag(std::string_view tag, std::string& replace_text) {
  TWebRequest& request = *Request();
  if (SameTextIgnoringCase(tag, kBannerTag)) {
    replace_text = Banner();
  } else if (SameTextIgnoringCase(tag, kNameTag)) {
    const std::string path_info = request.PathInfo();
    // Exactly when the picture tag shows the picture. With albums the
    // trail says where the picture lies, and the name is its own.
    if (PictureShown(path_info)) {
      const size_t start = Albums ? path_info.rfind('/') + 1 : 1;
      AppendHtmlEscaped(replace_text, std::string_view(path_info).substr(start));
    }
  } else if (SameTextIgnoringCase(tag, kAlbumPathTag)) {
    if (!Albums || !PictureShown(request.PathInfo())) return;
    if (const std::optional<std::string> album = RequestedPictureAlbum()) {
      replace_text = AlbumTrail(*album, SiteLinks::ForRequest(request, PicURLPath), false);
    }
  } else if (SameTextIgnoringCase(tag, kPictureUrlTag)) {
    const std::string path_info = request.PathInfo();
    if (PictureShown(path_info)) {
      SiteLinks::ForRequest(request, PicURLPath).AppendPictureAtPath(replace_text, path_info);
    }
  } else if (SameTextIgnoringCase(tag, kIndexTag)) {
    if (const auto& place = RequestedPicturePlace()) {
      replace_text = std::to_string(place->position + 1);
    }
  } else if (SameTextIgnoringCase(tag, kCountTag)) {
    if (const auto& place = RequestedPicturePlace()) {
      replace_text = std::to_string(place->count);
    }
  } else if (SameTextIgnoringCase(tag, kPrevTag) || SameTextIgnoringCase(tag, kNextTag)) {
    const auto& place = RequestedPicturePlace();
    if (!place) return;
    const bool prev = SameTextIgnoringCase(tag, kPrevTag);
    const std::optional<std::string>& neighbour = prev ? place->previous : place->next;
    if (!neighbour) return;
    const int64_t position = prev ? place->position - 1 : place->position + 1;
    SiteLinks::ForRequest(request, PicURLPath, RequestedPictureAlbum().value_or(""))
        .AppendPicturePage(replace_text, *neighbour,
                           std::to_string(ListPageOf(position, ImagesPage)));
  }
}

}  // namespace gallery
