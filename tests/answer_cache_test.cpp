// The finished answers a FastCGI worker keeps, answered here in-process as a
// worker answers them: every answer, kept or built, must be the very bytes
// (and the very log lines) that a process keeping nothing gives for the same
// request at the same moment, and a kept answer must be given again only
// while nothing it was made from has changed.
//
// Nothing is kept whose sources are less than 2 s old (kRacyWindowNs), so
// each table makes all its sites first, asks while they are young, waits
// the window out once, asks twice (the second must be a kept answer), makes
// each case's change and asks again.

#include "app/answer_cache.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/request_cycle.h"
#include "gallery/banner.h"
#include "runtime/log.h"
#include "tests/support/answered.h"
#include "tests/support/cgi_fixture.h"
#include "tests/support/expected_pages.h"
#include "tests/support/fake_request_source.h"
#include "tests/support/file_times.h"
#include "tests/support/no_descriptor_left.h"
#include "tests/support/recording_sink.h"

namespace gallery::testing {
namespace {

namespace fs = std::filesystem;

// This test process as a FastCGI worker: what it keeps between requests.
class Worker {
 public:
  Answered Ask(const std::string& executable, const Env& env) {
    return AnswerInProcess(executable, env, &kept_);
  }

  // What a process that keeps nothing gives now.
  Answered Fresh(const std::string& executable, const Env& env) {
    return AnswerInProcess(executable, env, nullptr);
  }

  uint64_t Given() const { return kept_.answers.answers_given(); }

