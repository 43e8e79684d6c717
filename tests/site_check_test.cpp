// `gallery.cgi --check` as a site owner runs it from a shell: for each
// broken setting, folder and template, the exact lines the check prints and
// its exit status. And the same argument on a request, as Apache passes
// the query string "--check", answered as any request.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "gallery/banner.h"
#include "tests/support/cgi_fixture.h"
#include "tests/support/expected_pages.h"

namespace gallery::testing {
namespace {

namespace fs = std::filesystem;

// The findings that are not "ok:" (nor the address to try, which the
// tables that compare whole reports show), and the last line.
std::vector<std::string> NotOk(const std::string& report) {
  // Keeps the order of the report, so the tests that use it also pin the order of the findings.
  // The closing verdict has neither prefix and stays in the result.
  std::vector<std::string> lines;
  for (std::string& line : LinesOf(report)) {
    if (!line.starts_with("ok: ") && !line.starts_with("try: ")) {
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

// The line that names the address at which the picture `name` (its path
// from the picture folder `folder`) must open.
std::string TryLine(const std::string& folder, const std::string& address,
                    const std::string& name) {
  // The address and the name are separate because they can differ: the address is percent-encoded
  // while the name is shown as it is on disk. The fixed "/pictures/" matches the PicURLPath of the
  // healthy site.
  return "try: open http://YOUR-SITE/pictures/" + address +
         " (your site's address for YOUR-SITE): it must show " + folder + "/" + name +
         ", else the web server does not serve the picture folder at PicURLPath and the pages "
         "show no pictures";
}

// Each test starts from the healthy site SetUp writes, changes one thing and runs the program with
// --check. Tests that loop over a table call ResetSite before each case, so no case sees what an
// earlier one did to the files or their permissions.
class SiteCheckTest : public CgiTest {
 protected:
  // A healthy site: two pictures, one thumbnail, and a folder in the
  // thumbnails folder that is no thumbnail.
  void SetUp() override {
    // The settings name the picture folder by its full path, with ImagesPage 4 and PicsRow 2. The
    // expected reports below repeat these numbers, so a change here has to be carried into them.
    dir().Write("gallery.ini", Settings());
    dir().Write("listtemplate.html", "<ul><#filelist></ul>\n");
    dir().Write("picturetemplate.html", "<#picture>|<#extratext>|<#mainlist>\n");
    dir().Write("pics/a.jpg", "a");
    dir().Write("pics/b.gif", "b");
    dir().Write("pics/thumbnails/a.jpg", "small a");
    // A folder where a thumbnail of b.gif would stand: it must not count as one, which is why the
    // healthy report says "2 pictures, 1 with a thumbnail".
    dir().MakeDir("pics/thumbnails/b.gif");
  }

  std::string Path(std::string_view relative) const { return dir().Path(relative); }

  // The settings of the healthy site, with the line `line` (as SettingsText
  // writes it) replaced by `replacement`.
  std::string Settings(std::string_view line = {}, std::string_view replacement = {}) const {
    // Without arguments it gives the healthy text as it is, to which callers append further lines.
    std::string text = SettingsText(Path("pics"), 4, 2);
    if (!line.empty()) {
      // The line break is part of the search, so "PicsRow=2" cannot match the start of
      // "PicsRow=20". A line that is not in the text fails the test here, and the replace call
      // then throws because the position is out of range.
      const size_t at = text.find(std::string(line) + "\n");
      EXPECT_NE(at, std::string::npos) << line;
      // Only the line's own characters are replaced and its line break stays. An empty replacement
      // thus leaves a blank line, which the cases for a missing setting use.
      text.replace(at, line.size(), replacement);
    }
    return text;
  }

  // Everything but the program goes, and the healthy site comes back.
  void ResetSite() {
    ::chmod(Path("pics").c_str(), 0755);
    // The picture folder got its permissions back just before, since a case may have left it
    // unreadable and its entries could then not be listed for removal. The program stays because
    // each later case runs it again.
    for (const fs::directory_entry& entry : fs::directory_iterator(dir().path())) {
      if (entry.path().filename() != "gallery.cgi") fs::remove_all(entry.path());
    }
    // Called directly to write the site again; the test library itself calls it only once, before
    // the test body.
    SetUp();
  }

  // `gallery.cgi --check` from a shell: no CGI variables.
  BoundedResult Check() const { return cgi_.Run(Env{}, {}, SIZE_MAX, {"--check"}); }
};

TEST_F(SiteCheckTest, AHealthySiteGetsOneOkLinePerFindingAndStatus0) {
  // The whole report is compared, not just its findings, so this test pins the order: settings
  // file, values, picture folder, address to try, list template, picture template and last the
  // verdict.
  const BoundedResult result = Check();
  EXPECT_EQ(result.output,
            "ok: settings file " + Path("gallery.ini") + "\n"
            "ok: PicFilePath=" + Path("pics") + "\n"
            "ok: PicURLPath=/pictures\n"
            "ok: PicsRow=2\n"
            "ok: ImagesPage=4\n"
            "ok: SmallX=80\n"
            "ok: SmallY=60\n"
            "ok: MainX=640\n"
            "ok: MainY=480\n"
            "ok: picture folder " + Path("pics") + ": 2 pictures, 1 with a thumbnail\n" +
            TryLine(Path("pics"), "a.jpg", "a.jpg") + "\n"
            "ok: list template " + Path("listtemplate.html") + ": tags <#filelist>\n"
            "ok: picture template " + Path("picturetemplate.html") +
            ": tags <#picture> <#extratext> <#mainlist>\n"
            "gallery.cgi --check: both pages can be served\n");
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.errors, "");
}

// With no settings there is no picture folder to look at, so the report is just two lines: the
// finding with the system's reason, then a verdict that repeats the error a request would meet.
TEST_F(SiteCheckTest, AMissingSettingsFileServesNeitherPage) {
  fs::remove(Path("gallery.ini"));
  const BoundedResult result = Check();
  EXPECT_EQ(result.output,
            "error: settings file " + Path("gallery.ini") +
                " cannot be opened: No such file or directory\n"
                "gallery.cgi --check: neither page can be served: Cannot open file " +
                Path("gallery.ini") + "\n");
  EXPECT_EQ(result.exit_status, 1);
}

// An error gives status 1, warnings alone give 0. A picture folder that fails still lets both
// pages be served, so the verdict speaks of pictures not shown; a template that fails takes its
// page away. Two neighbouring cases pin the line limit: a template line of 4095 bytes is refused,
// one of 4094 passes.
TEST_F(SiteCheckTest, EachBrokenSettingFolderAndTemplateHasItsLine) {
  const std::string pics = Path("pics");
  const std::string list = Path("listtemplate.html");
  const std::string picture = Path("picturetemplate.html");
  // Both verdict openings are left unfinished for the cases to complete. This one takes a count
  // such as "2 warnings", the next one a count and a closing bracket, such as "1 error, 1
  // warning)".
  const std::string served = "gallery.cgi --check: both pages can be served, with ";
  const std::string hidden =
      "gallery.cgi --check: both pages can be served, but not every picture is shown (";
  // The change runs after the site has been rebuilt. Two cases turn on folder permissions: 0311
  // keeps the right to search but not to read, so names cannot be listed, while 0644 does the
  // reverse, so the two pictures are counted but nothing inside can be opened and no thumbnail is
  // found.
  struct Case {
    const char* name;
    std::function<void()> breaks;
    std::vector<std::string> not_ok;  // every line but the "ok:" ones
    int status;
  } cases[] = {
      {"mistyped folder",
       [&] { dir().Write("gallery.ini", Settings("PicFilePath=" + pics, "PicFilePath=" +
                                                                           Path("pictures"))); },
       {"error: picture folder " + Path("pictures") +
            ": No such file or directory: no pictures are shown",
        hidden + "1 error)"},
       1},
      {"folder that cannot be listed",
       [&] { ::chmod(pics.c_str(), 0311); },
       {"error: picture folder " + pics +
            " cannot be listed by this user: Permission denied: the list page shows "
            "\"No images found\"",
        hidden + "1 error)"},
       1},
      {"folder that cannot be searched",
       [&] { ::chmod(pics.c_str(), 0644); },
       {"error: picture folder " + pics +
            " cannot be searched by this user: Permission denied: every picture page "
            "shows \"Invalid Picture Name\"",
        "warning: picture folder " + pics +
            ": 2 pictures, 0 with thumbnails, as far as this user can tell",
        hidden + "1 error, 1 warning)"},
       1},
      {"folder that is a file",
       [&] {
         // The folder has to go first, as a file cannot be written under the name of an existing
         // folder.
         fs::remove_all(pics);
         dir().Write("pics", "not a folder");
       },
       {"error: picture folder " + pics + " is not a folder: no pictures are shown",
        hidden + "1 error)"},
       1},
      {"folder without pictures",
       [&] {
         // The thumbnails folder stays behind and must not count as a picture. An empty picture
         // folder is only a warning, since both pages still work.
         fs::remove(Path("pics/a.jpg"));
         fs::remove(Path("pics/b.gif"));
       },
       {"warning: picture folder " + pics +
            " holds no pictures (.jpg or .gif files): the list page shows \"No images "
            "found\"",
        served + "1 warning"},
       0},
      {"blanks around = of a number",
       [&] { dir().Write("gallery.ini", Settings("PicsRow=2", "PicsRow = 4")); },
       {"warning: PicsRow=1, the default (the line \"PicsRow = 4\" is not read: a blank "
        "stands before or after \"=\")",
        served + "1 warning"},
       0},
      {"blank before = of the folder",
       [&] { dir().Write("gallery.ini", Settings("PicFilePath=" + pics, "picfilepath =" + pics)); },
       {"error: PicFilePath is empty (the line \"picfilepath =" + pics +
            "\" is not read: a blank stands before or after \"=\"): no pictures are shown",
        hidden + "1 error)"},
       1},
      {"blank after = of the folder",
       [&] { dir().Write("gallery.ini", Settings("PicFilePath=" + pics, "PicFilePath= " + pics)); },
       {"warning: PicFilePath=\" " + pics +
            "\" starts with a blank, which counts as part of the folder's name",
        "error: picture folder  " + pics +
            ": No such file or directory: no pictures are shown",
        hidden + "1 error, 1 warning)"},
       1},
      {"byte-order mark",
       [&] { dir().Write("gallery.ini", "\xEF\xBB\xBF" + Settings()); },
       {"error: PicFilePath is empty (the first line starts with a byte-order mark, "
        "bytes EF BB BF, which hides \"PicFilePath=" + pics + "\"): no pictures are shown",
        hidden + "1 error)"},
       1},
      {"trailing blank after PicURLPath",
       [&] { dir().Write("gallery.ini", Settings("PicURLPath=/pictures", "PicURLPath=/pictures ")); },
       {"warning: PicURLPath=\"/pictures \" ends with a blank, which goes into every "
        "picture address",
        served + "1 warning"},
       0},
      {"PicURLPath without a leading / and with a trailing /",
       [&] { dir().Write("gallery.ini", Settings("PicURLPath=/pictures", "PicURLPath=pictures/")); },
       {"warning: PicURLPath=\"pictures/\" does not start with \"/\": picture addresses "
        "run into the host name",
        "warning: PicURLPath=\"pictures/\" ends with \"/\": picture addresses carry \"//\"",
        served + "2 warnings"},
       0},
      {"missing PicURLPath",
       [&] { dir().Write("gallery.ini", Settings("PicURLPath=/pictures", "")); },
       {"warning: PicURLPath is empty (no line sets it): picture addresses start at the "
        "web site's root",
        served + "1 warning"},
       0},
      {"empty PicFilePath",
       [&] { dir().Write("gallery.ini", Settings("PicFilePath=" + pics, "PicFilePath=")); },
       {"error: PicFilePath is empty (its line gives no value): no pictures are shown",
        hidden + "1 error)"},
       1},
      {"comment after a number",
       [&] { dir().Write("gallery.ini", Settings("PicsRow=2", "PicsRow=4 ; four")); },
       {"warning: PicsRow=1, the default (\"4 ; four\" is not a number)", served + "1 warning"},
       0},
      {"missing ImagesPage with pictures",
       [&] { dir().Write("gallery.ini", Settings("ImagesPage=4", "")); },
       {"warning: ImagesPage=0, the default (no line sets it)",
        "error: the list page fails with \"Division by zero\": ImagesPage is missing, 0 or "
        "no number in the settings file",
        "gallery.cgi --check: the list page cannot be served: Division by zero"},
       1},
      {"missing ImagesPage without pictures",
       [&] {
         // The page count divides by ImagesPage, but with no pictures the division is not reached.
         // The same missing line that is an error in the case before therefore leaves just
         // warnings and status 0.
         dir().Write("gallery.ini", Settings("ImagesPage=4", ""));
         fs::remove(Path("pics/a.jpg"));
         fs::remove(Path("pics/b.gif"));
       },
       {"warning: ImagesPage=0, the default (no line sets it)",
        "warning: picture folder " + pics +
            " holds no pictures (.jpg or .gif files): the list page shows \"No images "
            "found\"",
        served + "2 warnings"},
       0},
      {"missing ImagesPage, list template without the table",
       [&] {
         // Without the list tag no table is built, so ImagesPage=0 does no harm even though the
         // folder holds two pictures.
         dir().Write("gallery.ini", Settings("ImagesPage=4", ""));
         dir().Write("listtemplate.html", "no table");
       },
       {"warning: ImagesPage=0, the default (no line sets it)", served + "1 warning"},
       0},
      {"template line of 4095 bytes",
       [&] { dir().Write("listtemplate.html", "<p>\n" + std::string(4095, 'x') + "\n<#filelist>"); },
       {"error: list template " + list +
            ": Line too long on line 2 (no line may reach 4095 bytes)",
        "gallery.cgi --check: the list page cannot be served: Line too long on line 2"},
       1},
      {"template line of 4094 bytes",
       [&] { dir().Write("listtemplate.html", std::string(4094, 'x') + "\n<#filelist>"); },
       {"gallery.cgi --check: both pages can be served"},
       0},
      {"unknown tags",
       [&] { dir().Write("picturetemplate.html", "<#picture>|<#caption>|<#PICTURE>|<#filelist>"); },
       {"warning: picture template " + picture +
            ": <#caption> is not a picture template tag and vanishes from the page",
        "warning: picture template " + picture +
            ": <#filelist> is not a picture template tag and vanishes from the page",
        served + "2 warnings"},
       0},
      {"links pointing outside",
       [&] {
         // Four links, two of them reported. The targets in the messages are resolved paths, hence
         // the canonical form of the folder there: the temporary folder may itself be reached
         // through a link.
         dir().Write("outside.jpg", "outside");
         fs::create_symlink(Path("outside.jpg"), Path("pics/c.jpg"));
         fs::create_symlink(Path("pics/a.jpg"), Path("pics/d.jpg"));  // stays inside
         // A relative target counts from the folder that holds the link: two steps up from
         // pics/thumbnails is the site's own folder, where outside.jpg lies.
         fs::create_symlink("../../outside.jpg", Path("pics/thumbnails/b.jpg"));
         // A link without a target publishes nothing, so no line is expected for it.
         fs::create_symlink(Path("nothing.jpg"), Path("pics/e.jpg"));  // leads nowhere
       },
       {"warning: picture folder " + pics + ": the link c.jpg leads outside it, to " +
            fs::canonical(dir().path()).string() + "/outside.jpg, which is published with it",
        "warning: picture folder " + pics + ": the link thumbnails/b.jpg leads outside it, to " +
            fs::canonical(dir().path()).string() + "/outside.jpg, which is published with it",
        served + "2 warnings"},
       0},
      {"missing template",
       [&] { fs::remove(list); },
       {"error: list template " + list + " cannot be opened: No such file or directory",
        "gallery.cgi --check: the list page cannot be served: Cannot open file " + list},
       1},
      {"unreadable template",
       [&] { ::chmod(picture.c_str(), 0); },
       {"error: picture template " + picture + " cannot be opened: Permission denied",
        "gallery.cgi --check: the picture page cannot be served: Cannot open file " + picture},
       1},
      {"both templates missing",
       [&] {
         // With both pages lost the verdict changes its form: it says that neither can be served
         // and gives the reason for each, the list page first.
         fs::remove(list);
         fs::remove(picture);
       },
       {"error: list template " + list + " cannot be opened: No such file or directory",
        "error: picture template " + picture + " cannot be opened: No such file or directory",
        "gallery.cgi --check: neither page can be served: the list page: Cannot open file " +
            list + "; the picture page: Cannot open file " + picture},
       1},
  };
  // As the owner should run it, as the web server's user: root would read
  // and search every folder whatever its permissions.
  cgi_.RunWithoutRootPrivileges();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The order matters: the site is rebuilt, then broken, then checked. The rebuild also replaces
    // the settings and templates an earlier case rewrote.
    ResetSite();
    c.breaks();
    const BoundedResult result = Check();
    // Only the lines that are not fine are compared, but the whole report is shown on a failure,
    // as the missing finding may have turned up as an "ok:" line.
    EXPECT_EQ(NotOk(result.output), c.not_ok) << result.output;
    EXPECT_EQ(result.exit_status, c.status);
  }
}

// With albums on, every album the list pages reach is published with the
// picture folder, and a link in it that leads outside is found as one at
// the top is: at any depth, through links that stay inside, each folder
// once, and never through a link that leads outside.
TEST_F(SiteCheckTest, LinksLeadingOutsideAreFoundInEveryAlbum) {
  const std::string folder = "warning: picture folder " + Path("pics");
  const std::string served = "gallery.cgi --check: both pages can be served, with ";
  // Builds the warning for one link. The name is the path below the picture folder by which the
  // walk reached the link, and the target is given relative to the site folder.
  const auto leads = [&](const std::string& name, const std::string& target) {
    return folder + ": the link " + name + " leads outside it, to " +
           fs::canonical(dir().path()).string() + "/" + target + ", which is published with it";
  };
  // The target is stored as given, so it may be relative to the link's own folder; the name is
  // always taken from the site folder.
  const auto link = [&](const std::string& target, const std::string& name) {
    fs::create_symlink(target, Path(name));
  };
  struct Case {
    const char* name;
    std::string albums;  // the settings line's value
    std::function<void()> site;
    std::vector<std::string> not_ok;
  } cases[] = {
      {"a link in an album to a folder outside, which holds one more", "1",
       [&] {
         // The outside folder holds a picture and a further link leading on to another folder.
         // Only the link in the album is expected in the report: once a link leads outside,
         // nothing behind it is looked at.
         dir().Write("etc/passwd.jpg", "outside");
         link(Path("elsewhere"), "etc/further");
         dir().MakeDir("elsewhere");
         dir().MakeDir("pics/alb");
         link(Path("etc"), "pics/alb/etc-link");
       },
       {leads("alb/etc-link", "etc"), served + "1 warning"}},
      {"the same with albums off: no album is published", "0",
       [&] {
         // The same link, but with albums off sub-folders are not part of the site, so the report
         // must stay without a warning.
         dir().MakeDir("etc");
         dir().MakeDir("pics/alb");
         link(Path("etc"), "pics/alb/etc-link");
       },
       {"gallery.cgi --check: both pages can be served"}},
      {"a link in an album's thumbnails, two albums deep", "1",
       [&] {
         dir().Write("outside.jpg", "outside");
         // The walk covers the thumbnails folder of an album as well: it is no album itself, yet
         // its files are published with the rest.
         dir().MakeDir("pics/2024/alps/thumbnails");
         link(Path("outside.jpg"), "pics/2024/alps/thumbnails/x.jpg");
       },
       {leads("2024/alps/thumbnails/x.jpg", "outside.jpg"), served + "1 warning"}},
      {"a link back up is no loop, and an album through a link inside once", "1",
       [&] {
         dir().Write("outside.jpg", "outside");
         dir().MakeDir("pics/b");
         // This link points back at the picture folder itself. A walk that did not remember the
         // folders it has seen would go round for ever or report the same link again under longer
         // names.
         link(Path("pics"), "pics/a-up");
         // A second way into pics/b. The folder is looked through once, under the name met first,
         // and "a-to-b" sorts before "b", so the warning names a-to-b/x.jpg and there is none for
         // b/x.jpg.
         link("b", "pics/a-to-b");
         link(Path("outside.jpg"), "pics/b/x.jpg");
       },
       {leads("a-to-b/x.jpg", "outside.jpg"), served + "1 warning"}},
      {"albums deeper than the walk goes", "1",
       [&] {
         dir().Write("outside.jpg", "outside");
         std::string deep = "pics";
         // Makes 64 folders named d, one inside the other, which puts the link below at the
         // deepest level the walk still covers.
         for (int i = 0; i < 64; ++i) deep += "/d";
         dir().MakeDir(deep);
         link(Path("outside.jpg"), deep + "/x.jpg");  // 64 levels: found
         // One level more is enough to call for the warning that deeper albums were left out, even
         // though this folder is empty.
         dir().MakeDir(deep + "/e");                   // 65: not looked through
       },
       {leads([] {
          // Builds the same 64 steps as the folder path above, but from the picture folder on,
          // since that is how the report names a link.
          std::string name;
          for (int i = 0; i < 64; ++i) name += "d/";
          return name + "x.jpg";
        }(), "outside.jpg"),
        folder + ": albums more than 64 levels deep were not looked through",
        served + "2 warnings"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetSite();
    // Albums is not among the healthy settings, so the line can simply be appended. The list
    // template then gets the albums tag, as its absence would add a warning of its own when albums
    // are on.
    dir().Write("gallery.ini", Settings() + "Albums=" + c.albums + "\n");
    dir().Write("listtemplate.html", "<#albums><#filelist>");
    c.site();
    const BoundedResult result = Check();
    EXPECT_EQ(NotOk(result.output), c.not_ok) << result.output;
    // Links leading outside are warnings, however many there are, so the status is 0 in all these
    // cases.
    EXPECT_EQ(result.exit_status, 0);
  }
}

// With albums on, the check walks every album the list pages reach, as
// the web server's user: each folder it cannot list or search, each
// picture and thumbnail it cannot read, is a line, and the check fails
// whenever a picture is not shown; a thumbnails folder it cannot search,
// which leaves the pictures themselves shown, is a warning. The address to
// try is a picture this user can read. ImagesPage written with blanks is
// not read, and the sample list template then shows no picture.
TEST_F(SiteCheckTest, EveryAlbumIsWalkedAndEachPictureNotShownFailsTheCheck) {
  const std::string pics = Path("pics");
  const std::string folder = "picture folder " + pics;
  const std::string list = Path("listtemplate.html");
  const std::string served = "gallery.cgi --check: both pages can be served";
  // Used whenever at least one picture is not shown. The pages themselves still work then, but the
  // check ends with status 1.
  const std::string hidden =
      "gallery.cgi --check: both pages can be served, but not every picture is shown (";
  // The address expected in most cases. When a.jpg cannot be read the check must offer another
  // picture, and when none can be read it must offer none.
  const std::string try_a = TryLine(pics, "a.jpg", "a.jpg");
  const std::string denied = " cannot be read by this user: Permission denied: ";
  // Changes the permissions of a path below the site folder. A failed change is recorded as a test
  // failure, but the assertion leaves only this helper, not the test. Mode 0 on a folder blocks
  // listing and searching alike and so gives two errors for one album.
  const auto refuse = [&](std::string_view name, mode_t mode) {
    ASSERT_EQ(::chmod(Path(name).c_str(), mode), 0) << name;
  };
  struct Case {
    const char* name;
    std::function<void()> breaks;
    // Unlike in the tests above, the "try:" line is part of what is compared, because which
    // picture it names depends on what this user can read.
    std::vector<std::string> lines;  // every line but the "ok:" ones
    int status;
  } cases[] = {
      {"nothing wrong", [] {}, {try_a, served}, 0},
      {"an album nobody may list", [&] { refuse("pics/2024", 0311); },
       {"error: " + folder + ": the album 2024 cannot be listed by this user: Permission "
                             "denied: its list page shows \"No images found\"",
        try_a, hidden + "1 error)"},
       1},
      {"an album nobody may search", [&] { refuse("pics/2024", 0644); },
       {"error: " + folder + ": the album 2024 cannot be searched by this user: Permission "
                             "denied: its pictures' pages show \"Invalid Picture Name\"",
        try_a, hidden + "1 error)"},
       1},
      {"an album nobody may read or search", [&] { refuse("pics/2024/alps", 0); },
       {"error: " + folder + ": the album 2024/alps cannot be listed by this user: Permission "
                             "denied: its list page shows \"No images found\"",
        "error: " + folder + ": the album 2024/alps cannot be searched by this user: "
                             "Permission denied: its pictures' pages show \"Invalid Picture "
                             "Name\"",
        try_a, hidden + "2 errors)"},
       1},
      {"a picture nobody may read", [&] { refuse("pics/a.jpg", 0); },
       {"error: " + folder + ": the picture a.jpg" + denied + "the web server cannot send it",
        TryLine(pics, "b.gif", "b.gif"), hidden + "1 error)"},
       1},
      {"a picture two albums deep nobody may read", [&] { refuse("pics/2024/alps/d.jpg", 0); },
       {"error: " + folder + ": the picture 2024/alps/d.jpg" + denied +
            "the web server cannot send it",
        try_a, hidden + "1 error)"},
       1},
      {"a thumbnail nobody may read", [&] { refuse("pics/thumbnails/a.jpg", 0); },
       {"error: " + folder + ": the thumbnail thumbnails/a.jpg" + denied +
            "the list page shows a broken picture in its place",
        try_a, hidden + "1 error)"},
       1},
      {"a thumbnails folder nobody may search", [&] { refuse("pics/thumbnails", 0644); },
       {"warning: " + folder + ": the thumbnails folder thumbnails cannot be searched by this "
                               "user: Permission denied: the list page shows the pictures "
                               "themselves in place of their thumbnails",
        try_a, served + ", with 1 warning"},
       0},
      {"an album's thumbnails folder nobody may search",
       [&] { refuse("pics/2024/thumbnails", 0600); },
       {"warning: " + folder + ": the thumbnails folder 2024/thumbnails cannot be searched by "
                               "this user: Permission denied: the list page shows the "
                               "pictures themselves in place of their thumbnails",
        try_a, served + ", with 1 warning"},
       0},
      {"a link in an album leading outside",
       [&] {
         // Outside the picture folder but readable, so the link is reported as a warning and the
         // picture behind it still counts as shown.
         dir().Write("outside.jpg", "outside");
         fs::create_symlink(Path("outside.jpg"), Path("pics/2024/x.jpg"));
       },
       {"warning: " + folder + ": the link 2024/x.jpg leads outside it, to " +
            fs::canonical(dir().path()).string() + "/outside.jpg, which is published with it",
        try_a, served + ", with 1 warning"},
       0},
      {"more pictures nobody may read than are listed",
       [&] {
         // Twelve pictures, p00.jpg to p11.jpg. The number is padded to two digits so that the
         // order by name is also the order by number, and it is known which ten get a line of
         // their own.
         for (int i = 0; i < 12; ++i) {
           const std::string name = "pics/p" + std::string(i < 10 ? "0" : "") +
                                    std::to_string(i) + ".jpg";
           dir().Write(name, "p");
           refuse(name, 0);
         }
       },
       [&] {
         std::vector<std::string> lines;
         // The first ten are named one by one; p10 and p11 share the closing line.
         for (int i = 0; i < 10; ++i) {
           lines.push_back("error: " + folder + ": the picture p0" + std::to_string(i) +
                           ".jpg" + denied + "the web server cannot send it");
         }
         lines.push_back("error: " + folder + ": 2 more pictures cannot be read by this user");
         lines.push_back(try_a);
         // The shared line counts as one error, so twelve unreadable pictures make 10 + 1 = 11
         // errors.
         lines.push_back(hidden + "11 errors)");
         return lines;
       }(),
       1},
      {"no picture anybody may read: no address to try",
       [&] {
         // All four pictures of this site, the two in the albums included. If one were left
         // readable, the check would offer its address and the expected report would need a "try:"
         // line.
         for (const char* name : {"pics/a.jpg", "pics/b.gif", "pics/2024/c.jpg",
                                  "pics/2024/alps/d.jpg"}) {
           refuse(name, 0);
         }
       },
       {"error: " + folder + ": the picture a.jpg" + denied + "the web server cannot send it",
        "error: " + folder + ": the picture b.gif" + denied + "the web server cannot send it",
        "error: " + folder + ": the picture 2024/c.jpg" + denied +
            "the web server cannot send it",
        "error: " + folder + ": the picture 2024/alps/d.jpg" + denied +
            "the web server cannot send it",
        hidden + "4 errors)"},
       1},
      {"the address to try encodes what a path may not hold raw",
       [&] {
         // The other pictures at the top have to go so that this one is chosen. In the address the
         // blank becomes %20, "#" becomes %23 and "%" becomes %25, while the file name in the same
         // line stays as it is.
         fs::remove(Path("pics/a.jpg"));
         fs::remove(Path("pics/b.gif"));
         dir().Write("pics/a b#1%.jpg", "a");
       },
       {TryLine(pics, "a%20b%231%25.jpg", "a b#1%.jpg"), served}, 0},
      {"ImagesPage with blanks around =",
       [&] { dir().Write("gallery.ini", Settings("ImagesPage=4", "ImagesPage = 20") +
                                            "Albums=1\n"); },
       {"warning: ImagesPage=0, the default (the line \"ImagesPage = 20\" is not read: a blank "
        "stands before or after \"=\")",
        try_a, "error: list template " + list + ": <#thumbnails> shows no picture, as "
                                                "ImagesPage=0 is below 1",
        hidden + "1 error, 1 warning)"},
       1},
      {"ImagesPage with blanks around =, the classic table",
       [&] {
         // The same unread setting as in the case before, with the other list tag. The table
         // divides by ImagesPage and fails the whole page, while the thumbnails tag merely shows
         // no picture and leaves the page served.
         dir().Write("gallery.ini", Settings("ImagesPage=4", "ImagesPage = 20") + "Albums=1\n");
         dir().Write("listtemplate.html", "<#albums><#filelist>");
       },
       {"warning: ImagesPage=0, the default (the line \"ImagesPage = 20\" is not read: a blank "
        "stands before or after \"=\")",
        try_a,
        "error: the list page fails with \"Division by zero\": ImagesPage is missing, 0 or no "
        "number in the settings file",
        "gallery.cgi --check: the list page cannot be served: Division by zero"},
       1},
      {"a mistyped picture folder",
       [&] {
         // The folder does not exist, so there is nothing to walk: one error is expected and
         // nothing about albums, thumbnails or an address to try.
         dir().Write("gallery.ini", Settings("PicFilePath=" + pics, "PicFilePath=" +
                                                                     Path("pictures")) +
                                        "Albums=1\n");
       },
       {"error: picture folder " + Path("pictures") +
            ": No such file or directory: no pictures are shown",
        hidden + "1 error)"},
       1},
  };
  // As the web server's user: root would read and search everything.
  cgi_.RunWithoutRootPrivileges();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetSite();
    // The albums and their pictures are added before the case runs, because the cases change
    // permissions on them and some write the settings and the list template anew.
    dir().Write("gallery.ini", Settings() + "Albums=1\n");
    dir().Write("listtemplate.html", "<#albums><#thumbnails>");
    dir().Write("pics/2024/c.jpg", "c");
    // Gives the album a thumbnails folder of its own, which one case closes to searching. The
    // nested album alps has none, and that is no finding.
    dir().Write("pics/2024/thumbnails/c.jpg", "small c");
    dir().Write("pics/2024/alps/d.jpg", "d");
    c.breaks();
    const BoundedResult result = Check();
    std::vector<std::string> lines;
    for (std::string& line : LinesOf(result.output)) {
      // Filters here instead of calling NotOk, which would drop the "try:" lines as well.
      if (!line.starts_with("ok: ")) lines.push_back(std::move(line));
    }
    EXPECT_EQ(lines, c.lines) << result.output;
    EXPECT_EQ(result.exit_status, c.status);
  }
}

// The list rules' lines: each value as a request uses it, why one fell
// back, and the picture folder counted by the site's own rules. A settings
// file without the lines gets the report it always got (the healthy site
// above); every line after the numbers is compared here.
TEST_F(SiteCheckTest, EachListRuleLineHasItsLines) {
  const std::string pics = Path("pics");
  const std::string folder = "picture folder " + pics;
  const std::string list = Path("listtemplate.html");
  const std::string list_ok = "ok: list template " + list + ": tags <#filelist>";
  const std::string albums_list_ok = "ok: list template " + list + ": tags <#albums> <#filelist>";
  const std::string picture_ok = "ok: picture template " + Path("picturetemplate.html") +
                                 ": tags <#picture> <#extratext> <#mainlist>";
  const std::string served = "gallery.cgi --check: both pages can be served";
  const std::string try_a = TryLine(pics, "a.jpg", "a.jpg");
  // Shared endings of the expected messages. This one follows the quoted item that was refused.
  const std::string types_rule =
      " is ignored, as only letters, digits, \"_\", \"-\" and \"+\" make a type";
  // Starts with the quote that closes the repeated settings line, so a case ends its own text
  // inside the quotes, as in "Albums = 1" without its closing quote.
  const std::string blank = "\" is not read: a blank stands before or after \"=\")";
  // Appends the lines under test to the healthy settings. None of these keys is set there, so the
  // appended line is the one that counts.
  const auto settings = [&](std::string_view lines) {
    dir().Write("gallery.ini", Settings() + std::string(lines));
  };
  // Adds the albums tag to the list template, which avoids the warning for cases that have albums
  // but are about something else.
  const auto album_covers = [&] { dir().Write("listtemplate.html", "<#albums><#filelist>"); };
  const auto no_pictures = [&] {
    fs::remove(Path("pics/a.jpg"));
    fs::remove(Path("pics/b.gif"));
  };
  // The lines are compared in full, "ok:" ones included. Status defaults to 0, so a case spells it
  // out only where an error is expected.
  struct Case {
    const char* name;
    std::function<void()> site;
    std::vector<std::string> lines;  // every line after "ok: MainY=480"
    int status = 0;
  } cases[] = {
      {"albums on: folders are albums, the thumbnails and hidden ones are not",
       [&] {
         // With albums on, a folder named c.jpg is an album and not a picture. So 2024 and c.jpg
         // make the two albums, while the thumbnails folder and the one starting with a dot are
         // left out.
         settings("Albums=1\n");
         album_covers();
         dir().MakeDir("pics/2024");
         dir().MakeDir("pics/c.jpg");
         dir().MakeDir("pics/.hidden");
       },
       {"ok: Albums=1: sub-folders are albums",
        "ok: " + folder + ": 2 pictures, 1 with a thumbnail, 2 albums", try_a, albums_list_ok,
        picture_ok, served}},
      {"albums on, the key in other letters and a blank before the number",
       [&] { settings("albums= 1\n"); },
       {"ok: Albums=1: sub-folders are albums",
        "ok: " + folder + ": 2 pictures, 1 with a thumbnail, 0 albums", try_a, list_ok, picture_ok,
        served}},
      {"albums on, a list template without <#albums>",
       [&] {
         // There is an album, but the healthy list template has no tag to show it. The sites
         // without albums around this case get no such warning.
         settings("Albums=1\n");
         dir().MakeDir("pics/2024");
       },
       {"ok: Albums=1: sub-folders are albums",
        "ok: " + folder + ": 2 pictures, 1 with a thumbnail, 1 album", try_a, list_ok,
        "warning: list template " + list + " has no <#albums> tag: no page links to an album",
        picture_ok, served + ", with 1 warning"}},
      {"albums on, albums and no pictures",
       [&] {
         // An album is enough to keep the list page from being empty, so there is no warning about
         // missing pictures. With no picture anywhere there is no address to try either.
         settings("Albums=1\n");
         album_covers();
         no_pictures();
         dir().MakeDir("pics/2024");
       },
       {"ok: Albums=1: sub-folders are albums", "ok: " + folder + ": 0 pictures, 1 album",
        albums_list_ok, picture_ok, served}},
      {"albums on, neither pictures nor albums",
       [&] {
         settings("Albums=1\n");
         no_pictures();
       },
       {"ok: Albums=1: sub-folders are albums",
        "warning: " + folder +
            " holds no pictures (.jpg or .gif files) and no albums: the list page shows "
            "\"No images found\"",
        list_ok, picture_ok, served + ", with 1 warning"}},
      {"albums named as the album list pages' paths, at the top only",
       [&] {
         // The names page and List clash with the addresses of the album list pages, in whatever
         // letter case. The name lists does not, nor does a list inside the album x, as only the
         // first part of the path is looked at. The four albums counted are those at the top.
         settings("Albums=1\n");
         album_covers();
         dir().MakeDir("pics/page");
         dir().MakeDir("pics/List");
         dir().MakeDir("pics/lists");
         dir().MakeDir("pics/x/list");
       },
       {"ok: Albums=1: sub-folders are albums",
        "ok: " + folder + ": 2 pictures, 1 with a thumbnail, 4 albums",
        "error: " + folder + ": the pictures in the album List get no picture page, as "
            "/List/ after the program's address leads to an album list page",
        "error: " + folder + ": the pictures in the album page get no picture page, as "
            "/page/ after the program's address leads to an album list page",
        try_a, albums_list_ok, picture_ok,
        "gallery.cgi --check: both pages can be served, but not every picture is shown (2 "
        "errors)"},
       1},
      {"albums named as the made pictures' actions, with those actions on",
       [&] {
         settings("Albums=1\nThumbnails=make\nPreviewSize=1200\n");
         // A stand-alone file that can be run is all the check asks for here. Without it,
         // Thumbnails=make would add an error about the picture program, as a later case shows.
         dir().Write("gallery-pictures", "#!/bin/sh\n");
         ASSERT_EQ(::chmod(Path("gallery-pictures").c_str(), 0755), 0);
         album_covers();
         // Preview and thumbnail2x match names of actions, the first in other letters, so pictures
         // in them get no page. The name thumbnails2 merely resembles one and stays an ordinary
         // album, the third in the count.
         dir().MakeDir("pics/Preview");
         dir().MakeDir("pics/thumbnail2x");
         dir().MakeDir("pics/thumbnails2");
       },
       {"ok: Albums=1: sub-folders are albums",
        "ok: Thumbnails=make: a missing or outdated thumbnail is shown through the "
        "thumbnail action",
        "ok: PreviewSize=1200: previews fit into 1200 x 1200 pixels; a folder named previews "
        "is not an album",
        "ok: " + folder + ": 2 pictures, 1 with a thumbnail, 3 albums",
        "error: " + folder + ": the pictures in the album Preview get no picture page, as "
            "/Preview/ after the program's address leads to the preview action",
        "error: " + folder + ": the pictures in the album thumbnail2x get no picture page, "
            "as /thumbnail2x/ after the program's address leads to the thumbnail2x action",
        try_a, albums_list_ok, picture_ok,
        "gallery.cgi --check: both pages can be served, but not every picture is shown (2 "
        "errors)"},
       1},
      {"albums off: a folder named like a picture is one, and list is no album",
       [&] {
         // With albums off, a folder whose name ends in .jpg counts as a picture, as the total of
         // 3 shows. The folder named list causes no error, because it is no album that could clash
         // with the list address.
         settings("Albums=0\n");
         dir().MakeDir("pics/c.jpg");
         dir().MakeDir("pics/list");
       },
       {"ok: Albums=0: sub-folders are not albums",
        "ok: " + folder + ": 3 pictures, 1 with a thumbnail", try_a, list_ok, picture_ok, served}},
      {"albums neither 1 nor 0",
       [&] {
         // A refused value behaves just like 0: the folder c.jpg is counted as the third picture,
         // which shows that the default is really in use and not merely reported.
         settings("Albums=yes\n");
         dir().MakeDir("pics/c.jpg");
       },
       {"warning: Albums=0, the default (\"yes\" is not 1 or 0): sub-folders are not albums",
        "ok: " + folder + ": 3 pictures, 1 with a thumbnail", try_a, list_ok, picture_ok,
        served + ", with 1 warning"}},
      {"albums 2", [&] { settings("Albums=2\n"); },
       {"warning: Albums=0, the default (\"2\" is not 1 or 0): sub-folders are not albums",
        "ok: " + folder + ": 2 pictures, 1 with a thumbnail", try_a, list_ok, picture_ok,
        served + ", with 1 warning"}},
      {"blanks around = of Albums", [&] { settings("Albums = 1\n"); },
       {"warning: Albums=0, the default (the line \"Albums = 1" + blank +
            ": sub-folders are not albums",
        "ok: " + folder + ": 2 pictures, 1 with a thumbnail", try_a, list_ok, picture_ok,
        served + ", with 1 warning"}},
      {"byte-order mark before Albums",
       [&] { dir().Write("gallery.ini", "\xEF\xBB\xBF" "Albums=1\n" + Settings()); },
       {"warning: Albums=0, the default (the first line starts with a byte-order mark, bytes "
        "EF BB BF, which hides \"Albums=1\"): sub-folders are not albums",
        "ok: " + folder + ": 2 pictures, 1 with a thumbnail", try_a, list_ok, picture_ok,
        served + ", with 1 warning"}},
      {"picture types in other letters, repeated, with blanks",
       [&] {
         // The types are trimmed, folded to lower case and listed once each, so this gives
         // png,jpg. The pictures are then a.jpg, c.png and d.PNG; b.gif no longer counts.
         settings("PicTypes=PNG, jpg ,png\n");
         dir().Write("pics/c.png", "c");
         dir().Write("pics/d.PNG", "d");
       },
       {"ok: PicTypes=png,jpg", "ok: " + folder + ": 3 pictures, 1 with a thumbnail", try_a, list_ok,
        picture_ok, served}},
      {"picture types with items that are none",
       [&] {
         // Each bad item gets a warning and is dropped, while the good one still applies. Only
         // c.png is then a picture, so the address to try changes from a.jpg to c.png.
         settings("PicTypes=png,.webp,j pg\n");
         dir().Write("pics/c.png", "c");
       },
       {"warning: PicTypes=png: the item \".webp\"" + types_rule,
        "warning: PicTypes=png: the item \"j pg\"" + types_rule,
        "ok: " + folder + ": 1 picture, 0 with thumbnails", TryLine(pics, "c.png", "c.png"), list_ok, picture_ok,
        served + ", with 2 warnings"}},
      {"picture types with nothing valid",
       [&] {
         // Only commas part the items, so this is a single item, and it is refused. With no type
         // left the default returns and c.png is not counted, which leaves the two healthy
         // pictures.
         settings("PicTypes=.png;.webp\n");
         dir().Write("pics/c.png", "c");
       },
       {"warning: PicTypes=jpg,gif: the item \".png;.webp\"" + types_rule,
        "warning: PicTypes=jpg,gif, the default (\".png;.webp\" names no type)",
        "ok: " + folder + ": 2 pictures, 1 with a thumbnail", try_a, list_ok, picture_ok,
        served + ", with 2 warnings"}},
      {"picture types empty", [&] { settings("PicTypes= , \n"); },
       {"warning: PicTypes=jpg,gif, the default (\" , \" names no type)",
        "ok: " + folder + ": 2 pictures, 1 with a thumbnail", try_a, list_ok, picture_ok,
        served + ", with 1 warning"}},
      {"blanks around = of PicTypes",
       [&] {
         // The extra c.png proves that the line had no effect: with png in force the count would
         // be 1, with the default types it is 2.
         settings("PicTypes =png\n");
         dir().Write("pics/c.png", "c");
       },
       {"warning: PicTypes=jpg,gif, the default (the line \"PicTypes =png" + blank,
        "ok: " + folder + ": 2 pictures, 1 with a thumbnail", try_a, list_ok, picture_ok,
        served + ", with 1 warning"}},
      {"no picture of the types", [&] { settings("PicTypes=png,webp,tif\n"); },
       {"ok: PicTypes=png,webp,tif",
        "warning: " + folder +
            " holds no pictures (.png, .webp or .tif files): the list page shows \"No "
            "images found\"",
        list_ok, picture_ok, served + ", with 1 warning"}},
      {"one picture type, no picture", [&] { settings("PicTypes=png\n"); },
       {"ok: PicTypes=png",
        "warning: " + folder +
            " holds no pictures (.png files): the list page shows \"No images found\"",
        list_ok, picture_ok, served + ", with 1 warning"}},
      {"order in other letters", [&] { settings("Order=Newest\n"); },
       {"ok: Order=newest", "ok: " + folder + ": 2 pictures, 1 with a thumbnail", try_a, list_ok,
        picture_ok, served}},
      {"order by date taken", [&] { settings("Order=Taken\n"); },
       {"ok: Order=taken", "ok: " + folder + ": 2 pictures, 1 with a thumbnail", try_a, list_ok,
        picture_ok, served}},
      {"unknown order", [&] { settings("Order=date\n"); },
       {"warning: Order=name, the default (\"date\" is not name, newest, oldest or taken)",
        "ok: " + folder + ": 2 pictures, 1 with a thumbnail", try_a, list_ok, picture_ok,
        served + ", with 1 warning"}},
      {"order with a blank after it", [&] { settings("Order=oldest \n"); },
       {"warning: Order=name, the default (\"oldest \" is not name, newest, oldest or taken)",
        "ok: " + folder + ": 2 pictures, 1 with a thumbnail", try_a, list_ok, picture_ok,
        served + ", with 1 warning"}},
      {"blanks around = of Order", [&] { settings("order = oldest\n"); },
       {"warning: Order=name, the default (the line \"order = oldest" + blank,
        "ok: " + folder + ": 2 pictures, 1 with a thumbnail", try_a, list_ok, picture_ok,
        served + ", with 1 warning"}},
      {"cache seconds", [&] { settings("CacheSeconds=60\n"); },
       {"ok: CacheSeconds=60: pages carry validators and may be kept 60 seconds",
        "ok: " + folder + ": 2 pictures, 1 with a thumbnail", try_a, list_ok, picture_ok, served}},
      {"cache seconds of one", [&] { settings("cacheseconds=$1\n"); },
       {"ok: CacheSeconds=1: pages carry validators and may be kept 1 second",
        "ok: " + folder + ": 2 pictures, 1 with a thumbnail", try_a, list_ok, picture_ok, served}},
      {"cache seconds below 1", [&] { settings("CacheSeconds=-5\n"); },
       {"warning: CacheSeconds=0, the default (\"-5\" is no number of 1 or more): pages "
        "carry no validators",
        "ok: " + folder + ": 2 pictures, 1 with a thumbnail", try_a, list_ok, picture_ok,
        served + ", with 1 warning"}},
      {"album cards a page", [&] { settings("AlbumsPage=50\n"); },
       {"ok: AlbumsPage=50: a list page shows at most 50 album cards, the others on pages "
        "of their own",
        "ok: " + folder + ": 2 pictures, 1 with a thumbnail", try_a, list_ok, picture_ok, served}},
      {"one album card a page", [&] { settings("albumspage=$1\n"); },
       {"ok: AlbumsPage=1: a list page shows at most 1 album card, the others on pages of "
        "their own",
        "ok: " + folder + ": 2 pictures, 1 with a thumbnail", try_a, list_ok, picture_ok, served}},
      {"album cards below 1", [&] { settings("AlbumsPage=0\n"); },
       {"warning: AlbumsPage=200, the default (\"0\" is no number of 1 or more): a list page "
        "shows at most 200 album cards, the others on pages of their own",
        "ok: " + folder + ": 2 pictures, 1 with a thumbnail", try_a, list_ok, picture_ok,
        served + ", with 1 warning"}},
      {"the page and name lines", [&] {
         // Values that are words are accepted in other letters and reported in lower case. The
         // title is printed as it stands, since the report is plain text and not a page.
         settings("Home=LIST\nNotFound=404\nHidePaths=1\nTitle=Tom & <Jerry>\n");
       },
       {"ok: Home=list: the gallery's own address shows the first list page",
        "ok: NotFound=404: unknown pictures and albums answer 404 Not Found",
        "ok: HidePaths=1: error pages name files without their folders",
        "ok: Title=Tom & <Jerry>: the top album's name (<#albumname>)",
        "ok: " + folder + ": 2 pictures, 1 with a thumbnail", try_a, list_ok, picture_ok, served}},
      {"the page and name lines at their defaults", [&] {
         // Lines that spell out the defaults are still reported, as "ok:" and not as fallbacks,
         // whereas a file without them gets no line at all.
         settings("Home=picture\nNotFound=200\nHidePaths=0\nTitle=\n");
       },
       {"ok: Home=picture: the gallery's own address shows a picture page of no picture",
        "ok: NotFound=200: unknown pictures and albums answer 200 OK",
        "ok: HidePaths=0: error pages name files with their whole paths",
        "ok: Title=: the top album has no name",
        "ok: " + folder + ": 2 pictures, 1 with a thumbnail", try_a, list_ok, picture_ok, served}},
      {"the page lines refused", [&] {
         // The blank after 404 is part of the value and makes it a different one. Each refused
         // line costs one warning, and each warning also says what the default means for the
         // visitor.
         settings("Home=start\nNotFound=404 \nHidePaths=yes\n");
       },
       {"warning: Home=picture, the default (\"start\" is not list or picture): the "
        "gallery's own address shows a picture page of no picture",
        "warning: NotFound=200, the default (\"404 \" is not 404 or 200): unknown pictures "
        "and albums answer 200 OK",
        "warning: HidePaths=0, the default (\"yes\" is not 1 or 0): error pages name files "
        "with their whole paths",
        "ok: " + folder + ": 2 pictures, 1 with a thumbnail", try_a, list_ok, picture_ok,
        served + ", with 3 warnings"}},
      {"thumbnails made",
       [&] {
         // The file only has to exist and be allowed to run, as this test looks at the report and
         // has no thumbnail made.
         settings("Thumbnails=Make\n");
         dir().Write("gallery-pictures", "#!/bin/sh\n");
         ASSERT_EQ(::chmod(Path("gallery-pictures").c_str(), 0755), 0);
       },
       {"ok: Thumbnails=make: a missing or outdated thumbnail is shown through the "
        "thumbnail action",
        "ok: " + folder + ": 2 pictures, 1 with a thumbnail", try_a, list_ok, picture_ok, served}},
      {"thumbnails made without the picture program", [&] { settings("Thumbnails=make\n"); },
       {"ok: Thumbnails=make: a missing or outdated thumbnail is shown through the "
        "thumbnail action",
        "error: Thumbnails=make, but " + Path("gallery-pictures") +
            " cannot be run (No such file or directory): no thumbnail is made",
        "ok: " + folder + ": 2 pictures, 1 with a thumbnail", try_a, list_ok, picture_ok,
        "gallery.cgi --check: both pages can be served, but not every picture is shown "
        "(1 error)"},
       1},
      {"previews", [&] { settings("PreviewSize=1600\n"); },
       {"ok: PreviewSize=1600: previews fit into 1600 x 1600 pixels; a folder named previews "
        "is not an album",
        "ok: " + folder + ": 2 pictures, 1 with a thumbnail", try_a, list_ok, picture_ok, served}},
      {"no previews", [&] { settings("PreviewSize=0\n"); },
       {"warning: PreviewSize=, the default (\"0\" is no number of 1 or more): no previews are "
        "made",
        "ok: " + folder + ": 2 pictures, 1 with a thumbnail", try_a, list_ok, picture_ok,
        served + ", with 1 warning"}},
      {"thumbnails neither made nor read", [&] { settings("Thumbnails=made\n"); },
       {"warning: Thumbnails=, the default (\"made\" is not make): thumbnails are only "
        "read, never made",
        "ok: " + folder + ": 2 pictures, 1 with a thumbnail", try_a, list_ok, picture_ok,
        served + ", with 1 warning"}},
      {"all three, reported in the loader's order after the numbers",
       [&] {
         // The lines stand in the file in the reverse of the order expected in the report. With
         // png and gif as types, b.gif and c.png are the two pictures, the folder d.png is an
         // album, and no picture has a thumbnail, since the thumbnail of a.jpg no longer matters.
         settings("Order=oldest\nPicTypes=png,gif\nAlbums=1\n");
         album_covers();
         dir().Write("pics/c.png", "c");
         dir().MakeDir("pics/d.png");
       },
       {"ok: Albums=1: sub-folders are albums", "ok: PicTypes=png,gif", "ok: Order=oldest",
        "ok: " + folder + ": 2 pictures, 0 with thumbnails, 1 album",
        TryLine(pics, "b.gif", "b.gif"), albums_list_ok,
        picture_ok, served}},
  };
  // The opening lines shared by all cases, up to the last number. They are compared too, so a list
  // rule that changed an earlier line would be noticed.
  const std::string head = "ok: settings file " + Path("gallery.ini") + "\n"
                           "ok: PicFilePath=" + pics + "\n"
                           "ok: PicURLPath=/pictures\n"
                           "ok: PicsRow=2\n"
                           "ok: ImagesPage=4\n"
                           "ok: SmallX=80\n"
                           "ok: SmallY=60\n"
                           "ok: MainX=640\n"
                           "ok: MainY=480\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetSite();
    // Runs on a freshly rebuilt site, so a template or program file left by one case cannot change
    // the lines of the next.
    c.site();
    std::string expected = head;
    for (const std::string& line : c.lines) expected += line + "\n";
    const BoundedResult result = Check();
    EXPECT_EQ(result.output, expected);
    EXPECT_EQ(result.exit_status, c.status);
  }
}

// A request carries --check as an argument when its query string is
// "--check" (Apache's mod_cgi): the page is answered as always, whichever of
// the two variables shows it to be a request, even when empty.
TEST_F(SiteCheckTest, ARequestWithTheArgumentGetsItsPage) {
  // Four ways to look like a request: with both variables, with either of them alone, and with a
  // REQUEST_METHOD that is there but empty. It is the presence of the variable that counts, not
  // its value.
  Env apache = Request("", "--check");
  apache["GATEWAY_INTERFACE"] = "CGI/1.1";
  Env only_method = Request("", "--check");
  Env only_gateway = Request("", "--check");
  only_gateway.erase("REQUEST_METHOD");
  only_gateway["GATEWAY_INTERFACE"] = "CGI/1.1";
  Env empty_method = Request("", "--check");
  empty_method["REQUEST_METHOD"] = "";
  for (const Env& env : {apache, only_method, only_gateway, empty_method}) {
    const BoundedResult result = cgi_.Run(env, {}, SIZE_MAX, {"--check"});
    // The same request without the argument gives the expected page, so this holds for whatever
    // page the site would answer.
    EXPECT_EQ(result.output, cgi_.Run(env).output);
    EXPECT_EQ(result.exit_status, 0);
  }
  // Fixed pages are compared as well, since the check above would also pass if both runs gave the
  // same wrong answer. A request without a picture gets the text for an invalid picture name and
  // the way back to the list.
  dir().Write("picturetemplate.html", "<#picture>|<#mainlist>");
  EXPECT_EQ(cgi_.Run(apache, {}, SIZE_MAX, {"--check"}).output,
            OkPage(Banner() + kInvalidPicture + "|" + WayBack(Site(), 0)));
  // The same holds for a list page: a.jpg is shown with its thumbnail and b.gif without one, in
  // the table for 4 pictures a page and 2 a row.
  EXPECT_EQ(cgi_.Run(Request("/list", "--check"), {}, SIZE_MAX, {"--check"}).output,
            OkPage("<ul>" + Banner() +
                   ListTable(Site(), {{"a.jpg", true}, {"b.gif"}}, 4, 2, 1) + "</ul>\n"));
}

// Only the one argument asks for the check: other arguments from a shell
// leave the program a CGI program, as it always was.
TEST_F(SiteCheckTest, OtherArgumentsRunTheProgramAsBefore) {
  dir().Write("picturetemplate.html", "page");
  // The first set holds the right word with another one after it, the rest are near misses in
  // letter case or form. With no CGI variables in the environment all of them must give the plain
  // picture page and status 0.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--check", "more"}, {"--CHECK"}, {"check"}, {"-c"}}) {
    const BoundedResult result = cgi_.Run(Env{}, {}, SIZE_MAX, args);
    EXPECT_EQ(result.output, "page") << args[0];
    EXPECT_EQ(result.exit_status, 0);
  }
}

}  // namespace
}  // namespace gallery::testing
