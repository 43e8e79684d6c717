// The pages the gallery should write, built in the tests from the rules a
// site owner reads, independently of the program's own code: the list
// page's page bar and thumbnail cells, the picture element, the way back,
// and the two error responses. Only the banner comes from the program.
#ifndef GALLERY_TESTS_SUPPORT_EXPECTED_PAGES_H_
#define GALLERY_TESTS_SUPPORT_EXPECTED_PAGES_H_

#include <algorithm>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/cgi_fixture.h"
#include "tests/support/site.h"

namespace gallery::testing {

// HTML text and quoted attributes: & < > " become entities.
inline std::string Html(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// A piece of a URL in a double-quoted attribute: "%", "#", "?", "\\", "'",
// the control bytes and the bytes above 127 become %XX, then the HTML
// entities; with `unquoted` a space becomes %20 too, for a value that
// stands without quotes.
inline std::string Url(std::string_view text, bool unquoted = false) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '%' || c == '#' || c == '?' || c == '\\' || c == '\'' || byte < 32 ||
        byte >= 127 || (unquoted && c == ' ')) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return Html(out);
}

// A path in an address as the tags after the first four write it, for a
// double-quoted attribute: ASCII letters and digits and
// "/!$()*+,-.:;=@_~" as they are, "&" as "&amp;", every other byte %XX.
inline std::string UrlPath(std::string_view text) {
  static constexpr std::string_view kKept = "/!$()*+,-.:;=@_~";
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool alnum =
        (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
    if (alnum || kKept.find(c) != std::string_view::npos) {
      out += c;
    } else if (c == '&') {
      out += "&amp;";
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", byte);
      out += hex;
    }
  }
  return out;
}

// The order of the list page: bytes compared as unsigned values with A-Z
// read as a-z, a shorter name before a longer one it starts, and names
// that differ only in letter case by their plain bytes.
inline bool ListedBefore(std::string_view a, std::string_view b) {
  auto fold = [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u >= 'A' && u <= 'Z') ? u + 32u : static_cast<unsigned>(u);
  };
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return fold(a[i]) < fold(b[i]);
  }
  if (a.size() != b.size()) return a.size() < b.size();
  return a < b;
}

// "/" and the site's album for a URL, or nothing at the top.
inline std::string AlbumPart(const Site& site, bool unquoted = false) {
  std::string part;
  if (!site.album.empty()) part.append("/").append(Url(site.album, unquoted));
  return part;
}

// The same for the tags after the first four.
inline std::string StandardAlbumPart(const Site& site) {
  return site.album.empty() ? std::string() : "/" + UrlPath(site.album);
}

// The 2x candidate of a later tag's cell (<#thumbnails>, <#albums>): none
// without Thumbnails=make, else the 2x thumbnail's file ("thumbnails/2x",
// there and no older than the picture) or its action.
enum class TwoX { kNone, kFile, kAction };

struct Listed {
  std::string name;
  bool thumbnail = false;
  // Shown through the thumbnail action (Thumbnails=make), whatever
  // `thumbnail` says.
  bool make = false;
  TwoX two_x = TwoX::kNone;
};

// The thumbnail action's address for the picture `path` (its album
// included), as a cell's image source writes it: the classic tags' escape,
// or the standard one of the later tags.
inline std::string ThumbnailActionAddress(const Site& site, const std::string& path,
                                          bool standard = false) {
  return standard ? UrlPath(site.script) + "/thumbnail/" + UrlPath(path)
                  : Url(site.script) + "/thumbnail/" + Url(path);
}

// What a cell's image shows for `picture` of `site`'s album: its thumbnail,
// the picture, or the thumbnail action; `standard` for the tags after the
// first four (<#thumbnails>, <#albums>).
inline std::string CellImageSource(const Site& site, const Listed& picture,
                                   bool standard = false) {
  const std::string path = site.album.empty() ? picture.name : site.album + "/" + picture.name;
  if (picture.make) return ThumbnailActionAddress(site, path, standard);
  if (standard) {
    return site.scheme + Url(site.host) + Html(site.pictures_url) + StandardAlbumPart(site) +
           "/" + (picture.thumbnail ? "thumbnails/" : "") + UrlPath(picture.name);
  }
  return site.scheme + Url(site.host) + Html(site.pictures_url) + AlbumPart(site) + "/" +
         (picture.thumbnail ? "thumbnails/" : "") + Url(picture.name);
}

