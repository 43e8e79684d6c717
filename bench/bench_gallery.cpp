#include "bench/bench_gallery.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace gallery::bench {
namespace fs = std::filesystem;
namespace {

void Touch(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    std::perror(path.c_str());
    std::exit(1);
  }
  ::close(fd);
}

const char* SuffixFor(int i) {
  static const char* const kSuffixes[] = {".jpg", ".JPG", ".gif"};
  return kSuffixes[i % 3];
}

}  // namespace

BenchGallery PrepareGallery(int pictures) {
  const std::string root = "/tmp/gallery-bench-" + std::to_string(::getuid()) +
                           "/" + std::to_string(pictures);
  const std::string marker = root + "/complete";
  BenchGallery gallery{root + "/gallery.cgi", pictures};
  if (fs::exists(marker)) return gallery;

  std::fprintf(stderr, "making %s ...\n", root.c_str());
  fs::remove_all(root);
  fs::create_directories(root + "/pics/thumbnails");
  std::ofstream(root + "/gallery.ini")
      << "PicFilePath=" << root << "/pics\nPicURLPath=/pics\n"
      << "ImagesPage=" << kImagesPage << "\nPicsRow=" << kPicsRow
      << "\nSmallX=160\nSmallY=120\n";
  char name[32];
  for (int i = 0; i < pictures; ++i) {
    std::snprintf(name, sizeof name, "IMG_%06d%s", i, SuffixFor(i));
    Touch(root + "/pics/" + name);
    if (i % 2 == 0) Touch(root + "/pics/thumbnails/" + name);
  }
  Touch(marker);
  return gallery;
}

std::string BenchRequest::Variable(std::string_view name) const {
  if (name == "HTTP_HOST") return "www.example.org";
  if (name == "SCRIPT_NAME") return "/cgi-bin/gallery.cgi";
  return {};
}

long PeakResidentKb() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace gallery::bench
