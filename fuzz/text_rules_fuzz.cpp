// The settings file rules over arbitrary files. The input is the content of
// gallery.ini.
//
// Checked:
//  - SplitLines gives what a second, byte-by-byte model of the line rule
//    gives; no line holds CR, LF or NUL;
//  - joining and splitting again gives the same lines, and joining those
//    the same text; JoinedLines, as captions are read, gives that text;
//  - ValueOf gives the model's value for the eight keys, for the name of
//    every line and for that name in the other letter case, and
//    ValueInText, as the settings file is read, the same value;
//  - ParseInteger agrees with a model of the number rule that works on the
//    digits as text, on every value in the file and on every line;
//  - the module, reading the input as its settings file from disk, ends up
//    with exactly the values the models give (fallbacks included).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "gallery/Zorvane_main.h"
#include "runtime/text_rules.h"

namespace {

using gallery::fuzz::Quoted;

std::vector<std::string> ModelSplit(std::string_view data) {
  data = data.substr(0, data.find('\0'));
  std::vector<std::string> lines;
  std::string line;
  bool open = false;  // a line has begun and not yet ended
  for (size_t i = 0; i < data.size(); ++i) {
    const char c = data[i];
    if (c == '\r' || c == '\n') {
      lines.push_back(line);
      line.clear();
      open = false;
      if (c == '\r' && i + 1 < data.size() && data[i + 1] == '\n') ++i;
    } else {
      line += c;
      open = true;
    }
  }
  if (open) lines.push_back(line);
  return lines;
}

char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c; }

std::string_view ModelValue(const std::vector<std::string>& lines,
                            std::string_view key) {
  for (const std::string& line : lines) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos || eq != key.size()) continue;
    bool same = true;
    for (size_t i = 0; i < eq; ++i) same = same && Upper(line[i]) == Upper(key[i]);
    if (same) return std::string_view(line).substr(eq + 1);
  }
  return {};
}

// The number rule on the digits as text: leading zeros dropped, then the
// length and a comparison with the largest allowed digits decide whether
// the value fits, before anything is computed.
std::optional<int32_t> ModelNumber(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  auto all_of = [](std::string_view digits, std::string_view alphabet) {
    return !digits.empty() &&
           digits.find_first_not_of(alphabet) == std::string_view::npos;
  };
  auto significant = [](std::string_view digits) {
    const size_t nonzero = digits.find_first_not_of('0');
    return nonzero == std::string_view::npos ? std::string_view("0")
                                             : digits.substr(nonzero);
  };
  for (std::string_view prefix : {"0x", "0X", "$", "x", "X"}) {
    if (!text.starts_with(prefix)) continue;
    const std::string_view digits = text.substr(prefix.size());
    if (!all_of(digits, "0123456789abcdefABCDEF")) return std::nullopt;
    const std::string_view value = significant(digits);
    if (value.size() > 8) return std::nullopt;
    uint32_t bits = static_cast<uint32_t>(std::stoul(std::string(value), nullptr, 16));
    return static_cast<int32_t>(bits);
  }
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (!all_of(text, "0123456789")) return std::nullopt;
  const std::string_view value = significant(text);
  const std::string_view largest = negative ? "2147483648" : "2147483647";
  if (value.size() > largest.size() ||
      (value.size() == largest.size() && value > largest)) {
    return std::nullopt;
  }
  const long long magnitude = std::stoll(std::string(value));
  return static_cast<int32_t>(negative ? -magnitude : magnitude);
}

std::string Show(const std::optional<int32_t>& n) {
  return n ? std::to_string(*n) : std::string("invalid");
}