 private:
  KeptBetweenRequests kept_;
};

constexpr char kListTemplate[] = "<body><#filelist></body>";
constexpr char kPictureTemplate[] =
    "<#picture>|<#extratext>|<#name> <#index>/<#count> <#prev> <#next>|<#mainlist>";

// The small site with these templates, `settings` before the usual lines.
void WriteSite(const TempDir& dir, std::string_view settings = {}) {
  WriteSmallSite(dir, kListTemplate, kPictureTemplate, Site(), settings);
}

struct Change {
  const char* what;
  std::string path_info;
  std::string query;
  std::function<void(const TempDir&)> change;
  // Whether the answer (its bytes or its log lines) changes with it; a
  // change to no source of the page leaves the kept answer standing.
  bool answer_changes = true;
  std::string settings{};
  std::function<void(const TempDir&)> prepare = nullptr;
};

TEST(AnswerCache, KeptWhileNothingChangesAndBuiltAgainAfterEveryKindOfChange) {
  const Change changes[] = {
      {"a picture added", "/list", "", [](const TempDir& d) { d.Write("pics/0.jpg", "new"); }},
      {"a picture removed", "/list", "",
       [](const TempDir& d) { fs::remove(d.Path("pics/b.gif")); }},
      {"a picture renamed", "/page", "p=2",
       [](const TempDir& d) { fs::rename(d.Path("pics/c.JPG"), d.Path("pics/0.JPG")); }},
      {"a thumbnail added", "/list", "",
       [](const TempDir& d) { d.Write("pics/thumbnails/b.gif", "thumbnail"); }},
      {"a thumbnails folder made", "/list", "",
       [](const TempDir& d) { d.Write("pics/thumbnails/a.jpg", "thumbnail"); }, true, "",
       [](const TempDir& d) { fs::remove_all(d.Path("pics/thumbnails")); }},
      {"the template rewritten with its times kept", "/list", "",
       [](const TempDir& d) {
         RewriteKeepingTimes(d.Path("listtemplate.html"), "<BODY><#filelist></BODY>");
       }},
      {"the settings changed", "/list", "",
       [](const TempDir& d) { WriteSettings(d, 1, 1, Site()); }},
      {"a linked picture's target becomes a folder", "/list", "",
       [](const TempDir& d) {
         fs::remove(d.Path("elsewhere/target.jpg"));
         d.MakeDir("elsewhere/target.jpg");
       },
       true, "Albums=1\n",
       [](const TempDir& d) {
         d.Write("elsewhere/target.jpg", "picture");
         fs::create_symlink("../elsewhere/target.jpg", d.Path("pics/0link.jpg"));
       }},
      {"a picture dated back in a time order", "/list", "",
       [](const TempDir& d) { SetFileTime(d.Path("pics/a.jpg"), 500); }, true, "Order=newest\n",
       [](const TempDir& d) {
         SetFileTime(d.Path("pics/a.jpg"), 3000);
         SetFileTime(d.Path("pics/b.gif"), 2000);
         SetFileTime(d.Path("pics/c.JPG"), 1000);
       }},
      {"the caption rewritten with its times kept", "/a.jpg", "p=1",
       [](const TempDir& d) { RewriteKeepingTimes(d.Path("pics/a.html"), "CAP"); }},
      {"a caption added", "/b.gif", "p=1", [](const TempDir& d) { d.Write("pics/b.html", "b"); }},
      {"the picture removed", "/a.jpg", "p=1",
       [](const TempDir& d) { fs::remove(d.Path("pics/a.jpg")); }},
      {"a neighbour added", "/b.gif", "p=1", [](const TempDir& d) { d.Write("pics/bb.jpg", "x"); }},
      // A 404 is kept with its status, and only while the name stays unknown.
      {"an unknown picture comes to be", "/z.jpg", "p=1",
       [](const TempDir& d) { d.Write("pics/z.jpg", "z"); }, true, "NotFound=404\n"},
      {"an unknown album comes to be", "/list/new", "",
       [](const TempDir& d) { d.Write("pics/new/x.jpg", "x"); }, true,
       "NotFound=404\nAlbums=1\n"},
      {"a missing picture made, and its folder", "/sub/x.jpg", "p=1",
       [](const TempDir& d) { d.Write("pics/sub/x.jpg", "picture"); }},
      {"a picture added to an album", "/list", "",
       [](const TempDir& d) { d.Write("pics/2024/0.jpg", "picture"); }, true, "Albums=1\n",
       [](const TempDir& d) {
         d.Write("listtemplate.html", "<body><#albums>|<#filelist></body>");
         d.Write("pics/2024/b.jpg", "picture");
       }},
      // The log says why no picture can be shown, though the page named
      // none that the folder could hold.
      {"the picture folder removed under a picture page of no name", "", "",
       [](const TempDir& d) { fs::remove_all(d.Path("pics")); }},
      // The list's order is the same; its Last-Modified counts every
      // entry's change time, young now.
      {"a picture's permissions changed in a time order, with validators", "/list", "",
       [](const TempDir& d) { fs::permissions(d.Path("pics/b.gif"), fs::perms::owner_read); },
       true, "CacheSeconds=60\nOrder=newest\n"},
      // Still no picture, but the validators count the folder the link
      // now leads to.
      {"a link to nowhere on a missing picture's way comes to lead to a folder, with validators",
       "/link/sub/x.jpg", "p=1",
       [](const TempDir& d) { d.MakeDir("elsewhere/folder"); }, true, "CacheSeconds=60\n",
       [](const TempDir& d) {
         fs::create_symlink("../elsewhere/folder", d.Path("pics/link"));
       }},
      {"files that are no source of the page", "/list", "",
       [](const TempDir& d) {
         d.Write("notes.txt", "notes");
         d.Write("pics/a.html", "another caption");
         d.Write("picturetemplate.html", "<#picture>");
       },
       false},
  };

  Worker worker;
  FixturePerCase sites;
  for (const Change& c : changes) {
    const TempDir& dir = sites.Add().dir();
    WriteSite(dir, c.settings);
    dir.MakeDir("elsewhere");
    if (c.prepare) c.prepare(dir);
  }
  const auto env = [](const Change& c) { return Request(c.path_info, c.query); };

  for (size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(std::string("young: ") + changes[i].what);
    const uint64_t given = worker.Given();
    const std::string exe = sites[i].executable();
    EXPECT_EQ(worker.Ask(exe, env(changes[i])), worker.Fresh(exe, env(changes[i])));
    EXPECT_EQ(worker.Ask(exe, env(changes[i])), worker.Fresh(exe, env(changes[i])));
    EXPECT_EQ(worker.Given(), given) << "kept while its files were younger than the window";
  }

  WaitOutRacyWindow(sites.dirs());
  std::vector<Answered> before;
  for (size_t i = 0; i < std::size(changes); ++i) {
    SCOPED_TRACE(std::string("settled: ") + changes[i].what);
    const std::string exe = sites[i].executable();
    before.push_back(worker.Ask(exe, env(changes[i])));
    EXPECT_EQ(before.back(), worker.Fresh(exe, env(changes[i])));
    EXPECT_EQ(before.back().log, "");
    const uint64_t given = worker.Given();
    EXPECT_EQ(worker.Ask(exe, env(changes[i])), before.back());
    EXPECT_EQ(worker.Given(), given + 1) << "not kept while nothing changed";
  }

  for (size_t i = 0; i < std::size(changes); ++i) changes[i].change(sites[i].dir());
  for (size_t i = 0; i < std::size(changes); ++i) {
    const Change& c = changes[i];
    SCOPED_TRACE(std::string("changed: ") + c.what);
    const std::string exe = sites[i].executable();
    const uint64_t given = worker.Given();
    const Answered after = worker.Ask(exe, env(c));
    EXPECT_EQ(after, worker.Fresh(exe, env(c)));
    if (c.answer_changes) {
      EXPECT_NE(after, before[i]) << "the case changes nothing in the answer";
      EXPECT_EQ(worker.Given(), given) << "a kept answer given after its page changed";
    } else {
      EXPECT_EQ(worker.Given(), given + 1);
    }
  }
}

TEST(AnswerCache, EveryRequestValueThePageIsMadeOfIsPartOfItsKey) {
  CgiFixture site;
  WriteSite(site.dir());
  const std::string exe = site.executable();
  const Env list = Request("/list", "p=1");
  const auto with = [](Env env, const std::string& name, const std::string& value) {
    env[name] = value;
    return env;
  };
  const auto without = [](Env env, const std::string& name) {
    env.erase(name);
    return env;
  };
  struct Asked {
    const char* what;
    Env env;
    bool same_page;  // the page of `list`, given as kept
  };
  const Asked asked[] = {
      {"the same request", list, true},
      {"another client", with(with(list, "REMOTE_ADDR", "192.0.2.7"), "HTTP_USER_AGENT", "x"),
       true},
      {"another page", with(list, "QUERY_STRING", "p=2"), false},
      {"another host", with(list, "HTTP_HOST", "other.example"), false},
      {"over TLS", with(list, "HTTPS", "on"), false},
      {"another script name", with(list, "SCRIPT_NAME", "/g.cgi"), false},
      {"the path from its HTTP_ form", with(without(list, "PATH_INFO"), "HTTP_PATH_INFO", "/b.gif"),
       false},
      {"an empty path", with(list, "PATH_INFO", ""), false},
      {"no path at all", without(list, "PATH_INFO"), false},
      {"HEAD", with(list, "REQUEST_METHOD", "HEAD"), false},
      // The page is the same; whether a header block goes with it is
      // read from each request as it is answered.
      {"no header block", with(list, "SERVER_PROTOCOL", ""), true},
      {"a picture page", with(list, "PATH_INFO", "/a.jpg"), false},
  };
  Worker worker;
  WaitOutRacyWindow({&site.dir()});
  worker.Ask(exe, list);
  for (const Asked& a : asked) {
    SCOPED_TRACE(a.what);
    const uint64_t given = worker.Given();
    const Answered answer = worker.Ask(exe, a.env);
    EXPECT_EQ(answer, worker.Fresh(exe, a.env));
    EXPECT_EQ(worker.Given() - given, a.same_page ? 1u : 0u);
    // Kept now: the same request again is given from it, the same bytes.
    EXPECT_EQ(worker.Ask(exe, a.env), answer);
  }
}

TEST(AnswerCache, NothingIsKeptOfABuildThatLoggedOrFailed) {
  struct Case {
    const char* what;
    std::string settings;
    std::function<void(const TempDir&)> spoil;
    const char* path_info;
  };
  const Case cases[] = {
      {"no picture folder set", "PicFilePath=\n", nullptr, "/list"},
      {"a picture folder that is missing", "", [](const TempDir& d) {
         fs::remove_all(d.Path("pics"));
       }, "/list"},
      {"a template that is missing", "", [](const TempDir& d) {
         fs::remove(d.Path("listtemplate.html"));
       }, "/list"},
      {"a picture template with a line too long", "", [](const TempDir& d) {
         d.Write("picturetemplate.html", std::string(5000, 'x'));
       }, "/a.jpg"},
  };
  Worker worker;
  FixturePerCase sites;
  for (const Case& c : cases) {
    const TempDir& dir = sites.Add().dir();
    WriteSite(dir, c.settings);
    if (c.spoil) c.spoil(dir);
  }
  WaitOutRacyWindow(sites.dirs());
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].what);
    const std::string exe = sites[i].executable();
    const Env env = Request(cases[i].path_info, "p=1");
    const uint64_t given = worker.Given();
    for (int round = 0; round < 3; ++round) {
      const Answered answer = worker.Ask(exe, env);
      EXPECT_EQ(answer, worker.Fresh(exe, env));
      EXPECT_FALSE(answer.log.empty() && answer.bytes.starts_with("Status: 200"))
          << "the case neither logs nor fails";
    }
    EXPECT_EQ(worker.Given(), given);
  }
}

