// KeptSite as a FastCGI worker uses it, through a KeepingReader per ask, here
// as a local object: what it keeps, and that every change to what it kept is
// seen on the next use.
//
// Nothing is kept whose times are less than 2 s old (kRacyWindowNs), and
// a file's change time cannot be set back. So each table makes all its
// files first, asks once while they are young (each ask must read anew),
// waits the window out once, and then asks (the second ask must give the
// kept item), changes one case's file or folder, and asks twice more.

#include "gallery/kept_site.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/file_io.h"
#include "tests/support/cgi_fixture.h"
#include "tests/support/file_times.h"
#include "tests/support/no_descriptor_left.h"

namespace gallery {
namespace {

namespace fs = std::filesystem;
using testing::AsUnprivileged;
using testing::RewriteKeepingTimes;
using testing::SetFileTime;
using testing::TempDir;
using testing::WaitOutRacyWindow;
using Paths = std::function<void(const std::string& item, const std::string& beside)>;

constexpr int64_t kBase = 1'600'000'000;  // seconds since 1970, long past

void Write(const std::string& path, std::string_view text) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(file.valid()) << path;
  ASSERT_EQ(::write(file.get(), text.data(), text.size()), static_cast<ssize_t>(text.size()));
}

// What one ask gave: the item itself (held, so that its address is not
// reused) and what it holds, spelled out.
struct Seen {
  std::shared_ptr<const void> item;
  std::string shown;
};

std::string Joined(const PictureList& list) {
  std::string out;
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ' ';
    out += list[i];
  }
  return out;
}

// One item of any kind (a text, a folder's list, a thumbnails folder's
// names), made, changed and asked for by the case.
struct ItemCase {
  std::string title;
  Paths make;
  Paths change;
  std::string shown_after;
  bool read_again;
  bool kept_again;
  // Asks for the item; `after` is true once the case's change is made.
  std::function<Seen(KeptSite&, const std::string& item, bool after)> ask;
};

// Asks each case's item while it is young, waits, asks twice, makes the
// case's change, asks twice more, and checks each answer against the case.
void ExpectKeptUntilChanged(const std::vector<ItemCase>& cases) {
  TempDir dir;
  KeptSite cache;
  std::vector<std::string> items, besides;
  for (size_t i = 0; i < cases.size(); ++i) {
    items.push_back(dir.Path("item" + std::to_string(i)));
    besides.push_back(dir.Path("beside" + std::to_string(i)));
    fs::create_directory(besides.back());
    cases[i].make(items[i], besides[i]);
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].title);
    const Seen young = cases[i].ask(cache, items[i], false);
    EXPECT_NE(cases[i].ask(cache, items[i], false).item, young.item)
        << "kept while younger than the window";
  }
  WaitOutRacyWindow({&dir});
  for (size_t i = 0; i < cases.size(); ++i) {
    const ItemCase& c = cases[i];
    SCOPED_TRACE(c.title);
    const Seen first = c.ask(cache, items[i], false);
    ASSERT_NE(first.item, nullptr);
    EXPECT_EQ(c.ask(cache, items[i], false).item, first.item) << "not kept while unchanged";
    c.change(items[i], besides[i]);
    const Seen third = c.ask(cache, items[i], true);
    const Seen fourth = c.ask(cache, items[i], true);
    EXPECT_EQ(third.shown, c.shown_after);
    EXPECT_EQ(fourth.shown, c.shown_after);
    EXPECT_EQ(third.item != first.item, c.read_again);
    EXPECT_EQ(third.item != nullptr && fourth.item == third.item, c.kept_again);
  }
}

void Nothing(const std::string&, const std::string&) {}

// --- texts (settings and templates) ----------------------------------------

struct TextCase {
  const char* title;
  // Makes the item: a file of "text one", or a link to one.
  Paths make;
  Paths change;
  std::string shown_after;  // "<fails>" when reading throws
  bool read_again;
  bool kept_again;
};

void PlainText(const std::string& item, const std::string& beside) {
  Write(item, "text one");
  Write(beside + "/two", "text two");
  SetFileTime(item, kBase);
  SetFileTime(beside + "/two", kBase);
}

// The item is a link to beside/one; beside/two is another file of the
// same size and times.
void LinkedText(const std::string& item, const std::string& beside) {
  PlainText(beside + "/one", beside);
  fs::create_symlink(beside + "/one", item);
}

// Each ask reads through a reader of its own, as each page does; `record`,
// when given, receives what it recorded.
Seen AskText(KeptSite& cache, const std::string& item, ReadRecord* record = nullptr) {
  KeepingReader reader(cache);
  try {
    auto text = reader.Text(item, [&] {
      std::string whole, reason;
      if (!ReadWholeFile(item, &whole, &reason)) throw std::runtime_error(reason);
      return whole;
    });
    if (record != nullptr) *record = reader.record();
    return {text, *text};
  } catch (const std::runtime_error&) {
    return {nullptr, "<fails>"};
  }
}

