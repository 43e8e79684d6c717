#include "gallery/template_expansion.h"

#include <algorithm>

#include "runtime/url_decoding.h"

namespace gallery {
namespace {

bool IsBlank(int c) noexcept { return c >= 1 && c <= 32; }

bool IsNameStart(int c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}

bool IsNameChar(int c) noexcept {
  return IsNameStart(c) || (c >= '0' && c <= '9');
}

void SkipBlanks(TemplateReader& in) {
  while (IsBlank(in.Peek())) in.Advance();
}

// A name token, or else the single byte that stands at the scan position;
// empty at the end of the template.
std::string ReadTagName(TemplateReader& in) {
  std::string name;
  int c = in.Peek();
  if (c < 0) return name;
  name += static_cast<char>(c);
  in.Advance();
  if (!IsNameStart(c)) return name;
  while (IsNameChar(c = in.Peek())) {
    name += static_cast<char>(c);
    in.Advance();
  }
  return name;
}

// Up to the first ">" outside quotes (consumed, not returned) or the end.
std::string ReadParamText(TemplateReader& in) {
  std::string text;
  bool in_double = false;
  bool in_single = false;
  for (int c = in.Peek(); c >= 0; c = in.Peek()) {
    in.Advance();
    if (c == '>' && !in_double && !in_single) break;
    if (c == '"' && !in_single) in_double = !in_double;
    if (c == '\'' && !in_double) in_single = !in_single;
    text += static_cast<char>(c);
  }
  return text;
}

std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && IsBlank(static_cast<unsigned char>(text.front()))) {
    text.remove_prefix(1);
  }
  while (!text.empty() && IsBlank(static_cast<unsigned char>(text.back()))) {
    text.remove_suffix(1);
  }
  return text;
}

void ExpandTag(TemplateReader& in, const TagCallback& on_tag, std::string& out,
               size_t template_size) {
  SkipBlanks(in);
  std::string name = ReadTagName(in);
  Lines params = ParseTagParams(TrimBlanks(ReadParamText(in)));
  std::string replace_text;
  on_tag(TagKindOf(name), name, params, replace_text);
  if (replace_text.size() > out.capacity() - out.size()) {
    // Room for the replacement and for the rest of the template, which is
    // no longer than the whole of it, so that nothing after this tag makes
    // the page regrow.
    out.reserve(out.size() + replace_text.size() + template_size);
  }
  out += replace_text;
}

}  // namespace

TTag TagKindOf(std::string_view name) {
  static constexpr std::pair<std::string_view, TTag> kKinds[] = {
      {"LINK", TTag::tgLink},         {"IMAGE", TTag::tgImage},
      {"TABLE", TTag::tgTable},       {"IMAGEMAP", TTag::tgImageMap},
      {"OBJECT", TTag::tgObject},     {"EMBED", TTag::tgEmbed},
  };
  for (const auto& [kind_name, kind] : kKinds) {
    if (SameTextIgnoringCase(name, kind_name)) return kind;
  }
  return TTag::tgCustom;
}

Lines ParseTagParams(std::string_view param_text) {
  Lines items;
  std::string item;
  bool in_quotes = false;
  auto finish_item = [&] {
    if (item.empty()) return;
    std::string decoded = DecodeUrlField(item);
    decoded.erase(std::remove(decoded.begin(), decoded.end(), '"'),
                  decoded.end());
    items.push_back(std::move(decoded));
    item.clear();
  };
  for (char c : param_text) {
    if (c == '"') in_quotes = !in_quotes;
    if (!in_quotes && (c == ' ' || c == '\r' || c == '\n')) {
      finish_item();
    } else {
      item += c;
    }
  }
  finish_item();
  return items;
}

std::string ExpandTemplate(TemplateReader& in, const TagCallback& on_tag,
                           size_t template_size) {
  std::string out;
  out.reserve(template_size);
  for (int c = in.Peek(); c >= 0; c = in.Peek()) {
    in.Advance();
    if (c != '<') {
      out += static_cast<char>(c);
      continue;
    }
    SkipBlanks(in);  // blanks after "<" belong to a tag or are dropped
    int next = in.Peek();
    if (next == '#') {
      in.Advance();
      ExpandTag(in, on_tag, out, template_size);
      continue;
    }
    out += '<';
    if (next >= 0) {  // the token after it is text, whatever it is
      out += static_cast<char>(next);
      in.Advance();
    }
  }
  return out;
}

}  // namespace gallery