// A lookup that finds nothing and one that is refused look the same to the
// folder that holds the link and to the path's own state, but only the
// refusal writes a line to the log of a process keeping nothing. Each case
// leads a thumbnail's lookup into "elsewhere/closed", at first open and
// without the name, then shut to everyone (a run as root may search it
// anyway, so the worker runs as the user nobody, who owns it).
TEST(AnswerCache, ALookupThatComesToBeRefusedIsSeen) {
  struct Case {
    const char* what;
    std::function<void(const TempDir&)> prepare;
  };
  const Case cases[] = {
      {"a thumbnail, a link into the folder",
       [](const TempDir& d) {
         fs::create_symlink("../../elsewhere/closed/b.gif", d.Path("pics/thumbnails/b.gif"));
       }},
      {"the thumbnails folder, a link into the folder",
       [](const TempDir& d) {
         fs::remove_all(d.Path("pics/thumbnails"));
         fs::create_symlink("../elsewhere/closed/thumbnails", d.Path("pics/thumbnails"));
       }},
  };
  FixturePerCase sites;
  for (const Case& c : cases) {
    CgiFixture& site = sites.Add();
    WriteSite(site.dir());
    site.dir().MakeDir("elsewhere/closed");
    ASSERT_EQ(::chown(site.dir().Path("elsewhere/closed").c_str(), 65534, 65534), 0);
    c.prepare(site.dir());
    site.RunWithoutRootPrivileges();
  }
  WaitOutRacyWindow(sites.dirs());
  const Env env = Request("/list", "p=1");
  const std::string shown = AsUnprivileged([&] {
    Worker worker;
    std::string out;
    for (size_t i = 0; i < std::size(cases); ++i) {
      const std::string exe = sites[i].executable();
      out += cases[i].what;
      worker.Ask(exe, env);
      const uint64_t given = worker.Given();
      worker.Ask(exe, env);
      out += worker.Given() == given + 1 ? ": kept" : ": not kept";
      fs::permissions(sites[i].dir().Path("elsewhere/closed"), fs::perms::none);
      const Answered fresh = worker.Fresh(exe, env);
      out += fresh.log.empty() ? ", no refusal logged" : ", refusal logged";
      out += worker.Ask(exe, env) == fresh ? ", the same\n" : ", other than a fresh build\n";
    }
    return out;
  });
  std::string expected;
  for (const Case& c : cases) {
    expected += std::string(c.what) + ": kept, refusal logged, the same\n";
  }
  EXPECT_EQ(shown, expected);
}