std::vector<ItemCase> TextCases() {
  const std::vector<TextCase> cases = {
      {"nothing changes", PlainText, Nothing, "text one", false, true},
      {"read elsewhere, which moves only its access time", PlainText,
       [](const std::string& item, const std::string&) {
         std::string text;
         ASSERT_TRUE(ReadWholeFile(item, &text));
       },
       "text one", false, true},
      {"rewritten in place with the same size, its times put back", PlainText,
       [](const std::string& item, const std::string&) { RewriteKeepingTimes(item, "text two"); },
       "text two", true, false},
      {"rewritten in place with the same size", PlainText,
       [](const std::string& item, const std::string&) { Write(item, "text two"); },
       "text two", true, false},
      // A rename sets the moved file's change time: young again.
      {"a file of the same size and times renamed over it", PlainText,
       [](const std::string& item, const std::string& beside) {
         fs::rename(beside + "/two", item);
       },
       "text two", true, false},
      {"removed and made anew with the same bytes and times", PlainText,
       [](const std::string& item, const std::string&) {
         fs::remove(item);
         Write(item, "text one");
         SetFileTime(item, kBase);
       },
       "text one", true, false},
      {"its permissions changed", PlainText,
       [](const std::string& item, const std::string&) {
         fs::permissions(item, fs::perms::owner_read | fs::perms::owner_write);
       },
       "text one", true, false},
      // The new target stood unchanged long enough: kept at once.
      {"a link led to another file of the same size and times", LinkedText,
       [](const std::string& item, const std::string& beside) {
         fs::create_symlink(beside + "/two", item + ".new");
         fs::rename(item + ".new", item);
       },
       "text two", true, true},
      {"a link's target rewritten with the same size, its times put back", LinkedText,
       [](const std::string&, const std::string& beside) {
         RewriteKeepingTimes(beside + "/one", "text two");
       },
       "text two", true, false},
      {"a link's target removed", LinkedText,
       [](const std::string&, const std::string& beside) { fs::remove(beside + "/one"); },
       "<fails>", true, false},
      {"replaced by a folder", PlainText,
       [](const std::string& item, const std::string&) {
         fs::remove(item);
         fs::create_directory(item);
       },
       "<fails>", true, false},
  };
  std::vector<ItemCase> items;
  for (const TextCase& c : cases) {
    items.push_back({std::string("a text: ") + c.title, c.make, c.change, c.shown_after,
                     c.read_again, c.kept_again,
                     [](KeptSite& cache, const std::string& item, bool) {
                       return AskText(cache, item);
                     }});
  }
  return items;
}

// --- folder lists ------------------------------------------------------------

ListRules Rules(ListOrder order, bool albums) {
  ListRules rules;
  rules.order = order;
  rules.albums = albums;
  return rules;
}

const ListRules kByName = Rules(ListOrder::kName, false);
const ListRules kNewestWithAlbums = Rules(ListOrder::kNewest, true);

struct FolderCase {
  const char* title;
  ListRules rules;
  Paths change;
  std::string shown_after;  // the pictures, " | ", the albums
  bool read_again;
  bool kept_again;
  std::optional<ListRules> rules_after{};  // asked for by other rules after the change
};

// a.jpg, b.jpg and c.gif with times 30, 10 and 20 s after kBase, a text
// file, link.jpg leading to beside/target.jpg (40 s), the albums trip
// (holding x.jpg, 5 s) and trap (6 s), and a second name for a.jpg in
// beside.
void MakePictureFolder(const std::string& item, const std::string& beside) {
  fs::create_directories(item + "/trip");
  fs::create_directory(item + "/trap");
  Write(item + "/a.jpg", "a");
  Write(item + "/b.jpg", "b");
  Write(item + "/c.gif", "c");
  Write(item + "/note.txt", "note");
  Write(item + "/trip/x.jpg", "x");
  Write(beside + "/target.jpg", "target");
  fs::create_symlink(beside + "/target.jpg", item + "/link.jpg");
  fs::create_hard_link(item + "/a.jpg", beside + "/a-again.jpg");
  SetFileTime(item + "/a.jpg", kBase + 30);
  SetFileTime(item + "/b.jpg", kBase + 10);
  SetFileTime(item + "/c.gif", kBase + 20);
  SetFileTime(beside + "/target.jpg", kBase + 40);
  SetFileTime(item + "/trip", kBase + 5);
  SetFileTime(item + "/trap", kBase + 6);
}

