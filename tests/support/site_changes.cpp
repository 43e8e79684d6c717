#include "tests/support/site_changes.h"

#include <time.h>

#include <filesystem>
#include <set>

#include "tests/support/file_times.h"
#include "tests/support/site.h"

namespace gallery::testing {

namespace fs = std::filesystem;

// A list template of figures, whose srcset offers the 2x thumbnails, and
// both thumbnails of a.jpg and b.gif kept: pictures at 1000 s, thumbnails
// at 3000 s, 2x thumbnails at 2000 s.
void KeepMadeThumbnails(const SiteToChange& s) {
  s.dir.Write("listtemplate.html", "<body><#thumbnails></body>");
  for (const std::string name : {"a.jpg", "b.gif"}) {
    s.dir.Write("pics/thumbnails/" + name, "thumbnail");
    s.dir.Write("pics/thumbnails/2x/" + name, "2x thumbnail");
    SetFileTime(s.dir.Path("pics/" + name), 1000);
    SetFileTime(s.dir.Path("pics/thumbnails/" + name), 3000);
    SetFileTime(s.dir.Path("pics/thumbnails/2x/" + name), 2000);
  }
}

const std::vector<SiteChange>& SiteChanges() {
  using S = const SiteToChange&;
  static const std::vector<SiteChange> changes = {
      // --- the list page and its folder ---------------------------------------
      {"a picture added before the others", "/list", "", "", nullptr,
       [](S s) { s.dir.Write("pics/0.jpg", "new"); }},
      {"a picture added after the others", "/list", "", "", nullptr,
       [](S s) { s.dir.Write("pics/d.jpg", "new"); }},
      {"a picture removed", "/list", "", "", nullptr,
       [](S s) { fs::remove(s.dir.Path("pics/b.gif")); }},
      {"a picture renamed", "/page", "p=2", "", nullptr,
       [](S s) { fs::rename(s.dir.Path("pics/c.JPG"), s.dir.Path("pics/0.JPG")); }},
      {"a thumbnail added", "/list", "", "", nullptr,
       [](S s) { s.dir.Write("pics/thumbnails/b.gif", "thumbnail"); }},
      {"a thumbnails folder made", "/list", "", "",
       [](S s) { fs::remove_all(s.dir.Path("pics/thumbnails")); },
       [](S s) { s.dir.Write("pics/thumbnails/a.jpg", "thumbnail"); }},
      // Newest first, a.jpg (3000 s) before b.gif (2000 s) before c.JPG
      // (1000 s); a.jpg then dated back to 500 s goes last. Its
      // modification time went back, but the list changed: its change time
      // tells.
      {"a picture dated back in a time order", "/list", "", "Order=newest\n",
       [](S s) {
         SetFileTime(s.dir.Path("pics/a.jpg"), 3000);
         SetFileTime(s.dir.Path("pics/b.gif"), 2000);
         SetFileTime(s.dir.Path("pics/c.JPG"), 1000);
       },
       [](S s) { SetFileTime(s.dir.Path("pics/a.jpg"), 500); }},
      // The order stays; the page's Last-Modified counts every entry's
      // change time, young now.
      {"a picture's permissions changed in a time order, with validators", "/list", "",
       "CacheSeconds=60\nOrder=newest\n",
       [](S s) {
         SetFileTime(s.dir.Path("pics/a.jpg"), 3000);
         SetFileTime(s.dir.Path("pics/b.gif"), 2000);
         SetFileTime(s.dir.Path("pics/c.JPG"), 1000);
       },
       [](S s) { fs::permissions(s.dir.Path("pics/b.gif"), fs::perms::owner_read); }},
      // By date taken a.jpg, b.gif, c.JPG by their file times (3000, 2000,
      // 1000 s: the index has no entry); the index rewritten to date c.JPG,
      // its size and time unchanged, at 4000 s puts it first. No picture
      // and no folder the list reads changed: only the index tells.
      {"the index of dates taken rewritten in Order=taken", "/list", "", "Order=taken\n",
       [](S s) {
         SetFileTime(s.dir.Path("pics/a.jpg"), 3000);
         SetFileTime(s.dir.Path("pics/b.gif"), 2000);
         SetFileTime(s.dir.Path("pics/c.JPG"), 1000);
         s.dir.Write("pics/thumbnails/.taken", "taken 1\n");
       },
       [](S s) {
         s.dir.Write("pics/thumbnails/.taken", "taken 1\n7 1000000000000 4000 c.JPG\n");
       }},

      // --- the templates, the settings and the program ---------------------
      {"the template rewritten", "/list", "", "", nullptr,
       [](S s) { s.dir.Write("listtemplate.html", "<main><#filelist></main>"); }},
      // An older copy put back: same size, same modification time; only the
      // change time tells.
      {"the template rewritten with its times kept", "/list", "", "", nullptr,
       [](S s) {
         RewriteKeepingTimes(s.dir.Path("listtemplate.html"), "<BODY><#filelist></BODY>");
       }},
      {"the settings changed", "/list", "", "", nullptr,
       [](S s) { WriteSettings(s.dir, 1, 1, Site(), s.first_lines); }},
      {"the settings rewritten to the same page", "/list", "", "", nullptr,
       [](S s) { WriteSettings(s.dir, 2, 2, Site(), s.first_lines + "Note=1\n"); }},
      {"the program touched", "/a.jpg", "p=1", "", nullptr,
       [](S s) {
         fs::last_write_time(s.dir.Path("gallery.cgi"), fs::file_time_type::clock::now());
       }},

      // --- a picture page -----------------------------------------------------
      {"the caption rewritten", "/a.jpg", "p=1", "", nullptr,
       [](S s) { s.dir.Write("pics/a.html", "new"); }},
      {"the caption rewritten with its times kept", "/a.jpg", "p=1", "", nullptr,
       [](S s) { RewriteKeepingTimes(s.dir.Path("pics/a.html"), "CAP"); }},
      {"a caption added", "/b.gif", "p=1", "", nullptr,
       [](S s) { s.dir.Write("pics/b.html", "b"); }},
      {"the picture rewritten", "/a.jpg", "p=1", "", nullptr,
       [](S s) { s.dir.Write("pics/a.jpg", "PICTURE"); }},
      {"the picture removed", "/a.jpg", "p=1", "", nullptr,
       [](S s) { fs::remove(s.dir.Path("pics/a.jpg")); }},
      {"the picture dated an hour ahead", "/a.jpg", "p=1", "", nullptr,
       [](S s) { SetFileTime(s.dir.Path("pics/a.jpg"), ::time(nullptr) + 3600); }},
      {"a neighbour added", "/b.gif", "p=1", "", nullptr,
       [](S s) { s.dir.Write("pics/bb.jpg", "x"); }},
      {"a missing picture made in a folder that is there", "/sub/x.jpg", "p=1", "",
       [](S s) { s.dir.MakeDir("pics/sub"); },
       [](S s) { s.dir.Write("pics/sub/x.jpg", "picture"); }},
      {"a missing picture made, and its folder", "/sub/x.jpg", "p=1", "", nullptr,
       [](S s) { s.dir.Write("pics/sub/x.jpg", "picture"); }},
      {"a folder made on the way to a missing picture", "/sub/deeper/x.jpg", "p=1", "",
       [](S s) { s.dir.MakeDir("pics/sub"); },
       [](S s) { s.dir.MakeDir("pics/sub/deeper"); }},
      // The log says why no picture can be shown, though the page named
      // none that the folder could hold.
      {"the picture folder removed under a picture page of no name", "", "", "", nullptr,
       [](S s) { fs::remove_all(s.dir.Path("pics")); }},

      // --- albums and links -----------------------------------------------------
      {"a picture added to an album shown beside the pictures", "/list", "", "Albums=1\n",
       [](S s) {
         s.dir.Write("listtemplate.html", "<body><#albums>|<#filelist></body>");
         s.dir.Write("pics/2024/b.jpg", "picture");
       },
       [](S s) { s.dir.Write("pics/2024/0.jpg", "picture"); }},
      // The covers of pics/2024 and pics/2025: 2024's is b.jpg, then a.jpg.
      {"a picture added to one of two albums", "/list", "", "Albums=1\n",
       [](S s) {
         s.dir.Write("listtemplate.html", "<body><#albums></body>");
         s.dir.Write("pics/2024/b.jpg", "picture");
         s.dir.Write("pics/2025/c.jpg", "picture");
       },
       [](S s) { s.dir.Write("pics/2024/a.jpg", "picture"); }},
      {"a linked picture's target becomes a folder", "/list", "", "Albums=1\n",
       [](S s) {
         s.dir.Write("elsewhere/target.jpg", "picture");
         fs::create_symlink("../elsewhere/target.jpg", s.dir.Path("pics/0link.jpg"));
       },
       [](S s) {
         fs::remove(s.dir.Path("elsewhere/target.jpg"));
         s.dir.MakeDir("elsewhere/target.jpg");
       }},
      // Still no picture, but the validators count the folder the link now
      // leads to.
      {"a link to nowhere on a missing picture's way comes to lead to a folder, with "
       "validators",
       "/link/sub/x.jpg", "p=1", "CacheSeconds=60\n",
       [](S s) {
         s.dir.MakeDir("elsewhere");
         fs::create_symlink("../elsewhere/folder", s.dir.Path("pics/link"));
       },
       [](S s) { s.dir.MakeDir("elsewhere/folder"); }},

      // --- made thumbnails (Thumbnails=make) -----------------------------------
      // The figures of a.jpg and b.gif (page 1 of 2), each with its
      // thumbnail and 2x thumbnail kept. a.jpg rewritten in place, newer
      // than its 2x thumbnail but not its thumbnail: no folder changed, but
      // its srcset now offers the 2x thumbnail's action.
      {"with Thumbnails=make, a picture rewritten in place after its 2x thumbnail",
       "/list", "", "Thumbnails=make\n", KeepMadeThumbnails,
       [](S s) { SetFileTime(s.dir.Path("pics/a.jpg"), 2500); }},
      {"with Thumbnails=make, a 2x thumbnail removed", "/list", "", "Thumbnails=make\n",
       KeepMadeThumbnails, [](S s) { fs::remove(s.dir.Path("pics/thumbnails/2x/a.jpg")); }},

      // --- no source of the page ----------------------------------------------
      {"files that are no source of the page", "/list", "", "", nullptr,
       [](S s) {
         s.dir.Write("notes.txt", "notes");
         s.dir.Write("pics/a.html", "another caption");
         s.dir.Write("picturetemplate.html", "<#picture>");
       }},
  };
  return changes;
}

std::string UnansweredChanges(const std::vector<std::string>& names) {
  std::set<std::string> left(names.begin(), names.end());
  std::string out;
  for (const SiteChange& change : SiteChanges()) {
    if (left.erase(change.name) == 0) out += std::string("no expectation: ") + change.name + "\n";
  }
  for (const std::string& name : left) out += "no such change: " + name + "\n";
  return out;
}

SitePerChange::SitePerChange(std::string_view suite_lines, const Write& write)
    : suite_lines_(suite_lines), write_(write) {}

CgiFixture& SitePerChange::MakeNext() {
  const size_t i = made_++;
  CgiFixture& fixture = sites_.Add();
  const SiteToChange site = ToChange(i);
  write_(site.dir, site.first_lines);
  if (SiteChanges()[i].prepare) SiteChanges()[i].prepare(site);
  return fixture;
}

void SitePerChange::MakeAll() {
  while (made_ < SiteChanges().size()) MakeNext();
}

void SitePerChange::ApplyAll() {
  for (size_t i = 0; i < SiteChanges().size(); ++i) SiteChanges()[i].apply(ToChange(i));
}

SiteToChange SitePerChange::ToChange(size_t i) {
  return {sites_[i].dir(), suite_lines_ + SiteChanges()[i].settings};
}

}  // namespace gallery::testing