TEST(AnswerCache, KeptAnswersCarryTheValidatorsAndNotModifiedOfAFreshBuild) {
  CgiFixture site;
  WriteSite(site.dir(), "CacheSeconds=60\n");
  const std::string exe = site.executable();
  Worker worker;
  WaitOutRacyWindow({&site.dir()});
  const Env list = Request("/list", "p=1");
  const Answered first = worker.Ask(exe, list);
  ASSERT_NE(first.bytes.find("ETag: \""), std::string::npos) << first.bytes;
  const size_t tag_at = first.bytes.find("ETag: ") + 6;
  const std::string etag = first.bytes.substr(tag_at, first.bytes.find('\r', tag_at) - tag_at);

  Env if_none_match = list;
  if_none_match["HTTP_IF_NONE_MATCH"] = etag;
  Env head = if_none_match;
  head["REQUEST_METHOD"] = "HEAD";
  Env other_tag = list;
  other_tag["HTTP_IF_NONE_MATCH"] = "\"0\"";
  Env since = list;
  since["HTTP_IF_MODIFIED_SINCE"] = "Fri, 31 Dec 2100 23:59:59 GMT";
  for (const Env& env : {list, if_none_match, head, other_tag, since}) {
    SCOPED_TRACE(env.count("HTTP_IF_NONE_MATCH") ? env.at("HTTP_IF_NONE_MATCH") : "no tag");
    const Answered fresh = worker.Fresh(exe, env);
    EXPECT_EQ(worker.Ask(exe, env), fresh);
    const uint64_t given = worker.Given();
    EXPECT_EQ(worker.Ask(exe, env), fresh);
    EXPECT_EQ(worker.Given(), given + 1);
  }
  EXPECT_TRUE(worker.Ask(exe, if_none_match).bytes.starts_with("Status: 304 Not Modified\r\n"));
}