// An address as a srcset candidate writes it: the blank and the control
// bytes, and a comma at either end, as %XX.
inline std::string SrcsetUrl(std::string_view address) {
  std::string out;
  for (size_t i = 0; i < address.size(); ++i) {
    const auto byte = static_cast<unsigned char>(address[i]);
    if (byte <= ' ' || byte == 127 || (byte == ',' && (i == 0 || i + 1 == address.size()))) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", byte);
      out += hex;
    } else {
      out += address[i];
    }
  }
  return out;
}

// The address of a picture the gallery makes, for the later tags: the file
// `store`/NAME beside the picture (`kept`), else SCRIPT_NAME/`action`/PATH.
inline std::string MadeAddress(const Site& site, std::string_view name, std::string_view store,
                               std::string_view action, bool kept) {
  if (kept) {
    return site.scheme + Url(site.host) + Html(site.pictures_url) + StandardAlbumPart(site) +
           "/" + std::string(store) + "/" + UrlPath(name);
  }
  return UrlPath(site.script) + "/" + std::string(action) + StandardAlbumPart(site) + "/" +
         UrlPath(name);
}

// The srcset attribute of a later tag's cell, with the blank before it;
// empty for TwoX::kNone.
inline std::string CellSrcset(const Site& site, const Listed& picture) {
  if (picture.two_x == TwoX::kNone) return {};
  return " srcset=\"" + SrcsetUrl(CellImageSource(site, picture, true)) + " 1x, " +
         SrcsetUrl(MadeAddress(site, picture.name, "thumbnails/2x", "thumbnail2x",
                               picture.two_x == TwoX::kFile)) +
         " 2x\"";
}

// The list table of a folder without pictures, whatever the page.
inline constexpr char kNoImagesRow[] = "<tr><td>No images found</td></tr>";

// What the picture page shows, in place of the picture element, for a
// PATH_INFO that names no picture in the folder.
inline constexpr char kInvalidPicture[] = "Invalid Picture Name";

// The page bar's entry for a page other than the one shown.
inline std::string PageBarLink(const Site& site, int page) {
  const std::string n = std::to_string(page);
  return "[<a href=" + site.scheme + Url(site.host, true) + Url(site.script, true) +
         "/page" + AlbumPart(site, true) + "?p=" + n + ">" + n + "</a>]";
}

// The thumbnail cell of `picture` on list page `page`.
inline std::string ListCell(const Site& site, const Listed& picture, int page) {
  return "<td align=\"center\"><a href=\"" + Url(site.script) + AlbumPart(site) + "/" +
         Url(picture.name) + "?p=" + std::to_string(page) + "\"><img src=\"" +
         CellImageSource(site, picture) + "\" width=" + std::to_string(site.small_x) +
         " height=" + std::to_string(site.small_y) + "><br>" + Html(picture.name) +
         "</a></td>\r";
}

// The page bar and rows of `page` (clamped to the last page), for pictures
// already in list order, ImagesPage and PicsRow of 1 or more.
inline std::string ListTable(const Site& site, const std::vector<Listed>& pictures,
                             int images_page, int pics_row, int page) {
  if (pictures.empty()) return kNoImagesRow;
  const int count = static_cast<int>(pictures.size());
  const int pages = (count + images_page - 1) / images_page;
  page = std::min(page, pages);
  std::string out = "<p>Page: ";
  for (int i = 1; i <= pages; ++i) {
    // Appended piece by piece: "[" + std::to_string(i) draws a false
    // -Wrestrict from g++ 12 at -O2.
    if (i == page) {
      out.append("[").append(std::to_string(i)).append("]");
    } else {
      out += PageBarLink(site, i);
    }
  }
  out += "</p>";
  const int first = (page - 1) * images_page;
  const int end = std::min(page * images_page, count);
  for (int i = first; i < end; ++i) {
    if ((i - first) % pics_row == 0) out += "<tr>";
    out += ListCell(site, pictures[static_cast<size_t>(i)], page);
    if ((i - first) % pics_row == pics_row - 1) out += "</tr>";
  }
  return out;
}

// The address of list page `page`, as the navigation tags write it: for a
// quoted attribute.
inline std::string ListPageAddress(const Site& site, int page) {
  return site.scheme + Url(site.host) + UrlPath(site.script) + "/page" +
         StandardAlbumPart(site) + "?p=" + std::to_string(page);
}

