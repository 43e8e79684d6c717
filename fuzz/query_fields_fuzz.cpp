// QUERY_STRING as the visitor sends it: cutting into fields, decoding, and
// the lookup through the CGI request. The input is the query string.
//
// Checked against a second, plainly written model of the rules:
//  - CutQueryFields gives the model's fields, each a non-empty piece of the
//    query itself;
//  - DecodeUrlField gives the model's text, or fails with the model's kind
//    and message ("%" with fewer than two bytes after it, or two bytes that
//    are not both hexadecimal digits, at the "%"'s position from 1);
//  - BuildQueryFields keeps exactly the fields before the first bad one;
//  - TCGIRequest::QueryField fails on the first call exactly when a field
//    cannot be decoded, never on later calls, and every lookup gives the
//    value of the first field whose name matches ignoring ASCII case;
//  - the request reads min(CONTENT_LENGTH, what arrives) body bytes, and
//    nothing for a length that is no positive number.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/cgi_io.h"
#include "app/cgi_request.h"
#include "app/query_fields.h"
#include "fuzz/fuzz_check.h"
#include "runtime/errors.h"
#include "runtime/text_rules.h"
#include "runtime/url_decoding.h"

namespace {

using gallery::fuzz::Quoted;

// The cutting rule, one byte at a time.
std::vector<std::string> ModelCut(std::string_view q) {
  std::vector<std::string> fields;
  size_t i = 0;
  while (i < q.size()) {
    if (q[i] == '\r' || q[i] == '\n') {  // line ends before a field
      ++i;
      continue;
    }
    std::string field;
    if (q[i] == '"') {
      // Quoted from its first byte: the quotes go, the closing one ends it.
      for (++i; i < q.size() && q[i] != '"'; ++i) field += q[i];
      ++i;
    } else {
      while (i < q.size()) {
        const char c = q[i++];
        if (c == '&' || c == '\r' || c == '\n') break;
        field += c;
        if (c == '"') {
          // A quote inside: everything up to the closing quote belongs to
          // the field, the closing quote too, and the byte after it is
          // taken as the separator, whatever it is.
          while (i < q.size() && q[i] != '"') field += q[i++];
          if (i < q.size()) {
            field += q[i];
            i += 2;
          }
          break;
        }
      }
    }
    if (!field.empty()) fields.push_back(field);
  }
  return fields;
}

struct Decoded {
  std::string text;
  std::string kind;  // empty on success
  std::string message;
};

bool IsHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int Hex(char c) {
  if (c <= '9') return c - '0';
  return (c | 0x20) - 'a' + 10;
}

Decoded ModelDecode(std::string_view field) {
  Decoded d;
  size_t i = 0;
  while (i < field.size()) {
    const char c = field[i];
    if (c == '+') {
      d.text += ' ';
      i += 1;
    } else if (c != '%') {
      d.text += c;
      i += 1;
    } else if (field.substr(i, 2) == "%%") {
      d.text += '%';
      i += 2;
    } else if (field.size() - i < 3) {
      d.kind = gallery::kEWebBrokerException;
      d.message = "Error decoding URL style (%XX) encoded string at position " +
                  std::to_string(i + 1);
      return d;
    } else if (!IsHex(field[i + 1]) || !IsHex(field[i + 2])) {
      d.kind = gallery::kEConvertError;
      d.message = "Invalid URL encoded character (" +
                  std::string(field.substr(i, 3)) + ") at position " +
                  std::to_string(i + 1);
      return d;
    } else {
      d.text += static_cast<char>(Hex(field[i + 1]) * 16 + Hex(field[i + 2]));
      i += 3;
    }
  }
  return d;
}

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

std::string ModelLookup(const std::vector<std::string>& fields,
                        std::string_view name) {
  for (const std::string& field : fields) {
    const size_t eq = field.find('=');
    if (eq == std::string::npos || eq != name.size()) continue;
    if (std::equal(name.begin(), name.end(), field.begin(),
                   [](char a, char b) { return Lower(a) == Lower(b); })) {
      return field.substr(eq + 1);
    }
  }
  return std::string();
}

// Variables from a fixed list; the body handed out a few bytes at a time,
// as a pipe may.
class Source : public gallery::RequestSource {
 public:
  Source(std::vector<std::pair<std::string, std::string>> vars, std::string_view body)
      : vars_(std::move(vars)), body_(body) {}

  std::optional<std::string> Variable(const std::string& name) const override {
    for (const auto& [key, value] : vars_) {
      if (key == name) return value;
    }
    return std::nullopt;
  }