// The bound on what a worker keeps counts everything a kept answer holds:
// the page for a PATH_INFO of 1 MiB holds its picture's path and its
// caption's path in its record, beside a key of 1 MiB. Twenty-four of them
// hold more than the 64 MiB bound, so the first cannot still be kept after
// the last.
TEST(AnswerCache, EverythingAnAnswerHoldsCountsAgainstTheBound) {
  CgiFixture site;
  WriteSite(site.dir());
  const std::string exe = site.executable();
  const auto env = [](int i) {
    std::string path_info = "/";
    path_info.append(size_t{1} << 20, static_cast<char>('a' + i));
    path_info += ".jpg";
    return Request(path_info, "p=1");
  };
  constexpr int kAnswers = 24;
  Worker worker;
  WaitOutRacyWindow({&site.dir()});
  for (int i = 0; i < kAnswers; ++i) worker.Ask(exe, env(i));
  uint64_t given = worker.Given();
  EXPECT_EQ(worker.Ask(exe, env(kAnswers - 1)), worker.Fresh(exe, env(kAnswers - 1)));
  EXPECT_EQ(worker.Given(), given + 1) << "the last answer is not kept";
  given = worker.Given();
  EXPECT_EQ(worker.Ask(exe, env(0)), worker.Fresh(exe, env(0)));
  EXPECT_EQ(worker.Given(), given) << "the first answer is still kept";
}

// The shapes of the requests (the variables each build read, in order) are
// kept with the answers: let go of with them, and counted against the same
// bound. Each build here reads one variable of its own name, a shape of its
// own.
TEST(AnswerCache, RequestShapesAreLetGoWithTheAnswersAndCountAgainstTheBound) {
  KeptSite site;
  const auto keep = [](AnswerCache& cache, const std::string& name) {
    cache.StartBuild();
    auto answer = std::make_shared<AnswerCache::Answer>();
    answer->response.SetContent("the page of " + name.substr(0, 8));
    answer->record.Enable();
    cache.EndBuild("/cgi-bin/gallery.cgi", {{name, "value"}}, answer);
  };
  const auto kept = [](AnswerCache& cache, const std::string& name) {
    const FakeRequestSource source(Env{{name, "value"}});
    return cache.Find("/cgi-bin/gallery.cgi", source) != nullptr;
  };

  AnswerCache cache(site);
  for (int i = 0; i < 100; ++i) {
    const std::string name = "VARIABLE_" + std::to_string(i);
    keep(cache, name);
    EXPECT_TRUE(kept(cache, name)) << "shape " << i << " not kept";
  }
  EXPECT_FALSE(kept(cache, "VARIABLE_0")) << "kept after its shape was let go";
  cache.Forget();
  EXPECT_EQ(cache.bytes(), 0u);
  EXPECT_FALSE(kept(cache, "VARIABLE_99")) << "kept after Forget";

  constexpr size_t kBound = 64 << 10;
  AnswerCache bounded(site, kBound);
  keep(bounded, "SMALL");
  keep(bounded, std::string(kBound, 'N'));
  EXPECT_FALSE(kept(bounded, std::string(kBound, 'N'))) << "a shape over the bound kept";
  EXPECT_TRUE(kept(bounded, "SMALL")) << "let go for an answer that is not kept";
  keep(bounded, std::string(kBound * 6 / 10, 'A'));
  EXPECT_TRUE(kept(bounded, std::string(kBound * 6 / 10, 'A')));
  EXPECT_LE(bounded.bytes(), kBound);
  keep(bounded, std::string(kBound * 6 / 10, 'B'));
  EXPECT_TRUE(kept(bounded, std::string(kBound * 6 / 10, 'B')));
  EXPECT_LE(bounded.bytes(), kBound);
  EXPECT_FALSE(kept(bounded, std::string(kBound * 6 / 10, 'A'))) << "two shapes over the bound";
}

