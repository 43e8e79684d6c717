// Template expansion over arbitrary template files. The input is the
// template; every tag is filled with the fixed text "{" + name + "}", and a
// tag named "fail" throws, as a tag handler may.
//
// Checked:
//  - the expansion returns, or throws one of the kinds a template can
//    cause: EParserError "Line too long on line N", the two URL decoding
//    failures of a bad "%" in a tag's parameters, or the handler's own
//    failure; nothing else ever leaves it;
//  - it gives what a second model gives: a scan of the whole template that
//    knows nothing of buffers, stopped where the 4096-byte buffer rule
//    (computed on its own from the rule's wording) makes a refill fail, with
//    the same line number, and the same handler calls with the same names
//    and decoded parameter items;
//  - the result does not depend on how the template file hands out its
//    bytes: a source that gives a few bytes per read gives the same;
//  - a template without "<" and NUL whose lines are short comes out
//    unchanged.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "gallery/template_expansion.h"
#include "gallery/template_reader.h"
#include "runtime/errors.h"
#include "runtime/text_rules.h"
#include "runtime/url_decoding.h"

namespace {

using gallery::fuzz::Quoted;

constexpr size_t kBuffer = 4096;
const std::string kHandlerKind = gallery::kEStringListError;
const std::string kHandlerMessage = "the handler failed";

struct Call {
  std::string name;
  gallery::Lines params;
  bool operator==(const Call&) const = default;
};

struct Outcome {
  std::string text;
  std::string kind;  // empty when the expansion returned
  std::string message;
  std::vector<Call> calls;
};

void FillTag(std::vector<Call>& calls, const std::string& name,
             const gallery::Lines& params, std::string& replace_text) {
  calls.push_back({name, params});
  if (name == "fail") throw gallery::Exception(gallery::kEStringListError, kHandlerMessage);
  replace_text = "{" + name + "}";
}

// Hands out at most a few bytes per read.
class DribblingSource : public gallery::ByteSource {
 public:
  explicit DribblingSource(std::string_view data) : data_(data) {}
  ssize_t Read(char* buffer, size_t size) override {
    size_t n = std::min({size, data_.size(), 1 + (step_++ % 13) * 37});
    std::copy_n(data_.data(), n, buffer);
    data_.remove_prefix(n);
    return static_cast<ssize_t>(n);
  }

 private:
  std::string_view data_;
  size_t step_ = 0;
};

Outcome Expand(gallery::ByteSource& source) {
  Outcome o;
  gallery::TemplateReader reader(source);
  try {
    o.text = gallery::ExpandTemplate(
        reader, [&o](gallery::TTag, const std::string& name,
                     const gallery::Lines& params, std::string& replace_text) {
          FillTag(o.calls, name, params, replace_text);
        });
  } catch (const gallery::Exception& e) {
    o.kind = e.Kind();
    o.message = e.Message();
  }
  return o;
}

// The buffer rule on its own: where the scan stops because a refill finds
// no line feed, and the line number it reports. A refill that starts at
// offset `start` with at least 4096 bytes from there on fills the buffer;
// the scan may then go on to just past the last line feed among the
// buffer's bytes 2 to 4095, counting from 1. Fewer bytes left: the input
// ends and all of it is kept.
struct Stop {
  size_t at = SIZE_MAX;  // no stop
  long line = 0;
};

Stop BufferRuleStop(std::string_view data) {
  size_t start = 0;
  while (data.size() - start >= kBuffer) {
    const std::string_view window = data.substr(start, kBuffer);
    const size_t lf = window.substr(0, kBuffer - 1).find_last_of('\n');
    if (lf == std::string_view::npos || lf < 1) {
      return {start, 1 + static_cast<long>(std::count(data.begin(),
                                                      data.begin() + static_cast<std::ptrdiff_t>(start),
                                                      '\n'))};
    }
    start += lf + 1;
  }
  return {};
}

struct LineTooLong {};

// The expansion of the whole template in one piece, read in scan order so
// that it runs into the buffer rule's stop where the program does.
class Model {
 public:
  Model(std::string_view data, Stop stop) : data_(data), stop_(stop) {}

  Outcome Run() {
    Outcome o;
    try {
      for (int c = Peek(); c >= 0; c = Peek()) {
        ++pos_;
        if (c != '<') {
          o.text += static_cast<char>(c);
          continue;
        }
        while (IsBlank(Peek())) ++pos_;
        const int next = Peek();
        if (next == '#') {
          ++pos_;
          Tag(o);
        } else {
          o.text += '<';
          if (next >= 0) {
            o.text += static_cast<char>(next);
            ++pos_;
          }
        }
      }
    } catch (const LineTooLong&) {
      o.kind = gallery::kEParserError;
      o.message = "Line too long on line " + std::to_string(stop_.line);
    } catch (const gallery::Exception& e) {
      o.kind = e.Kind();
      o.message = e.Message();
    }
    return o;
  }