  ssize_t ReadBody(char* buffer, size_t size) override {
    size_t n = std::min({size, body_.size(), size_t{1} + body_.size() % 7});
    std::copy_n(body_.data(), n, buffer);
    body_.remove_prefix(n);
    return static_cast<ssize_t>(n);
  }

 private:
  std::vector<std::pair<std::string, std::string>> vars_;
  std::string_view body_;
};

std::string Join(const std::vector<std::string>& fields) {
  std::string out;
  for (const std::string& f : fields) out += "[" + Quoted(f) + "]";
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view query(reinterpret_cast<const char*>(data), size);
  // Built only when a check fails: quoting every input would slow the run.
  const auto shown = [&] { return "query: \"" + Quoted(query) + "\""; };

  // Cutting.
  const std::vector<std::string_view> cut = gallery::CutQueryFields(query);
  const std::vector<std::string> model = ModelCut(query);
  std::vector<std::string> cut_copy(cut.begin(), cut.end());
  FUZZ_CHECK(cut_copy == model,
             shown() + "\ncut:   " + Join(cut_copy) + "\nmodel: " + Join(model));
  for (std::string_view field : cut) {
    FUZZ_CHECK(!field.empty() && field.data() >= query.data() &&
                   field.data() + field.size() <= query.data() + query.size(),
               shown());
  }

  // Decoding, field by field; the list keeps what came before a failure.
  std::vector<std::string> decoded;
  Decoded failure;
  for (const std::string& field : model) {
    Decoded d = ModelDecode(field);
    std::string kind;
    std::string message;
    std::string text;
    try {
      text = gallery::DecodeUrlField(field);
    } catch (const gallery::Exception& e) {
      kind = e.Kind();
      message = e.Message();
    }
    FUZZ_CHECK(kind == d.kind && message == d.message &&
                   (!kind.empty() || text == d.text),
               shown() + "\nfield: " + Quoted(field) + "\ngot " + kind + " " +
                   message + " \"" + Quoted(text) + "\"\nmodel " + d.kind +
                   " " + d.message + " \"" + Quoted(d.text) + "\"");
    if (!d.kind.empty()) {
      failure = d;
      break;
    }
    decoded.push_back(d.text);
  }
  gallery::Lines built;
  std::string built_failure;
  try {
    gallery::BuildQueryFields(query, &built);
  } catch (const gallery::Exception& e) {
    built_failure = e.Message();
  }
  FUZZ_CHECK(built == decoded && built_failure == failure.message, shown());

  // Through the request, as the tag handlers ask. Odd-sized inputs come in
  // HTTP_QUERY_STRING with QUERY_STRING empty, which the request falls back
  // to. The first field doubles as CONTENT_LENGTH, the whole query as body.
  const std::string length_text = model.empty() ? std::string() : model.front();
  std::vector<std::pair<std::string, std::string>> vars = {
      {"CONTENT_LENGTH", length_text}};
  if (size % 2 == 0) {
    vars.emplace_back("QUERY_STRING", std::string(query));
  } else {
    vars.emplace_back("QUERY_STRING", "");
    vars.emplace_back("HTTP_QUERY_STRING", std::string(query));
  }
  Source source(vars, query);
  gallery::TCGIRequest request(source);
  const int64_t length = gallery::ParseInteger(length_text).value_or(-1);
  const int64_t expected_body =
      length <= 0 ? 0 : std::min<int64_t>(length, static_cast<int64_t>(size));
  FUZZ_CHECK(request.ContentBytesRead() == expected_body,
             shown() + "\nread " + std::to_string(request.ContentBytesRead()));

  std::vector<std::string> names = {"p", "P", "no such name", ""};
  for (size_t i = 0; i < model.size() && i < 8; ++i) {
    names.push_back(model[i].substr(0, model[i].find('=')));
  }
  bool first = true;
  for (const std::string& name : names) {
    std::string value;
    bool failed = false;
    try {
      value = request.QueryField(name);
    } catch (const gallery::Exception&) {
      failed = true;
    }
    FUZZ_CHECK(failed == (first && !failure.kind.empty()),
               shown() + "\nlookup of " + Quoted(name));
    if (!failed) {
      FUZZ_CHECK(value == ModelLookup(decoded, name),
                 shown() + "\nlookup of " + Quoted(name) + " gave " + Quoted(value));
    }
    first = false;
  }
  return 0;
}
