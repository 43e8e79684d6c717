// The gallery's folder reader against the plain one, in process: each way
// of bench/folder_variants.h reading a folder of 100 to 100,000 pictures
// and ordering its first or last page, and the pieces alone (listing the
// folder, ordering read names, comparing names, the suffix test). Before
// timing, every way's page is checked against the gallery's own.
//
// Run it with --benchmark_enable_random_interleaving=true and
// --benchmark_repetitions=N so that a busy moment of the machine falls on
// all cases alike (bench/run-folder does).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "bench/bench_gallery.h"
#include "bench/folder_variants.h"
#include "bench/plain_folder.h"
#include "gallery/picture_folder.h"

namespace gallery::bench {
namespace {

constexpr int kSizes[] = {100, 1000, 10000, 100000};
constexpr auto kPerPage = static_cast<size_t>(kImagesPage);

// The folder's pics/, made on first use.
std::string PicturesOf(int pictures) {
  static std::map<int, std::string> made;
  std::string& folder = made[pictures];
  if (folder.empty()) {
    const BenchGallery gallery = PrepareGallery(pictures);
    folder = gallery.executable_path.substr(
                 0, gallery.executable_path.rfind('/')) + "/pics";
  }
  return folder;
}

// Every way gives the gallery's page, or the figures would not be of the
// same work.
void CheckVariants() {
  int checked = 0;
  for (int pictures : kSizes) {
    const std::string folder = PicturesOf(pictures);
    for (bool last : {false, true}) {
      const FolderPage expected = FindFolderVariant("gallery")->read_page(
          folder, last, kPerPage);
      if (expected.pictures != static_cast<size_t>(pictures) ||
          expected.names.empty()) {
        std::fprintf(stderr, "%s: %zu pictures listed, %d made\n",
                     folder.c_str(), expected.pictures, pictures);
        std::exit(1);
      }
      for (const FolderVariant& variant : FolderVariants()) {
        const FolderPage page = variant.read_page(folder, last, kPerPage);
        if (page.pictures != expected.pictures || page.names != expected.names) {
          std::fprintf(stderr, "%.*s differs from gallery at %d pictures, %s page\n",
                       static_cast<int>(variant.name.size()), variant.name.data(),
                       pictures, last ? "last" : "first");
          std::exit(1);
        }
        ++checked;
      }
    }
  }
  std::fprintf(stderr, "checked: %d pages, each the gallery's to the byte\n",
               checked);
}

void Page(benchmark::State& state, const FolderVariant* variant, int pictures,
          bool last) {
  const std::string folder = PicturesOf(pictures);
  for (auto _ : state) {
    FolderPage page = variant->read_page(folder, last, kPerPage);
    benchmark::DoNotOptimize(page);
  }
  state.SetItemsProcessed(state.iterations() * pictures);
}

void List(benchmark::State& state, ListWay way, int pictures) {
  const std::string folder = PicturesOf(pictures);
  for (auto _ : state) {
    const size_t count = CountPictures(folder, way);
    if (count != static_cast<size_t>(pictures)) state.SkipWithError("wrong count");
    benchmark::DoNotOptimize(count);
  }
}

enum class Order { kCopyOnly, kKeys, kNoKeys, kStringsCopyOnly, kStrings };

struct PageOf {
  size_t first;
  size_t end;
};

PageOf PageRange(size_t pictures, bool last) {
  const size_t page = last ? (pictures + kPerPage - 1) / kPerPage : 1;
  return {(page - 1) * kPerPage, std::min(page * kPerPage, pictures)};
}

// The ordering alone, on names read once; every iteration first puts the
// names back in folder order, which the copy-only cases time by itself.
void OrderNames(benchmark::State& state, Order order, int pictures, bool last) {
  const std::vector<std::string> names = ReadPictureNamesPlain(PicturesOf(pictures));
  const PageOf range = PageRange(names.size(), last);
  NameArrays arrays(names);
  std::vector<std::string> strings;
  for (auto _ : state) {
    switch (order) {
      case Order::kCopyOnly:
        arrays.Reset();
        break;
      case Order::kKeys:
        arrays.Reset();
        arrays.OrderWithKeys(range.first, range.end);
        break;
      case Order::kNoKeys:
        arrays.Reset();
        arrays.OrderWithoutKeys(range.first, range.end);
        break;
      case Order::kStringsCopyOnly:
        strings = names;
        break;
      case Order::kStrings:
        strings = names;
        OrderRangePlain(strings, range.first, range.end);
        break;
    }
    benchmark::ClobberMemory();
  }
}

// Neighbours in folder order (ext4 hands names out in hash order, so they
// are far apart in the picture order) compared once each.
template <bool (*less)(std::string_view, std::string_view) noexcept>
void Compare(benchmark::State& state, int pictures) {
  const std::vector<std::string> names = ReadPictureNamesPlain(PicturesOf(pictures));
  for (auto _ : state) {
    size_t before = 0;
    for (size_t i = 1; i < names.size(); ++i) before += less(names[i - 1], names[i]);
    benchmark::DoNotOptimize(before);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(names.size() - 1));
}

template <bool (*suffix)(std::string_view) noexcept>
void Suffix(benchmark::State& state, int pictures) {
  const std::vector<std::string> names = ReadPictureNamesPlain(PicturesOf(pictures));
  for (auto _ : state) {
    size_t count = 0;
    for (const std::string& name : names) count += suffix(name);
    benchmark::DoNotOptimize(count);
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long>(names.size()));
}

// "A/B/C" from its parts, appended one by one (g++ 12 misreads
// "literal" + std::string&& as an overlapping copy).
std::string Name(std::initializer_list<std::string_view> parts) {
  std::string name;
  for (std::string_view part : parts) name += part;
  return name;
}

void Register() {
  for (int pictures : kSizes) {
    const std::string n = Name({"/", std::to_string(pictures)});
    for (bool last : {false, true}) {
      const std::string page = Name({n, last ? "/last" : "/first"});
      for (const FolderVariant& variant : FolderVariants()) {
        benchmark::RegisterBenchmark(
            Name({"Page/", variant.name, page}).c_str(), Page, &variant,
            pictures, last);
      }
      const struct {
        const char* name;
        Order order;
      } orders[] = {{"copy-only", Order::kCopyOnly},
                    {"keys", Order::kKeys},
                    {"no-keys", Order::kNoKeys},
                    {"strings-copy-only", Order::kStringsCopyOnly},
                    {"strings", Order::kStrings}};
      for (const auto& o : orders) {
        benchmark::RegisterBenchmark(Name({"Order/", o.name, page}).c_str(),
                                     OrderNames, o.order, pictures, last);
      }
    }
    const struct {
      const char* name;
      ListWay way;
    } ways[] = {{"getdents64", ListWay::kGetdents},
                {"readdir", ListWay::kReaddir},
                {"filesystem", ListWay::kFilesystem}};
    for (const auto& w : ways) {
      benchmark::RegisterBenchmark(Name({"List/", w.name, n}).c_str(), List,
                                   w.way, pictures);
    }
    benchmark::RegisterBenchmark(Name({"Compare/word", n}).c_str(),
                                 Compare<WordLess>, pictures);
    benchmark::RegisterBenchmark(Name({"Compare/bytewise", n}).c_str(),
                                 Compare<PictureNameLess>, pictures);
    benchmark::RegisterBenchmark(Name({"Suffix/one-load", n}).c_str(),
                                 Suffix<OneLoadSuffix>, pictures);
    benchmark::RegisterBenchmark(Name({"Suffix/bytewise", n}).c_str(),
                                 Suffix<HasPictureSuffix>, pictures);
  }
}

}  // namespace
}  // namespace gallery::bench

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  gallery::bench::CheckVariants();
  gallery::bench::Register();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