 private:
  static bool IsBlank(int c) { return c >= 1 && c <= 32; }
  static bool IsLetter(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  }

  int Peek() {
    if (pos_ >= data_.size()) return -1;
    if (pos_ >= stop_.at) throw LineTooLong();
    const auto c = static_cast<unsigned char>(data_[pos_]);
    if (c == 0) {
      data_ = data_.substr(0, pos_);  // nothing after a NUL exists
      return -1;
    }
    return c;
  }

  void Tag(Outcome& o) {
    while (IsBlank(Peek())) ++pos_;
    std::string name;
    if (int c = Peek(); c >= 0) {
      name += static_cast<char>(c);
      ++pos_;
      if (IsLetter(c)) {
        for (c = Peek(); IsLetter(c) || (c >= '0' && c <= '9'); c = Peek()) {
          name += static_cast<char>(c);
          ++pos_;
        }
      }
    }
    std::string params;
    char quote = 0;
    for (int c = Peek(); c >= 0; c = Peek()) {
      ++pos_;
      if (c == '>' && quote == 0) break;
      if ((c == '"' || c == '\'') && (quote == 0 || quote == c)) {
        quote = quote == 0 ? static_cast<char>(c) : 0;
      }
      params += static_cast<char>(c);
    }
    const size_t first = params.find_first_not_of(Blanks());
    params = first == std::string::npos
                 ? std::string()
                 : params.substr(first, params.find_last_not_of(Blanks()) - first + 1);
    std::string replace_text;
    FillTag(o.calls, name, Items(params), replace_text);
    o.text += replace_text;
  }

  static std::string Blanks() {
    std::string blanks;
    for (char c = 1; c <= 32; ++c) blanks += c;
    return blanks;
  }

  // Items end at a space, CR or LF outside double quotes; each is decoded
  // like a query field and loses its double quotes.
  static gallery::Lines Items(std::string_view text) {
    gallery::Lines items;
    std::string item;
    bool quoted = false;
    for (size_t i = 0; i <= text.size(); ++i) {
      const bool end = i == text.size();
      const char c = end ? ' ' : text[i];
      if (c == '"') quoted = !quoted;
      if (end || (!quoted && (c == ' ' || c == '\r' || c == '\n'))) {
        if (!item.empty()) {
          std::string decoded = gallery::DecodeUrlField(item);
          std::erase(decoded, '"');
          items.push_back(decoded);
        }
        item.clear();
      } else {
        item += c;
      }
    }
    return items;
  }

  std::string_view data_;
  Stop stop_;
  size_t pos_ = 0;
};

std::string Describe(const Outcome& o) {
  std::string out = o.kind.empty() ? "returned \"" + Quoted(o.text) + "\""
                                   : "threw " + o.kind + ": " + o.message;
  out += " after " + std::to_string(o.calls.size()) + " tag(s):";
  for (const Call& call : o.calls) {
    out += " " + Quoted(call.name) + "(";
    for (const std::string& p : call.params) out += "[" + Quoted(p) + "]";
    out += ")";
  }
  return out;
}

bool Same(const Outcome& a, const Outcome& b) {
  return a.kind == b.kind && a.message == b.message && a.calls == b.calls &&
         (!a.kind.empty() || a.text == b.text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Built only when a check fails: quoting every input would slow the run.
  const auto shown = [&] { return "template: \"" + Quoted(input, 600) + "\""; };

  gallery::StringByteSource whole(input);
  const Outcome got = Expand(whole);
  FUZZ_CHECK(got.kind.empty() || got.kind == gallery::kEParserError ||
                 got.kind == gallery::kEWebBrokerException ||
                 got.kind == gallery::kEConvertError ||
                 (got.kind == kHandlerKind && got.message == kHandlerMessage),
             shown() + "\n" + Describe(got));

  const Outcome model = Model(input, BufferRuleStop(input)).Run();
  FUZZ_CHECK(Same(got, model), shown() + "\nprogram: " + Describe(got) +
                                   "\nmodel:   " + Describe(model));

  DribblingSource dribble(input);
  const Outcome dribbled = Expand(dribble);
  FUZZ_CHECK(Same(got, dribbled), shown() + "\nwhole reads:    " + Describe(got) +
                                      "\nsmall reads:    " + Describe(dribbled));

  bool short_lines = true;
  size_t line = 0;
  for (char c : input) {
    line = c == '\n' ? 0 : line + 1;
    if (line >= 4000) short_lines = false;
  }
  if (short_lines && input.find('<') == std::string_view::npos &&
      input.find('\0') == std::string_view::npos) {
    FUZZ_CHECK(got.kind.empty() && got.text == input && got.calls.empty(),
               shown() + "\n" + Describe(got));
  }
  return 0;
}