Seen AskFolder(KeptSite& cache, const std::string& folder, const ListRules& rules,
               ReadRecord* record = nullptr) {
  KeepingReader reader(cache);
  std::shared_ptr<FolderContents> contents = reader.Folder(folder, rules);
  if (record != nullptr) *record = reader.record();
  // Ordering the whole of a kept list changes nothing (it is in order).
  contents->pictures.OrderRange(0, contents->pictures.size());
  contents->albums.OrderRange(0, contents->albums.size());
  return {contents, Joined(contents->pictures) + " | " + Joined(contents->albums)};
}

std::vector<ItemCase> FolderCases() {
  const std::string by_name = "a.jpg b.jpg c.gif link.jpg | ";
  const std::vector<FolderCase> cases = {
      {"nothing changes", kByName, Nothing, by_name, false, true},
      {"nothing changes, newest first with albums", kNewestWithAlbums, Nothing,
       "link.jpg a.jpg c.gif b.jpg | trap trip", false, true},
      {"a picture added", kByName,
       [](const std::string& item, const std::string&) { Write(item + "/d.jpg", "d"); },
       "a.jpg b.jpg c.gif d.jpg link.jpg | ", true, false},
      {"a picture removed", kByName,
       [](const std::string& item, const std::string&) { fs::remove(item + "/b.jpg"); },
       "a.jpg c.gif link.jpg | ", true, false},
      {"a picture renamed", kByName,
       [](const std::string& item, const std::string&) {
         fs::rename(item + "/b.jpg", item + "/z.jpg");
       },
       "a.jpg c.gif link.jpg z.jpg | ", true, false},
      {"a file that is no picture added", kByName,
       [](const std::string& item, const std::string&) { Write(item + "/more.txt", "m"); },
       by_name, true, false},
      // The folder itself is unchanged and old: what is read is kept.
      {"a linked picture's target removed", kByName,
       [](const std::string&, const std::string& beside) {
         fs::remove(beside + "/target.jpg");
       },
       "a.jpg b.jpg c.gif | ", true, true},
      {"a linked picture's target turned into a folder, which is listed as a picture",
       kByName,
       [](const std::string&, const std::string& beside) {
         fs::remove(beside + "/target.jpg");
         fs::create_directory(beside + "/target.jpg");
       },
       by_name, true, false},
      // In any order a link's target counts with its times, which a page's
      // Last-Modified takes up: young, so not kept.
      {"a linked picture's target rewritten", kByName,
       [](const std::string&, const std::string& beside) {
         Write(beside + "/target.jpg", "new");
       },
       by_name, true, false},
      {"a picture's time changed, in name order", kByName,
       [](const std::string& item, const std::string&) { SetFileTime(item + "/a.jpg", kBase + 99); },
       by_name, false, true},
      // Setting a time sets the change time to now: young, so not kept.
      {"a picture's time changed, newest first", kNewestWithAlbums,
       [](const std::string& item, const std::string&) { SetFileTime(item + "/b.jpg", kBase + 50); },
       "b.jpg link.jpg a.jpg c.gif | trap trip", true, false},
      // The order is the same, but a page's Last-Modified counts the
      // entries' change times too.
      {"a picture's permissions changed, newest first", kNewestWithAlbums,
       [](const std::string& item, const std::string&) {
         fs::permissions(item + "/b.jpg", fs::perms::owner_read);
       },
       "link.jpg a.jpg c.gif b.jpg | trap trip", true, false},
      // Now is a.jpg's time: young, so not kept.
      {"a picture written to through its name in another folder, newest first",
       kNewestWithAlbums,
       [](const std::string&, const std::string& beside) {
         Write(beside + "/a-again.jpg", "new");
       },
       "a.jpg link.jpg c.gif b.jpg | trap trip", true, false},
      {"a linked picture's target's time changed, newest first", kNewestWithAlbums,
       [](const std::string&, const std::string& beside) {
         SetFileTime(beside + "/target.jpg", kBase);
       },
       "a.jpg c.gif b.jpg link.jpg | trap trip", true, false},
      {"a picture added inside an album, newest first", kNewestWithAlbums,
       [](const std::string& item, const std::string&) { Write(item + "/trip/y.jpg", "y"); },
       "link.jpg a.jpg c.gif b.jpg | trip trap", true, false},
      {"an album's time changed, newest first", kNewestWithAlbums,
       [](const std::string& item, const std::string&) { SetFileTime(item + "/trip", kBase + 7); },
       "link.jpg a.jpg c.gif b.jpg | trip trap", true, false},
      {"the folder's permissions changed", kByName,
       [](const std::string& item, const std::string&) {
         fs::permissions(item, fs::perms::owner_all);
       },
       by_name, true, false},
      {"the folder moved away and a copy put in its place", kByName,
       [](const std::string& item, const std::string&) {
         fs::rename(item, item + ".away");
         fs::copy(item + ".away", item,
                  fs::copy_options::recursive | fs::copy_options::copy_symlinks);
       },
       by_name, true, false},
      {"the folder removed", kByName,
       [](const std::string& item, const std::string&) { fs::remove_all(item); }, " | ",
       true, false},
      {"asked for with albums on", kByName, Nothing, "a.jpg b.jpg c.gif link.jpg | trap trip",
       true, true, Rules(ListOrder::kName, true)},
      {"asked for newest first", kByName, Nothing, "link.jpg a.jpg c.gif b.jpg | ", true,
       true, Rules(ListOrder::kNewest, false)},
      // Every entry's time is the same under either order.
      {"asked for oldest first", kNewestWithAlbums, Nothing,
       "b.jpg c.gif a.jpg link.jpg | trip trap", true, true, Rules(ListOrder::kOldest, true)},
  };
  std::vector<ItemCase> items;
  for (const FolderCase& c : cases) {
    items.push_back({std::string("a folder's list: ") + c.title, MakePictureFolder, c.change,
                     c.shown_after, c.read_again, c.kept_again,
                     [c](KeptSite& cache, const std::string& item, bool after) {
                       return AskFolder(cache, item,
                                        after && c.rules_after ? *c.rules_after : c.rules);
                     }});
  }
  return items;
}

