// Lists a folder and prints one page of its pictures with one of the ways
// of bench/folder_variants.h: the folder's picture count on the first line,
// then the page's names, one a line. bench/run times it one process per
// request, as the web server starts the gallery, and compares the readers'
// output.
//
//   folder_page VARIANT FOLDER first|last
//   folder_page --variants
#include <cstdio>
#include <cstring>
#include <string>

#include "bench/bench_gallery.h"
#include "bench/folder_variants.h"

int main(int argc, char** argv) {
  using namespace gallery::bench;
  if (argc == 2 && std::strcmp(argv[1], "--variants") == 0) {
    for (const FolderVariant& variant : FolderVariants()) {
      std::printf("%-16.*s %.*s\n", static_cast<int>(variant.name.size()),
                  variant.name.data(), static_cast<int>(variant.what.size()),
                  variant.what.data());
    }
    return 0;
  }
  const FolderVariant* variant = argc == 4 ? FindFolderVariant(argv[1]) : nullptr;
  if (variant == nullptr || (std::strcmp(argv[3], "first") != 0 &&
                             std::strcmp(argv[3], "last") != 0)) {
    std::fprintf(stderr, "usage: %s VARIANT FOLDER first|last\n"
                         "       %s --variants\n", argv[0], argv[0]);
    return 2;
  }
  const std::string out = FormatPage(variant->read_page(
      argv[2], std::strcmp(argv[3], "last") == 0, static_cast<size_t>(kImagesPage)));
  return std::fwrite(out.data(), 1, out.size(), stdout) == out.size() ? 0 : 1;
}