// The address of the picture page of `name`, linking back to list page
// `page`, as <#thumbnails>, <#prev> and <#next> link to it.
inline std::string PicturePageAddress(const Site& site, std::string_view name, int page) {
  return UrlPath(site.script) + StandardAlbumPart(site) + "/" + UrlPath(name) + "?p=" +
         std::to_string(page);
}

// A bar of pages after `open` (its <nav> start tag), page `to` at
// `address(to)`: First and Previous (not on page 1), at most seven
// numbered pages around the shown one (which is marked current), and Next
// and Last (not on the last page).
template <typename Address>
std::string PagesNav(const std::string& open, const Address& address, int page, int pages) {
  auto link = [&](int to, const std::string& text, const std::string& rel) {
    std::string a = "<a href=\"" + address(to) + "\"";
    if (!rel.empty()) a += " rel=\"" + rel + "\"";
    if (rel.empty() && to == page) a += " aria-current=\"page\"";
    return a + ">" + text + "</a>";
  };
  int first = std::max(1, page - 3);
  const int last = std::min(pages, first + 6);
  first = std::max(1, last - 6);
  std::string nav = open;
  if (page > 1) nav += link(1, "First", "first") + link(page - 1, "Previous", "prev");
  for (int i = first; i <= last; ++i) nav += link(i, std::to_string(i), "");
  if (page < pages) nav += link(page + 1, "Next", "next") + link(pages, "Last", "last");
  return nav + "</nav>";
}

// <#pagebar>: the bar of the list pages.
inline std::string PageBarNav(const Site& site, int page, int pages) {
  return PagesNav("<nav class=\"gallery-pages\" aria-label=\"Pages\">",
                  [&](int to) { return ListPageAddress(site, to); }, page, pages);
}

// The address of page `page` of the album cards of `site`'s album: for a
// quoted attribute.
inline std::string AlbumCardPageAddress(const Site& site, int page) {
  return site.scheme + Url(site.host) + UrlPath(site.script) + "/page" +
         StandardAlbumPart(site) + "?a=" + std::to_string(page);
}

// The bar of the album cards' pages that ends <#albums> when they need more
// than one, and the line end after it.
inline std::string AlbumPageBarNav(const Site& site, int page, int pages) {
  return PagesNav("<nav class=\"gallery-album-pages\" aria-label=\"Album pages\">",
                  [&](int to) { return AlbumCardPageAddress(site, to); }, page, pages) +
         "\n";
}

// One picture of <#thumbnails> on list page `page`.
inline std::string Figure(const Site& site, const Listed& picture, int page) {
  return "<figure><a href=\"" + PicturePageAddress(site, picture.name, page) +
         "\"><img src=\"" + CellImageSource(site, picture, true) + "\"" +
         CellSrcset(site, picture) + " alt=\"" + Html(picture.name) + "\" width=\"" + std::to_string(site.small_x) +
         "\" height=\"" + std::to_string(site.small_y) +
         "\" loading=\"lazy\" decoding=\"async\"></a><figcaption>" + Html(picture.name) +
         "</figcaption></figure>\n";
}

// The first list page of `album` (empty for the top), as album links write
// it: for a quoted attribute.
inline std::string AlbumAddress(const Site& site, const std::string& album) {
  return site.scheme + Url(site.host) + UrlPath(site.script) + "/list" +
         (album.empty() ? std::string() : std::string("/").append(UrlPath(album)));
}

// One album of <#albums>: `path` from the picture folder, its cover (a
// picture of that album, shown from its thumbnails folder when `thumbnail`,
// through the thumbnail action when `make`, with `two_x` as its 2x
// candidate) or none when `cover` is empty.
inline std::string AlbumFigure(const Site& site, const std::string& path,
                               const std::string& cover, bool thumbnail = false,
                               bool make = false, TwoX two_x = TwoX::kNone) {
  const std::string name = path.substr(path.rfind('/') + 1);
  std::string out = "<figure class=\"gallery-album\">";
  if (!cover.empty()) {
    Site in_album = site;
    in_album.album = path;
    const Listed shown{cover, thumbnail, make, two_x};
    out += "<a href=\"" + AlbumAddress(site, path) + "\"><img src=\"" +
           CellImageSource(in_album, shown, true) + "\"" + CellSrcset(in_album, shown) +
           " alt=\"" + Html(name) +
           "\" width=\"" + std::to_string(site.small_x) + "\" height=\"" +
           std::to_string(site.small_y) + "\" loading=\"lazy\" decoding=\"async\"></a>";
  }
  return out + "<figcaption><a href=\"" + AlbumAddress(site, path) + "\">" + Html(name) +
         "</a></figcaption></figure>\n";
}