// --- the names in a thumbnails folder ---------------------------------------

struct NamesCase {
  const char* title;
  Paths change;
  std::string shown_after;  // "<none>" when no list is given
  bool read_again;
  bool kept_again;
};

// a.jpg, b.jpg, notes.txt, a folder and link.jpg leading to
// beside/target.jpg.
void MakeThumbnailFolder(const std::string& item, const std::string& beside) {
  fs::create_directories(item + "/folder");
  Write(item + "/a.jpg", "a");
  Write(item + "/b.jpg", "b");
  Write(item + "/notes.txt", "n");
  Write(beside + "/target.jpg", "t");
  fs::create_symlink(beside + "/target.jpg", item + "/link.jpg");
}

Seen AskNames(KeptSite& cache, const std::string& folder, ReadRecord* record = nullptr) {
  KeepingReader reader(cache);
  std::shared_ptr<const std::vector<std::string>> names = reader.ThumbnailNames(folder);
  if (record != nullptr) *record = reader.record();
  if (names == nullptr) return {nullptr, "<none>"};
  std::string shown;
  for (const std::string& name : *names) shown += (shown.empty() ? "" : " ") + name;
  return {names, shown};
}

std::vector<ItemCase> NamesCases() {
  const std::string all = "a.jpg b.jpg link.jpg notes.txt";
  const std::vector<NamesCase> cases = {
      {"nothing changes", Nothing, all, false, true},
      {"a thumbnail added",
       [](const std::string& item, const std::string&) { Write(item + "/c.jpg", "c"); },
       "a.jpg b.jpg c.jpg link.jpg notes.txt", true, false},
      {"a thumbnail removed",
       [](const std::string& item, const std::string&) { fs::remove(item + "/b.jpg"); },
       "a.jpg link.jpg notes.txt", true, false},
      {"a thumbnail renamed",
       [](const std::string& item, const std::string&) {
         fs::rename(item + "/b.jpg", item + "/d.jpg");
       },
       "a.jpg d.jpg link.jpg notes.txt", true, false},
      {"a linked thumbnail's target removed",
       [](const std::string&, const std::string& beside) {
         fs::remove(beside + "/target.jpg");
       },
       "a.jpg b.jpg notes.txt", true, true},
      {"a linked thumbnail's target turned into a folder",
       [](const std::string&, const std::string& beside) {
         fs::remove(beside + "/target.jpg");
         fs::create_directory(beside + "/target.jpg");
       },
       "a.jpg b.jpg notes.txt", true, true},
      {"a folder added",
       [](const std::string& item, const std::string&) { fs::create_directory(item + "/more"); },
       all, true, false},
      {"a thumbnail rewritten",
       [](const std::string& item, const std::string&) { Write(item + "/a.jpg", "new"); },
       all, false, true},
      {"the folder replaced by a file",
       [](const std::string& item, const std::string&) {
         fs::remove_all(item);
         Write(item, "file");
       },
       "<none>", true, false},
      {"the folder removed",
       [](const std::string& item, const std::string&) { fs::remove_all(item); }, "<none>",
       true, false},
  };
  std::vector<ItemCase> items;
  for (const NamesCase& c : cases) {
    items.push_back({std::string("thumbnail names: ") + c.title, MakeThumbnailFolder, c.change,
                     c.shown_after, c.read_again, c.kept_again,
                     [](KeptSite& cache, const std::string& item, bool) {
                       return AskNames(cache, item);
                     }});
  }
  return items;
}

// Every kind of item the site keeps, under every kind of change, in one
// table (and one wait for the window).
TEST(KeptSite, EachItemKeptWhileUnchangedAndReadAgainAfterEveryKindOfChange) {
  std::vector<ItemCase> cases = TextCases();
  for (auto* more : {&FolderCases, &NamesCases}) {
    std::vector<ItemCase> these = more();
    cases.insert(cases.end(), these.begin(), these.end());
  }
  ExpectKeptUntilChanged(cases);
}

