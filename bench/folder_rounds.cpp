// The folder readers of bench/folder_variants.h timed in pairs: round after
// round, every way once in a fresh random order, each call's wall and CPU
// time taken alone. A way's figure against another is the median over the
// rounds of their ratio within a round, so that a busy moment of the
// shared machine, which slows every call of its round, cancels out. Every
// call's page is checked against the gallery's.
//
//   folder_rounds SECONDS FOLDER first|last [VARIANT...]
//
// Runs at least 15 rounds and on until SECONDS have passed. One line per
// way: median wall and CPU time in microseconds, then the medians of its
// per-round CPU and wall ratios to "gallery" and to "plain", each with the
// 25th and 75th percentiles of the ratio.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_gallery.h"
#include "bench/folder_variants.h"

namespace gallery::bench {
namespace {

double ThreadCpuMicros() {
  timespec now;
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e6 + static_cast<double>(now.tv_nsec) / 1e3;
}

double WallMicros() {
  return std::chrono::duration<double, std::micro>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The value below which `share` of the values lie (sorted in place).
double Quantile(std::vector<double> values, double share) {
  std::sort(values.begin(), values.end());
  const double at = share * static_cast<double>(values.size() - 1);
  const auto below = static_cast<size_t>(at);
  const size_t above = std::min(below + 1, values.size() - 1);
  return values[below] + (values[above] - values[below]) * (at - static_cast<double>(below));
}

struct Times {
  std::vector<double> wall;
  std::vector<double> cpu;
};

std::vector<double> Ratios(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> ratios;
  for (size_t i = 0; i < a.size(); ++i) ratios.push_back(a[i] / b[i]);
  return ratios;
}

int Main(int argc, char** argv) {
  if (argc < 4 || (std::strcmp(argv[3], "first") != 0 &&
                   std::strcmp(argv[3], "last") != 0)) {
    std::fprintf(stderr, "usage: %s SECONDS FOLDER first|last [VARIANT...]\n", argv[0]);
    return 2;
  }
  const double seconds = std::atof(argv[1]);
  const std::string folder = argv[2];
  const bool last = std::strcmp(argv[3], "last") == 0;
  std::vector<const FolderVariant*> variants = {FindFolderVariant("gallery"),
                                                FindFolderVariant("plain")};
  for (int i = 4; i < argc; ++i) {
    const FolderVariant* variant = FindFolderVariant(argv[i]);
    if (variant == nullptr) {
      std::fprintf(stderr, "no variant %s\n", argv[i]);
      return 2;
    }
    if (std::find(variants.begin(), variants.end(), variant) == variants.end()) {
      variants.push_back(variant);
    }
  }
  if (argc == 4) {
    for (const FolderVariant& variant : FolderVariants()) {
      if (std::find(variants.begin(), variants.end(), &variant) == variants.end()) {
        variants.push_back(&variant);
      }
    }
  }
  const auto per_page = static_cast<size_t>(kImagesPage);
  const FolderPage expected = variants[0]->read_page(folder, last, per_page);
  std::vector<Times> times(variants.size());
  std::vector<size_t> order(variants.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::mt19937 random(20261216);
  const double start = WallMicros();
  for (int round = -2; round < 15 || WallMicros() - start < seconds * 1e6; ++round) {
    std::shuffle(order.begin(), order.end(), random);
    for (size_t v : order) {
      const double wall = WallMicros();
      const double cpu = ThreadCpuMicros();
      const FolderPage page = variants[v]->read_page(folder, last, per_page);
      const double cpu_end = ThreadCpuMicros();
      const double wall_end = WallMicros();
      if (page.pictures != expected.pictures || page.names != expected.names) {
        std::fprintf(stderr, "%.*s gave another page\n",
                     static_cast<int>(variants[v]->name.size()), variants[v]->name.data());
        return 1;
      }
      if (round < 0) continue;  // two rounds to warm the caches
      times[v].wall.push_back(wall_end - wall);
      times[v].cpu.push_back(cpu_end - cpu);
    }
  }
  std::printf("# %s, %s page, %zu pictures, %zu rounds\n", folder.c_str(),
              last ? "last" : "first", expected.pictures, times[0].wall.size());
  std::printf("%-21s %10s %10s  %-22s %-22s %-22s %-22s\n", "variant", "wall_us",
              "cpu_us", "cpu/gallery (q1-q3)", "wall/gallery (q1-q3)",
              "cpu/plain (q1-q3)", "wall/plain (q1-q3)");
  for (size_t v = 0; v < variants.size(); ++v) {
    std::printf("%-21.*s %10.1f %10.1f", static_cast<int>(variants[v]->name.size()),
                variants[v]->name.data(), Quantile(times[v].wall, 0.5),
                Quantile(times[v].cpu, 0.5));
    for (size_t base : {size_t{0}, size_t{1}}) {
      for (bool cpu : {true, false}) {
        const std::vector<double> ratios =
            cpu ? Ratios(times[v].cpu, times[base].cpu)
                : Ratios(times[v].wall, times[base].wall);
        std::printf("  %5.3f (%5.3f-%5.3f)   ", Quantile(ratios, 0.5),
                    Quantile(ratios, 0.25), Quantile(ratios, 0.75));
      }
    }
    std::printf("\n");
  }
  return 0;
}

}  // namespace
}  // namespace gallery::bench

int main(int argc, char** argv) { return gallery::bench::Main(argc, argv); }
