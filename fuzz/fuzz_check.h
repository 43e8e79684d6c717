// What the fuzz targets share: a check that reports the broken property
// together with the input in a readable form, and then aborts, so that
// libFuzzer saves the input as a crash.
#ifndef GALLERY_FUZZ_FUZZ_CHECK_H_
#define GALLERY_FUZZ_FUZZ_CHECK_H_

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace gallery::fuzz {

// Bytes as a C string literal body: printable ASCII as it is, the rest as
// \xNN, so that a failing input can be pasted into a unit test.
inline std::string Quoted(std::string_view bytes, size_t limit = 400) {
  std::string out;
  for (size_t i = 0; i < bytes.size() && i < limit; ++i) {
    const auto c = static_cast<unsigned char>(bytes[i]);
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c >= 32 && c < 127) {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  if (bytes.size() > limit) out += "...(" + std::to_string(bytes.size()) + " bytes)";
  return out;
}

[[noreturn]] inline void Fail(const char* file, int line, const char* condition,
                              const std::string& detail) {
  std::fprintf(stderr, "\n%s:%d: property broken: %s\n%s\n", file, line,
               condition, detail.c_str());
  std::abort();
}

}  // namespace gallery::fuzz

// `detail` is only built when the check fails.
#define FUZZ_CHECK(condition, detail)                                    \
  do {                                                                   \
    if (!(condition)) {                                                  \
      ::gallery::fuzz::Fail(__FILE__, __LINE__, #condition, (detail));   \
    }                                                                    \
  } while (0)

#endif  // GALLERY_FUZZ_FUZZ_CHECK_H_