// --- the one bound on what is kept ------------------------------------------

// Items of about 60 KiB of each kind under a bound of 100 KiB: one fits, and
// any second, of whatever kind, lets the first go. A worker's bound is the
// same for all kinds together, so that no kind fills its memory unseen.
TEST(KeptSite, EveryKindOfItemCountsAgainstOneBound) {
  constexpr size_t kBound = 100 << 10;
  const std::string long_name(150, 'n');
  struct Kind {
    const char* title;
    std::function<void(const std::string& item)> make;
    std::function<Seen(KeptSite&, const std::string& item)> ask;
  };
  const std::vector<Kind> kinds = {
      {"a text", [](const std::string& item) { Write(item, std::string(60 << 10, 't')); },
       [](KeptSite& cache, const std::string& item) { return AskText(cache, item); }},
      {"a folder's list",
       [&](const std::string& item) {
         fs::create_directory(item);
         for (int i = 0; i < 400; ++i) {
           Write(item + "/" + long_name + std::to_string(i) + ".jpg", "");
         }
       },
       [](KeptSite& cache, const std::string& item) { return AskFolder(cache, item, kByName); }},
      {"thumbnail names",
       [&](const std::string& item) {
         fs::create_directory(item);
         for (int i = 0; i < 330; ++i) {
           Write(item + "/" + long_name + std::to_string(i) + ".jpg", "");
         }
       },
       [](KeptSite& cache, const std::string& item) { return AskNames(cache, item); }},
  };
  TempDir dir;
  const auto item = [&dir](size_t kind, int i) {
    return dir.Path("item" + std::to_string(kind) + "-" + std::to_string(i));
  };
  for (size_t k = 0; k < kinds.size(); ++k) {
    for (int i : {0, 1}) kinds[k].make(item(k, i));
  }
  WaitOutRacyWindow({&dir});
  for (size_t a = 0; a < kinds.size(); ++a) {
    for (size_t b = 0; b < kinds.size(); ++b) {
      SCOPED_TRACE(std::string(kinds[a].title) + ", then " + kinds[b].title);
      KeptSite cache(kBound);
      const Seen first = kinds[a].ask(cache, item(a, 0));
      EXPECT_EQ(kinds[a].ask(cache, item(a, 0)).item, first.item) << "not kept";
      EXPECT_GT(cache.bytes(), kBound / 2);
      EXPECT_LE(cache.bytes(), kBound);
      const Seen second = kinds[b].ask(cache, item(b, 1));
      EXPECT_EQ(kinds[b].ask(cache, item(b, 1)).item, second.item) << "not kept";
      EXPECT_LE(cache.bytes(), kBound);
      EXPECT_NE(kinds[a].ask(cache, item(a, 0)).item, first.item) << "still kept";
    }
  }
  for (size_t k = 0; k < kinds.size(); ++k) {
    SCOPED_TRACE(kinds[k].title);
    KeptSite small(kBound / 2);
    const Seen first = kinds[k].ask(small, item(k, 0));
    EXPECT_NE(kinds[k].ask(small, item(k, 0)).item, first.item) << "kept over the bound";
    EXPECT_EQ(small.bytes(), 0u);
    KeptSite cache(kBound);
    const Seen kept = kinds[k].ask(cache, item(k, 0));
    cache.Forget();
    EXPECT_EQ(cache.bytes(), 0u);
    EXPECT_NE(kinds[k].ask(cache, item(k, 0)).item, kept.item) << "kept after Forget";
  }
}

TEST(KeptSiteThumbnailNames, NoneForAFolderThatCannotBeBothListedAndSearched) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  struct Case {
    const char* title;
    fs::perms others;  // what everyone else may do in the folder
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"listed and searched", fs::perms::others_read | fs::perms::others_exec, "a.jpg b.jpg"},
      {"listed, not searched", fs::perms::others_read, "<none>"},
      {"searched, not listed", fs::perms::others_exec, "<none>"},
      {"neither", fs::perms::none, "<none>"},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string folder = dir.Path("thumbnails" + std::to_string(i));
    fs::create_directory(folder);
    Write(folder + "/a.jpg", "a");
    Write(folder + "/b.jpg", "b");
    // The owner loses the same rights, for a run that is not root's.
    const fs::perms others = cases[i].others;
    const fs::perms owner = fs::perms(static_cast<unsigned>(others) << 6);
    fs::permissions(folder, owner | others);
  }
  const std::string shown = AsUnprivileged([&] {
    KeptSite cache;
    std::string out;
    for (size_t i = 0; i < cases.size(); ++i) {
      out += AskNames(cache, dir.Path("thumbnails" + std::to_string(i))).shown + "\n";
    }
    return out;
  });
  std::string expected;
  for (const Case& c : cases) expected += c.shown + "\n";
  EXPECT_EQ(shown, expected);
}