// The value of the header line `name` in `bytes`, or nothing.
std::string HeaderValue(const std::string& bytes, const std::string& name) {
  const size_t start = bytes.find("\r\n" + name + ": ");
  if (start == std::string::npos) return {};
  const size_t from = start + name.size() + 4;
  return bytes.substr(from, bytes.find('\r', from) - from);
}

// The picture folder a link switched to an older copy and back: each
// switch is a new page, whose Last-Modified is the link's, later than what
// a client holding the page before was given, so that its date alone
// brings it the new page, from a worker as from a fresh build. Two workers
// share the site: the first keeps the page of the first copy, the second
// answers while the link leads to the older one, and back on the first
// copy every file is as it was when the first worker kept its page; only
// the link tells.
TEST(AnswerCache, ASwitchedLinkIsANewPageWithALaterDate) {
  CgiFixture site;
  WriteSite(site.dir(), "CacheSeconds=60\n");
  fs::rename(site.dir().Path("pics"), site.dir().Path("new"));
  site.dir().Write("old/b.gif", "picture");
  fs::create_symlink("new", site.dir().Path("pics"));
  const std::string exe = site.executable();
  const Env list = Request("/list", "p=1");
  Worker first, second;
  WaitOutRacyWindow({&site.dir()});
  std::string held = HeaderValue(first.Ask(exe, list).bytes, "Last-Modified");
  ASSERT_FALSE(held.empty());
  uint64_t given = first.Given();
  first.Ask(exe, list);
  ASSERT_EQ(first.Given(), given + 1) << "not kept";
  for (const auto& [target, worker] : {std::pair{"old", &second}, std::pair{"new", &first}}) {
    SCOPED_TRACE(target);
    fs::create_symlink(target, site.dir().Path("pics.new"));
    fs::rename(site.dir().Path("pics.new"), site.dir().Path("pics"));
    WaitOutRacyWindow({&site.dir()});
    Env since = list;
    since["HTTP_IF_MODIFIED_SINCE"] = held;
    given = worker->Given();
    const Answered answer = worker->Ask(exe, since);
    EXPECT_EQ(worker->Given(), given) << "a kept answer given after the link changed";
    EXPECT_EQ(answer, worker->Fresh(exe, since));
    EXPECT_TRUE(answer.bytes.starts_with("Status: 200 OK\r\n")) << answer.bytes;
    held = HeaderValue(answer.bytes, "Last-Modified");
  }
}

// A folder that cannot be read (here: no descriptor left to open it, and a
// time order, whose kept list is checked entry by entry in the folder)
// gives the page of what was read, no-store, and one line in the log; it
// is never kept, and the page kept before comes back once the folder can
// be read again.
TEST(AnswerCache, AFolderThatCannotBeReadIsNeverKept) {
  CgiFixture site;
  WriteSite(site.dir(), "CacheSeconds=60\nOrder=newest\n");
  const std::string exe = site.executable();
  const Env list = Request("/list", "p=1");
  Worker worker;
  WaitOutRacyWindow({&site.dir()});
  const Answered good = worker.Ask(exe, list);
  ASSERT_TRUE(good.bytes.starts_with("Status: 200 OK\r\n")) << good.bytes;
  ASSERT_EQ(worker.Ask(exe, list), good);

  std::vector<Answered> failed;
  ASSERT_TRUE(WithNoDescriptorLeft([&] {
    for (int round = 0; round < 2; ++round) failed.push_back(worker.Ask(exe, list));
  }));

  const std::string empty = "<body>" + Banner() + kNoImagesRow + "</body>";
  for (const Answered& answer : failed) {
    EXPECT_EQ(answer.bytes, "Status: 200 OK\r\nContent-Type: text/html\r\n"
                            "Cache-Control: no-store\r\nContent-Length: " +
                                std::to_string(empty.size()) + "\r\nContent:\r\n\r\n" +
                                empty);
    EXPECT_EQ(answer.log, std::string(program_invocation_short_name) + ": picture folder " +
                              site.dir().Path("pics") + " cannot be listed: Too many open files\n");
  }
  EXPECT_EQ(worker.Ask(exe, list), good);
  const uint64_t given = worker.Given();
  EXPECT_EQ(worker.Ask(exe, list), good);
  EXPECT_EQ(worker.Given(), given + 1) << "the good page is not kept again";
}

}  // namespace
}  // namespace gallery::testing