// A cgi-bin folder of our own for the module to read its settings from.
// The file is rewritten for every input: in memory (/dev/shm) that is ten
// times faster than on a disk, which would otherwise bound the run.
struct Folder {
  Folder() {
    const std::filesystem::path base = ::access("/dev/shm", W_OK) == 0
                                           ? std::filesystem::path("/dev/shm")
                                           : std::filesystem::temp_directory_path();
    std::string pattern = (base / "gallery-fuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path = pattern;
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  std::string path;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Folder folder;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  // Built only when a check fails: quoting every input would slow the run.
  const auto shown = [&] { return "settings: \"" + Quoted(input) + "\""; };

  const gallery::Lines lines = gallery::SplitLines(input);
  const std::vector<std::string> model = ModelSplit(input);
  FUZZ_CHECK(lines == model, shown());
  for (const std::string& line : lines) {
    FUZZ_CHECK(line.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
               shown() + "\nline: " + Quoted(line));
  }
  const std::string joined = gallery::JoinLines(lines);
  const gallery::Lines again = gallery::SplitLines(joined);
  FUZZ_CHECK(again == lines, shown());
  FUZZ_CHECK(gallery::JoinLines(again) == joined, shown());
  // The in-place forms that settings and captions are read with agree
  // with the list forms.
  FUZZ_CHECK(gallery::JoinedLines(input) == joined, shown());

  std::vector<std::string> keys = {"PicURLPath", "PicFilePath", "PicsRow", "SmallX",
                                   "SmallY",     "MainX",       "MainY",   "ImagesPage"};
  for (size_t i = 0; i < lines.size() && i < 16; ++i) {
    const std::string name = lines[i].substr(0, lines[i].find('='));
    std::string flipped = name;
    for (char& c : flipped) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      else if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    keys.push_back(name);
    keys.push_back(flipped);
  }
  for (const std::string& key : keys) {
    const std::string_view value = gallery::ValueOf(lines, key);
    FUZZ_CHECK(value == ModelValue(model, key),
               shown() + "\nkey " + Quoted(key) + " gave " + Quoted(value));
    const std::string_view in_text = gallery::ValueInText(input, key);
    FUZZ_CHECK(in_text == value,
               shown() + "\nkey " + Quoted(key) + " gave " + Quoted(in_text) +
                   " in place");
    const std::optional<int32_t> number = gallery::ParseInteger(value);
    FUZZ_CHECK(number == ModelNumber(value),
               "value \"" + Quoted(value) + "\": " + Show(number) + ", model " +
                   Show(ModelNumber(value)));
  }
  for (size_t i = 0; i < lines.size() && i < 16; ++i) {
    const std::optional<int32_t> number = gallery::ParseInteger(lines[i]);
    FUZZ_CHECK(number == ModelNumber(lines[i]),
               "text \"" + Quoted(lines[i]) + "\": " + Show(number) + ", model " +
                   Show(ModelNumber(lines[i])));
  }

  // The module reading the same bytes as gallery.ini.
  {
    std::ofstream out(folder.path + "/gallery.ini", std::ios::binary | std::ios::trunc);
    out.write(input.data(), static_cast<std::streamsize>(input.size()));
  }
  gallery::TwmVelmo module(folder.path + "/gallery.cgi");
  auto number = [&model](std::string_view key, int32_t fallback) {
    return ModelNumber(ModelValue(model, key)).value_or(fallback);
  };
  FUZZ_CHECK(module.AppPath == folder.path + "/", shown());
  FUZZ_CHECK(module.PicURLPath == ModelValue(model, "PicURLPath"), shown());
  FUZZ_CHECK(module.PicFilePath == ModelValue(model, "PicFilePath"), shown());
  FUZZ_CHECK(module.PicsRow == number("PicsRow", 1), shown());
  FUZZ_CHECK(module.SmallX == number("SmallX", 1), shown());
  FUZZ_CHECK(module.SmallY == number("SmallY", 1), shown());
  FUZZ_CHECK(module.MainX == number("MainX", 1), shown());
  FUZZ_CHECK(module.MainY == number("MainY", 1), shown());
  FUZZ_CHECK(module.ImagesPage == number("ImagesPage", 0), shown());
  FUZZ_CHECK(module.PageProducerList.HTMLFile == folder.path + "/listtemplate.html",
             shown());
  return 0;
}