// A link whose target lies in a folder that may not be searched fails a
// lookup by name with EACCES, which a process keeping nothing writes to the
// log: no list of names may stand for a folder that holds one.
TEST(KeptSiteThumbnailNames, NoneForAFolderHoldingALinkThatMayNotBeFollowed) {
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::all & ~fs::perms::group_write & ~fs::perms::others_write);
  const std::string folder = dir.Path("thumbnails");
  fs::create_directory(folder);
  fs::create_directory(dir.Path("closed"));
  Write(folder + "/a.jpg", "a");
  Write(dir.Path("closed/b.jpg"), "b");
  fs::create_symlink(dir.Path("closed/b.jpg"), folder + "/b.jpg");
  // Nobody may search it, the owner included, for a run that is not root's.
  fs::permissions(dir.Path("closed"), fs::perms::none);
  const std::string shown = AsUnprivileged([&] {
    KeptSite cache;
    return AskNames(cache, folder).shown;
  });
  EXPECT_EQ(shown, "<none>");
}

// --- a read that fails for a moment ------------------------------------------

// In `dir`: a text ("settings"), a picture folder ("pictures") and a
// thumbnails folder ("thumbnails"), their links leading into folders of
// their own beside them.
void MakeOneItemOfEachKind(const TempDir& dir) {
  Write(dir.Path("settings"), "ImagesPage=2\n");
  fs::create_directory(dir.Path("beside"));
  fs::create_directory(dir.Path("beside-thumbnails"));
  MakePictureFolder(dir.Path("pictures"), dir.Path("beside"));
  MakeThumbnailFolder(dir.Path("thumbnails"), dir.Path("beside-thumbnails"));
}

// While the process has no descriptor left, nothing can be opened: a text
// cannot be read, and a folder lists as empty. That is what a page shows
// then; once descriptors are free again, the next ask must read anew.
TEST(KeptSiteTest, NothingReadWhileNoDescriptorIsLeftIsKept) {
  TempDir dir;
  MakeOneItemOfEachKind(dir);
  struct Case {
    const char* title;
    std::function<Seen(KeptSite&)> ask;
    std::string shown_without_descriptors;
    std::string shown;
  };
  const std::vector<Case> cases = {
      {"a text", [&](KeptSite& c) { return AskText(c, dir.Path("settings")); }, "<fails>",
       "ImagesPage=2\n"},
      {"a folder's list",
       [&](KeptSite& c) { return AskFolder(c, dir.Path("pictures"), kByName); }, " | ",
       "a.jpg b.jpg c.gif link.jpg | "},
      {"a folder's list, newest first",
       [&](KeptSite& c) { return AskFolder(c, dir.Path("pictures"), kNewestWithAlbums); },
       " | ", "link.jpg a.jpg c.gif b.jpg | trap trip"},
      {"thumbnail names", [&](KeptSite& c) { return AskNames(c, dir.Path("thumbnails")); },
       "<none>", "a.jpg b.jpg link.jpg notes.txt"},
  };
  WaitOutRacyWindow({&dir});
  {
    // UBSan's check of an object's dynamic type opens a pipe the first
    // time it meets a type, and without a descriptor it reports the object
    // as broken: every case is asked once, of another cache, beforehand.
    KeptSite warm;
    for (const Case& c : cases) c.ask(warm);
  }
  KeptSite cache;
  std::vector<Seen> without;
  ASSERT_TRUE(testing::WithNoDescriptorLeft([&] {
    for (const Case& c : cases) without.push_back(c.ask(cache));
  }));
  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.title);
    EXPECT_EQ(without[i].shown, c.shown_without_descriptors);
    const Seen again = c.ask(cache);
    EXPECT_EQ(again.shown, c.shown);
    // Old enough to be kept now.
    EXPECT_EQ(c.ask(cache).item, again.item);
  }
}

// A list kept before is not let go for a read that failed: the failure
// says nothing of what the folder holds. The page of the failed read shows
// what it read and is marked so that nothing keeps it; once the folder can
// be opened again the kept list, checked anew, is given.
TEST(KeptSiteTest, AListKeptBeforeOutlivesAReadThatFails) {
  TempDir dir;
  MakeOneItemOfEachKind(dir);
  const std::string pictures = dir.Path("pictures");
  WaitOutRacyWindow({&dir});
  for (const ListRules& rules : {kByName, kNewestWithAlbums}) {
    SCOPED_TRACE(ListOrderName(rules.order));
    {
      KeptSite warm;  // UBSan's first look at each type, as above
      AskFolder(warm, pictures, rules);
    }
    KeptSite cache;
    const Seen kept = AskFolder(cache, pictures, rules);
    ASSERT_EQ(AskFolder(cache, pictures, rules).item, kept.item) << "not kept";
    ReadRecord record;
    Seen failed;
    ASSERT_TRUE(testing::WithNoDescriptorLeft([&] { failed = AskFolder(cache, pictures, rules, &record); }));
    EXPECT_EQ(failed.shown, " | ");
    EXPECT_TRUE(record.read_failed());
    EXPECT_FALSE(record.keepable());
    EXPECT_EQ(AskFolder(cache, pictures, rules).item, kept.item);
  }
}

