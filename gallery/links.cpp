/*
 * Writes the addresses on the gallery's pages by joining ready-made starts with escaped names. The
 * SiteLinks constructor escapes the host, script name, picture path and album once and stores the
 * results as prefixes; the later calls only read them, adding a name, a page number or a fixed
 * folder. The unescaped inputs are kept beside them so that InAlbum can run the constructor again
 * for another album. Whether paths take the classic or the standard escape is settled once, in
 * append_path_.
 */
#include "gallery/links.h"

#include <charconv>

#include "gallery/list_rules.h"
#include "gallery/made_pictures.h"
#include "runtime/escaping.h"
#include "runtime/text_rules.h"
#include "runtime/web_request.h"

namespace gallery {
namespace {

std::string_view SchemeText(Scheme scheme) {
  return scheme == Scheme::kHttps ? "https://" : "http://";
}

void AppendNumber(std::string& out, int32_t number) {
  // The longest value, -2147483648, takes 11 characters, so the conversion cannot run out of room.
  // to_chars writes no ending zero: result.ptr marks where the digits stop.
  char digits[12];
  const auto result = std::to_chars(digits, digits + sizeof digits, number);
  out.append(digits, result.ptr);
}

}  // namespace

Scheme SchemeOf(const TWebRequest& request) {
  const std::string https = request.ServerVariable("HTTPS");
  // Either variable is enough: with HTTPS set to "off" and REQUEST_SCHEME to "https" the answer is
  // still kHttps.
  if (SameTextIgnoringCase(https, "on") || https == "1" ||
      SameTextIgnoringCase(request.ServerVariable("REQUEST_SCHEME"), "https")) {
    return Scheme::kHttps;
  }
  return Scheme::kHttp;
}

SiteLinks SiteLinks::ForRequest(const TWebRequest& request,
                                std::string_view picture_url_path,
                                std::string_view album, AddressForm form) {
  return SiteLinks(request.Host(), request.ScriptName(), picture_url_path,
                   SchemeOf(request), album, form);
}

// Passes the unescaped copies on, since the constructor escapes what it gets and prefixes given
// here would be escaped twice. The album given replaces the current one and is not taken as
// relative to it.
SiteLinks SiteLinks::InAlbum(std::string_view album) const {
  return SiteLinks(host_, script_name_, picture_url_path_, scheme_, album, form_);
}

SiteLinks::SiteLinks(std::string_view host, std::string_view script_name,
                     std::string_view picture_url_path, Scheme scheme,
                     std::string_view album, AddressForm form)
    : host_(host),
      script_name_(script_name),
      picture_url_path_(picture_url_path),
      scheme_(scheme),
      form_(form),
      append_path_(form == AddressForm::kStandard ? AppendUrlPathForAttribute
                                                  : AppendUrlForQuotedAttribute) {
  page_bar_prefix_ = SchemeText(scheme);
  AppendUrlForUnquotedAttribute(page_bar_prefix_, host);
  AppendUrlForUnquotedAttribute(page_bar_prefix_, script_name);
  page_bar_prefix_ += "/page";
  if (!album.empty()) {
    page_bar_prefix_ += '/';
    AppendUrlForUnquotedAttribute(page_bar_prefix_, album);
    // The suffix stays empty without an album, so the other addresses can add it without a test.
    // It must be filled before picture_page_prefix_ and picture_folder_ are put together below.
    album_suffix_ += '/';
    append_path_(album_suffix_, album);
  }
  page_bar_prefix_ += "?p=";

  // The host is no path: its "[" and "]" (an IPv6 address) must stay.
  std::string origin(SchemeText(scheme));
  AppendUrlForQuotedAttribute(origin, host);

  script_prefix_ = origin;
  append_path_(script_prefix_, script_name);

  append_path_(picture_page_prefix_, script_name);
  picture_page_prefix_ += album_suffix_;
  picture_page_prefix_ += '/';

  for (const MadeKindNames& made : kMadeKinds) {
    // The kind's number is the index here and in AppendMadeSource, so each kind in kMadeKinds must
    // have a value below the length of that table.
    std::string& prefix = made_action_prefix_[static_cast<size_t>(made.kind)];
    append_path_(prefix, script_name);
    prefix += MadeActionPrefix(made.kind);
    if (!album.empty()) {
      // album_suffix_ would not fit here: it begins with "/", while the action's text already ends
      // with one.
      append_path_(prefix, album);
      prefix += '/';
    }
  }

  // PicURLPath is the owner's own text, which may already hold %XX escapes
  // of its own: it is made safe for the attribute, never encoded again.
  picture_root_ = std::move(origin);
  AppendHtmlEscaped(picture_root_, picture_url_path);
  // Ends without "/", so whoever appends a folder or a name adds the slash first.
  picture_folder_ = picture_root_ + album_suffix_;
}

std::string SiteLinks::ListPage(std::optional<int32_t> page) const {
  std::string address = script_prefix_;
  // Tests whether a page was given, not its value. In album "alps", page 3 ends in
  // "/page/alps?p=3" and no page in "/list/alps".
  if (page) {
    address += "/page";
    address += album_suffix_;
    address += "?p=";
    AppendNumber(address, *page);
  } else {
    address += "/list";
    address += album_suffix_;
  }
  return address;
}

std::string SiteLinks::AlbumCardPage(int32_t page) const {
  std::string address = script_prefix_;
  address += "/page";
  address += album_suffix_;
  address += '?';
  address += kAlbumCardPageField;
  address += '=';
  AppendNumber(address, page);
  return address;
}

// Goes by the album passed in and leaves album_suffix_ aside, so one object can link to any album
// of the site, as a trail or a set of cards needs.
void SiteLinks::AppendAlbumList(std::string& out, std::string_view album) const {
  out += script_prefix_;
  out += "/list";
  if (!album.empty()) {
    out += '/';
    append_path_(out, album);
  }
}

void SiteLinks::AppendPicturePage(std::string& out, std::string_view name,
                                  std::string_view page_text) const {
  out += picture_page_prefix_;
  append_path_(out, name);
  out += "?p=";
  // Goes in unescaped, so it must be plain digits. Taking it as text lets a caller convert the
  // number once for a whole page of cells.
  out += page_text;
}

void SiteLinks::AppendPictureSource(std::string& out, std::string_view name,
                                    bool thumbnail) const {
  out += picture_folder_;
  out += '/';
  if (thumbnail) {
    out += kThumbnailFolderName;
    out += '/';
  }
  append_path_(out, name);
}

void SiteLinks::AppendCellSource(std::string& out, std::string_view name,
                                 ThumbnailSource source) const {
  // With kMake handled apart, two values remain, and the comparison turns them into the flag:
  // kThumbnail gives true, kPicture false.
  if (source != ThumbnailSource::kMake) {
    AppendPictureSource(out, name, source == ThumbnailSource::kThumbnail);
    return;
  }
  AppendMadeSource(out, MadeKind::kThumbnail, name, false);
}

void SiteLinks::AppendMadeSource(std::string& out, MadeKind kind, std::string_view name,
                                 bool kept) const {
  if (kept) {
    out += picture_folder_;
    out += '/';
    out += NamesOf(kind).store;
    out += '/';
  } else {
    out += made_action_prefix_[static_cast<size_t>(kind)];
  }
  append_path_(out, name);
}

void SiteLinks::AppendCellSrcset(std::string& out, std::string_view name,
                                 ThumbnailSource one, bool two_kept) const {
  // Each address is built apart from the output because the srcset escape works on one whole
  // candidate, including its two ends. Without the clear between them, the 2x candidate would
  // begin with the 1x address.
  std::string address;
  AppendCellSource(address, name, one);
  AppendSrcsetCandidateUrl(out, address);
  out += " 1x, ";
  address.clear();
  AppendMadeSource(address, MadeKind::kThumbnail2x, name, two_kept);
  AppendSrcsetCandidateUrl(out, address);
  out += " 2x";
}

void SiteLinks::AppendPictureAtPath(std::string& out,
                                    std::string_view path_info) const {
  // Starts from picture_root_, not picture_folder_: with path_info "/alps/a.jpg" the folder prefix
  // would name the album twice. No slash is added, as path_info brings its own.
  out += picture_root_;
  append_path_(out, path_info);
}

}  // namespace gallery