// <#albumpath> for `album`: links from the top to it, the last marked as
// the current page when `current`. Empty for the top. Of more than 16
// albums only the first 4 and the last 12 are links, "&hellip;" standing
// for those between.
inline std::string AlbumTrailNav(const Site& site, const std::string& album, bool current) {
  if (album.empty()) return {};
  const size_t depth = static_cast<size_t>(std::count(album.begin(), album.end(), '/')) + 1;
  std::string nav = "<nav class=\"gallery-albums-path\" aria-label=\"Albums\"><a href=\"" +
                    AlbumAddress(site, "") + "\">Top</a>";
  size_t start = 0;
  for (size_t index = 0; start <= album.size(); ++index) {
    size_t end = album.find('/', start);
    if (end == std::string::npos) end = album.size();
    if (depth > 16 && index >= 4 && index < depth - 12) {
      if (index == 4) nav += " / &hellip;";
    } else {
      nav.append(" / <a href=\"").append(AlbumAddress(site, album.substr(0, end))).append("\"");
      if (current && end == album.size()) nav += " aria-current=\"page\"";
      nav.append(">").append(Html(album.substr(start, end - start))).append("</a>");
    }
    start = end + 1;
  }
  return nav + "</nav>";
}

// The picture page's element for an accepted PATH_INFO.
inline std::string PictureElement(const Site& site, std::string_view path_info) {
  return "<img src=\"" + site.scheme + Url(site.host) + Html(site.pictures_url) +
         Url(path_info) + "\" width=\"" + std::to_string(site.main_x) +
         "\" height=\"" + std::to_string(site.main_y) + "\">";
}

// <#pictureurl> for an accepted PATH_INFO: the picture's address.
inline std::string PictureAddress(const Site& site, std::string_view path_info) {
  return site.scheme + Url(site.host) + Html(site.pictures_url) + UrlPath(path_info);
}

// <#image> for an accepted PATH_INFO, and <#preview> with the preview's
// `address` in its place: the <img> with the picture's name as alt text.
inline std::string ImageElement(const Site& site, std::string_view path_info,
                                const std::string& address = {}) {
  return "<img src=\"" + (address.empty() ? PictureAddress(site, path_info) : address) +
         "\" alt=\"" + Html(path_info.substr(path_info.rfind('/') + 1)) + "\">";
}

// The way back to the list: page `page`, or "/list" for 0.
inline std::string WayBack(const Site& site, int page) {
  return site.scheme + Url(site.host) + Url(site.script) +
         (page == 0 ? "/list" + AlbumPart(site)
                    : "/page" + AlbumPart(site) + "?p=" + std::to_string(page));
}

// A whole 200 answer.
inline std::string OkPage(const std::string& body) {
  return OkHeader(body.size()) + body;
}

// A whole 404 answer of `body` (not empty), as NotFound=404 sends the page
// of a name that shows nothing.
inline std::string NotFoundPage(const std::string& body) {
  return "Status: 404 Not Found\r\nContent-Type: text/html\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\nContent:\r\n\r\n" + body;
}

inline std::string ApplicationErrorResponse(std::string_view message,
                                            std::string_view path_info) {
  const std::string page = "<h1>Internal Application Error</h1>\r\n<p>" +
                           Html(message) + "\r\n<p><hr width=\"100%\"><i>" +
                           Html(path_info) + "</i>";
  return "Status: 500 Internal Server Error\r\nContent-Type: text/html\r\n"
         "Content-Length: " + std::to_string(page.size()) +
         "\r\nContent:\r\n\r\n" + page;
}

inline std::string FileOpenErrorResponse(const std::string& path) {
  const std::string message = "Cannot open file " + path;
  const std::string page =
      "<html><title>Internal Server Error 500</title>\r\n"
      "<h1>Internal Server Error 500</h1><hr>\r\n"
      "Exception: EFOpenError<br>\r\nMessage: " + Html(message) +
      "<br></html>\r\n";
  return "Status: 500 " + message +
         "\r\nContent-Type: text/html\r\nContent-Length: " +
         std::to_string(page.size()) + "\r\nContent:\r\n\r\n" + page;
}

}  // namespace gallery::testing

#endif  // GALLERY_TESTS_SUPPORT_EXPECTED_PAGES_H_
