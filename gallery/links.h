// Every address the gallery's pages carry is built here, and nowhere else:
// the page bar's entries, a thumbnail cell's link to its picture page, the
// sources of thumbnails and pictures, and the way back from a picture page
// to the list. Each is made from the host and script name the web server
// passed, the owner's PicURLPath, an album's path and a picture name or
// PATH_INFO, and each outside piece goes through the escaping helper for
// the place the address stands in (runtime/escaping.h). The start of every
// absolute address (the scheme and the host) is written in one place,
// SiteLinks' constructor.
#ifndef GALLERY_GALLERY_LINKS_H_
#define GALLERY_GALLERY_LINKS_H_

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "gallery/made_pictures.h"

namespace gallery {

class TWebRequest;

// The query field that picks a page of an album's cards (AlbumCardPage):
// a list page's pictures are paged by `p`, its album cards by this, so
// that either bar leaves the other's page alone.
inline constexpr std::string_view kAlbumCardPageField = "a";

// What a thumbnail cell shows for a picture (ThumbnailFinder::Source):
// its thumbnail file, the picture itself, or the thumbnail action, which
// makes the thumbnail (Thumbnails=make).
enum class ThumbnailSource { kPicture, kThumbnail, kMake };

// How absolute addresses start: "http://", or "https://" for a request that
// came over TLS, so that the pages of an HTTPS site never link back to plain
// HTTP (mixed content, or a closed port 80).
enum class Scheme { kHttp, kHttps };

// kHttps when the web server says the request came over TLS: the variable
// HTTPS is "on" or "1", or REQUEST_SCHEME is "https" (letters in any case).
// Only the server-set names count, never their "HTTP_" forms, which a
// client can send as headers: a client must not turn a plain-HTTP site's
// links into https ones (that a shared cache would then keep for everyone).
Scheme SchemeOf(const TWebRequest& request);

// How the paths in an address are written. kClassic: as the gallery's
// first four tags have always written them (AppendUrlForQuotedAttribute,
// which leaves a blank and some other bytes the URL standard forbids as
// they are), so that pages built from those tags keep their bytes.
// kStandard: as the URL standard allows them (AppendUrlPathForAttribute),
// every other byte percent-encoded, for the tags that came after them.
// Either way a web server decodes the path back to the very bytes given.
// The host and PicURLPath are written the same in both.
enum class AddressForm { kClassic, kStandard };

class SiteLinks {
 public:
  // `host` and `script_name` as the web server passed them (HTTP_HOST and
  // SCRIPT_NAME), `picture_url_path` the PicURLPath setting. All three are
  // copied, escaped, into the prefixes below, and kept as given for
  // InAlbum; nothing is looked up later.
  //
  // `album` is the album the links are made for, as a path from the
  // picture folder ("2024/alps"; its segments already checked by the
  // caller), or empty for the picture folder itself: list pages, picture
  // pages and picture sources then lie inside that album, as described at
  // each function. Without an album every address is the gallery's
  // classic one.
  //
  // `form` says how the script name, the album and the names in the
  // addresses below are written; "quoted form" there means in that form.
  SiteLinks(std::string_view host, std::string_view script_name,
            std::string_view picture_url_path, Scheme scheme = Scheme::kHttp,
            std::string_view album = {}, AddressForm form = AddressForm::kClassic);

  // The links of the request being answered: its scheme, host and script
  // name, for `album`, in `form`.
  static SiteLinks ForRequest(const TWebRequest& request,
                              std::string_view picture_url_path,
                              std::string_view album, AddressForm form);

  // The same site's links, in the same form, for another album.
  SiteLinks InAlbum(std::string_view album) const;

  // The classic page bar entry's address up to its page number, for an
  // attribute value without quotes: the scheme ("http://" or "https://"),
  // host, script name, "/page", then "/" and the album when there is one,
  // and "?p=", always in the classic form with a blank as "%20". The
  // caller appends the number, which needs no escaping.
  const std::string& PageBarPrefix() const noexcept { return page_bar_prefix_; }

  // The sizes of what AppendPicturePage and AppendPictureSource write
  // before the name, for sizing a page's buffer.
  size_t PicturePagePrefixSize() const noexcept { return picture_page_prefix_.size(); }
  size_t PictureFolderSize() const noexcept { return picture_folder_.size(); }

