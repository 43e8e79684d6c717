#include "bench/bench_gallery.h"

#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>

namespace gallery::bench {

BenchGallery PrepareGallery(int pictures) {
  return BenchGallery{PrepareFolder(std::to_string(pictures)) + "/gallery.cgi", pictures};
}

std::string PrepareFolder(std::string_view argument) {
  // bench/bench_folders.py lays the folders out for bench/run as well, so
  // that either benchmark reuses what the other made. It prints the folder.
  // The argument is the benchmark's own, a word without quotes.
  std::string command = "'";
  for (const char c : std::string_view(GALLERY_BENCH_FOLDERS_SCRIPT)) {
    command += c == '\'' ? std::string("'\\''") : std::string(1, c);
  }
  command += "' ";
  command += argument;
  std::string folder;
  FILE* out = ::popen(command.c_str(), "r");
  if (out != nullptr) {
    char buffer[4096];
    size_t size = 0;
    while ((size = std::fread(buffer, 1, sizeof buffer, out)) > 0) {
      folder.append(buffer, size);
    }
  }
  if (out == nullptr || ::pclose(out) != 0 || folder.empty() ||
      folder.back() != '\n') {
    std::fprintf(stderr, "%s failed\n", command.c_str());
    std::exit(1);
  }
  folder.pop_back();
  return folder;
}

std::string BenchRequest::Variable(std::string_view name) const {
  if (name == "HTTP_HOST") return "www.example.org";
  if (name == "SCRIPT_NAME") return "/cgi-bin/gallery.cgi";
  if (name == "PATH_INFO") return path_info;
  return {};
}

long PeakResidentKb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace gallery::bench