// --- what a kept page holds -------------------------------------------------

// A record names the kept item it was given and does not hold it: a worker
// keeps the record of every page it keeps, and a list the site has let go
// would otherwise live on in each of them, a large folder's once per page.
TEST(KeptSiteTest, ARecordDoesNotHoldTheItemItWasGiven) {
  TempDir dir;
  MakeOneItemOfEachKind(dir);
  struct Case {
    const char* title;
    std::function<Seen(KeptSite&, ReadRecord*)> ask;
    std::function<void()> change;
  };
  const std::vector<Case> cases = {
      {"a text", [&](KeptSite& c, ReadRecord* r) { return AskText(c, dir.Path("settings"), r); },
       [&] { Write(dir.Path("settings"), "ImagesPage=3\n"); }},
      {"a folder's list",
       [&](KeptSite& c, ReadRecord* r) {
         return AskFolder(c, dir.Path("pictures"), kByName, r);
       },
       [&] { Write(dir.Path("pictures/d.jpg"), "d"); }},
      {"a folder's list, newest first",
       [&](KeptSite& c, ReadRecord* r) {
         return AskFolder(c, dir.Path("pictures"), kNewestWithAlbums, r);
       },
       [&] { Write(dir.Path("pictures/e.jpg"), "e"); }},
      {"thumbnail names",
       [&](KeptSite& c, ReadRecord* r) { return AskNames(c, dir.Path("thumbnails"), r); },
       [&] { Write(dir.Path("thumbnails/c.jpg"), "c"); }},
  };
  WaitOutRacyWindow({&dir});
  KeptSite cache;
  std::vector<std::weak_ptr<const void>> given;
  std::vector<ReadRecord::Item> uses;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ReadRecord record;
    given.push_back(c.ask(cache, &record).item);
    ASSERT_EQ(record.items().size(), 1u);
    uses.push_back(record.items()[0]);
    ASSERT_FALSE(given.back().expired()) << "not kept";
    EXPECT_TRUE(cache.Holds(uses.back(), StateOf(uses.back().path)));
  }
  for (const Case& c : cases) c.change();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].title);
    // Read again, and young: the site lets the item it kept go.
    EXPECT_NE(cases[i].ask(cache, nullptr).item, given[i].lock());
    EXPECT_FALSE(cache.Holds(uses[i], StateOf(uses[i].path)));
    EXPECT_TRUE(given[i].expired()) << "held by the record alone";
  }
}

// --- what a page records of a path that does not exist ----------------------