  // A list page of the album, for a quoted attribute value: the scheme,
  // host, script name, then "/page", the album ("/" and its path, when
  // there is one), "?p=" and `page`; or "/list" and the album when there is
  // no page to go to (the way back from a picture page without `p`).
  std::string ListPage(std::optional<int32_t> page) const;

  // A page of the album's cards (<#albums>, when they are more than a
  // list page shows), for a quoted attribute value: the scheme, host,
  // script name, then "/page", the album ("/" and its path, when there is
  // one), "?", kAlbumCardPageField, "=" and `page`.
  std::string AlbumCardPage(int32_t page) const;

  // Appends the first list page of `album` (empty for the picture folder
  // itself), for a quoted attribute value: the scheme, host, script name,
  // "/list", then "/" and the album's path when there is one.
  void AppendAlbumList(std::string& out, std::string_view album) const;

  // Appends a thumbnail cell's link to the picture page of `name`, for a
  // quoted attribute value: script name, "/", the album's path and "/"
  // when there is one, name, "?p=", `page_text` (the list page the cell
  // stands on, already in decimal).
  void AppendPicturePage(std::string& out, std::string_view name,
                         std::string_view page_text) const;

  // Appends the source of the picture `name` of the picture folder, or of
  // its thumbnail, for a quoted attribute value: the scheme, host,
  // PicURLPath, "/", the album's path and "/" when there is one, then
  // "thumbnails/" for the thumbnail, and the name.
  void AppendPictureSource(std::string& out, std::string_view name,
                           bool thumbnail) const;

  // Appends what a thumbnail cell shows for the picture `name`, for a
  // quoted attribute value: AppendPictureSource for kPicture and
  // kThumbnail; for kMake the thumbnail action's address (AppendMadeSource).
  void AppendCellSource(std::string& out, std::string_view name,
                        ThumbnailSource source) const;

  // Appends a picture the gallery makes of the picture `name` (of the
  // album), for a quoted attribute value. `kept`: the file it is kept in,
  // the scheme, host, PicURLPath, "/", the album's path and "/" when there
  // is one, the kind's store folder (kMadeKinds), "/" and the name. Else
  // the kind's action, which makes it: the script name, "/", the kind's
  // action name, "/", the album's path and "/" when there is one, and the
  // name (the host is left to the page's, as for a cell's link).
  void AppendMadeSource(std::string& out, MadeKind kind, std::string_view name,
                        bool kept) const;

  // Appends the srcset value of a thumbnail cell of the picture `name`,
  // for a quoted attribute value: "ONE 1x, TWO 2x", ONE what
  // AppendCellSource writes for `one`, TWO the 2x thumbnail
  // (MadeKind::kThumbnail2x: its file when `two_kept`, else its action).
  // Each address is written as for the attribute, then with every blank
  // and control byte (which would split a candidate) and a comma at either
  // end (which would pass for a separator) as "%XX": a web server decodes
  // them back to the same path.
  void AppendCellSrcset(std::string& out, std::string_view name, ThumbnailSource one,
                        bool two_kept) const;

  // Appends the picture page's picture, for a quoted attribute value:
  // the scheme, host, PicURLPath, then PATH_INFO, which starts with "/"
  // (and so holds the album, if any, itself).
  void AppendPictureAtPath(std::string& out, std::string_view path_info) const;

 private:
  std::string host_;
  std::string script_name_;
  std::string picture_url_path_;
  Scheme scheme_;
  AddressForm form_;
  // The escape of the script name, the album and the names: by form_.
  void (*append_path_)(std::string& out, std::string_view text);

  std::string page_bar_prefix_;
  std::string script_prefix_;   // scheme host script, quoted form
  std::string album_suffix_;    // "/" album, quoted form; empty at the top
  std::string picture_page_prefix_;  // script "/" [album "/"], quoted form
  // Per MadeKind: script "/" action "/" [album "/"], the form's escape.
  std::string made_action_prefix_[std::size(kMadeKinds)];
  std::string picture_root_;    // scheme host PicURLPath, quoted form
  std::string picture_folder_;  // picture_root_ [/ album], quoted form
};

}  // namespace gallery

#endif  // GALLERY_GALLERY_LINKS_H_
