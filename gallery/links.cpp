#include "gallery/links.h"

#include <charconv>

#include "runtime/escaping.h"

namespace gallery {
namespace {

// Every absolute address starts with this.
constexpr std::string_view kScheme = "http://";

}  // namespace

SiteLinks::SiteLinks(std::string_view host, std::string_view script_name,
                     std::string_view picture_url_path) {
  page_bar_prefix_ = kScheme;
  AppendUrlForUnquotedAttribute(page_bar_prefix_, host);
  AppendUrlForUnquotedAttribute(page_bar_prefix_, script_name);
  page_bar_prefix_ += "/page?p=";

  std::string origin(kScheme);
  AppendUrlForQuotedAttribute(origin, host);

  script_prefix_ = origin;
  AppendUrlForQuotedAttribute(script_prefix_, script_name);

  AppendUrlForQuotedAttribute(picture_page_prefix_, script_name);
  picture_page_prefix_ += '/';

  // PicURLPath is the owner's own text, which may already hold %XX escapes
  // of its own: it is made safe for the attribute, never encoded again.
  picture_folder_ = std::move(origin);
  AppendHtmlEscaped(picture_folder_, picture_url_path);
}

std::string SiteLinks::ListPage(std::optional<int32_t> page) const {
  std::string address = script_prefix_;
  if (page) {
    address += "/page?p=";
    char digits[12];
    const auto result = std::to_chars(digits, digits + sizeof digits, *page);
    address.append(digits, result.ptr);
  } else {
    address += "/list";
  }
  return address;
}

void SiteLinks::AppendPicturePage(std::string& out, std::string_view name,
                                  std::string_view page_text) const {
  out += picture_page_prefix_;
  AppendUrlForQuotedAttribute(out, name);
  out += "?p=";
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
  AppendUrlForQuotedAttribute(out, name);
}

void SiteLinks::AppendPictureAtPath(std::string& out,
                                    std::string_view path_info) const {
  out += picture_folder_;
  AppendUrlForQuotedAttribute(out, path_info);
}

}  // namespace gallery