// The nearest that exists and its entry on the way, no more: a path of
// thousands of missing segments must not cost thousands of paths as long
// as itself. An entry that stands on the way without existing (a link to
// nowhere) is recorded: it comes to lead somewhere without its folder
// changing.
TEST(ReadRecord, AMissingPathIsRecordedWithTheNearestThatExistsAndItsEntryOnTheWay) {
  TempDir dir;
  fs::create_directories(dir.Path("pics/album"));
  Write(dir.Path("pics/file.jpg"), "f");
  fs::create_symlink(dir.Path("nowhere"), dir.Path("pics/link"));
  std::string deep;
  for (int i = 0; i < 3000; ++i) deep += "/d";
  struct Case {
    const char* title;
    std::string root;  // in dir
    std::string path;  // after the root
    // What is recorded, after the root, each with whether it exists.
    std::vector<std::pair<std::string, bool>> recorded;
  };
  const std::vector<Case> cases = {
      {"a file that exists", "pics", "/file.jpg", {{"/file.jpg", true}}},
      {"a folder that exists", "pics", "/album", {{"/album", true}}},
      {"a missing file", "pics", "/x.jpg", {{"/x.jpg", false}, {"", true}}},
      {"a missing file in an album", "pics", "/album/x.jpg",
       {{"/album/x.jpg", false}, {"/album", true}}},
      {"missing folders on the way", "pics", "/album/a/b/c/x.jpg",
       {{"/album/a/b/c/x.jpg", false}, {"/album/a", false}, {"/album", true}}},
      {"below a file", "pics", "/file.jpg/a/x.jpg",
       {{"/file.jpg/a/x.jpg", false}, {"/file.jpg/a", false}, {"/file.jpg", true}}},
      {"through a link to nowhere", "pics", "/link/a/x.jpg",
       {{"/link/a/x.jpg", false}, {"/link", false}, {"", true}}},
      {"thousands of missing folders", "pics", deep + "/x.jpg",
       {{deep + "/x.jpg", false}, {"/d", false}, {"", true}}},
      {"no folder at the root", "none", "/a/b/x.jpg",
       {{"/a/b/x.jpg", false}, {"/a", false}, {"", false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    const std::string root = dir.Path(c.root);
    ReadRecord record;
    record.Enable();
    record.NoteWithParents(root, root + c.path);
    std::vector<std::pair<std::string, bool>> recorded;
    for (const ReadRecord::Item& item : record.items()) {
      recorded.emplace_back(item.path.substr(root.size()), item.state.exists);
      EXPECT_EQ(item.state, StateOf(item.path)) << item.path.substr(root.size());
    }
    EXPECT_EQ(recorded, c.recorded);
  }
}

// --- the links on a path's way ----------------------------------------------

// Every link met on the way to a recorded path, the path's own segments
// and those of each link's text, by the link's own state: a link switched
// to another target changes what the page reads while everything read
// through it may be older. Each once a page, however many paths share it.
TEST(ReadRecord, TheLinksOnEachPathsWayAreRecordedByTheirOwnState) {
  TempDir dir;
  ASSERT_EQ(fs::canonical(dir.path()).string(), dir.path()) << "the fixture lies behind a link";
  fs::create_directories(dir.Path("real/pics"));
  Write(dir.Path("real/pics/a.jpg"), "a");
  fs::create_directory(dir.Path("sub"));
  fs::create_symlink("real", dir.Path("current"));
  fs::create_symlink(dir.Path("real"), dir.Path("absolute"));
  fs::create_symlink("current", dir.Path("chain"));
  fs::create_symlink("../current", dir.Path("sub/back"));
  fs::create_symlink("a.jpg", dir.Path("real/pics/link.jpg"));
  fs::create_symlink("nowhere", dir.Path("dangling"));
  fs::create_symlink("loop2", dir.Path("loop1"));
  fs::create_symlink("loop1", dir.Path("loop2"));
  struct Case {
    const char* title;
    std::string path;                // noted, in dir
    std::vector<std::string> links;  // recorded, in dir
  };
  const std::vector<Case> cases = {
      {"no link", "real/pics/a.jpg", {}},
      {"a link on the way", "current/pics/a.jpg", {"current"}},
      {"an absolute link", "absolute/pics", {"absolute"}},
      {"a link to a link", "chain/pics", {"chain", "current"}},
      {"a link that climbs", "sub/back/pics/a.jpg", {"sub/back", "current"}},
      {"the path itself", "real/pics/link.jpg", {"real/pics/link.jpg"}},
      {"a missing path behind a link", "current/pics/x/y.jpg", {"current"}},
      {"a link to nowhere, and nothing beyond", "dangling/x/y.jpg", {"dangling"}},
      {"a loop, each link once", "loop1/x.jpg", {"loop1", "loop2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    ReadRecord record;
    record.Enable();
    record.Note(dir.Path(c.path));
    std::vector<std::string> links;
    for (const ReadRecord::Link& link : record.links()) {
      links.push_back(link.path.substr(dir.path().size() + 1));
      EXPECT_EQ(link.state, LinkStateOf(link.path)) << link.path;
      EXPECT_TRUE(link.state.link);
    }
    EXPECT_EQ(links, c.links);
  }

  // Paths that share a link, read every way a page reads: the link once.
  ReadRecord record;
  record.Enable();
  record.Note(dir.Path("current/pics"));
  record.Add({dir.Path("current/pics/a.jpg"), StateOf(dir.Path("current/pics/a.jpg"))});
  record.NoteWithParents(dir.Path("current/pics"), dir.Path("current/pics/x/y.jpg"));
  ASSERT_EQ(record.links().size(), 1u);
  // Its times count: a link made after everything it leads to was last
  // changed is the newest the page read.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // a later clock tick
  fs::create_symlink("real", dir.Path("later"));
  ReadRecord dated;
  dated.Enable();
  dated.Note(dir.Path("later/pics/a.jpg"));
  const FileState link = LinkStateOf(dir.Path("later"));
  ASSERT_GT(link.changed_ns, StateOf(dir.Path("real/pics/a.jpg")).changed_ns);
  EXPECT_EQ(dated.NewestNs(), link.changed_ns);

  // A watched path decides a log line, not the page; a record not enabled
  // looks at nothing.
  ReadRecord watched;
  watched.Enable();
  watched.Watch(dir.Path("current/pics"));
  EXPECT_TRUE(watched.links().empty());
  ReadRecord off;
  off.Note(dir.Path("current/pics"));
  EXPECT_TRUE(off.links().empty());
}

}  // namespace
}  // namespace gallery
