// The finished answers a FastCGI worker keeps, answered here in-process as a
// worker answers them: every answer, kept or built, must be the very bytes
// (and the very log lines) that a process keeping nothing gives for the same
// request at the same moment, and a kept answer must be given again only
// while nothing it was made from has changed.
//
// Nothing is kept whose sources are less than 2 s old (kRacyWindowNs), so
// each table makes all its sites (asking each while it is young), waits
// the window out once, asks twice (the second must be a kept answer), makes
// each case's change and asks again. The kinds of change are the ones the
// HTTP validators are tested against too (tests/support/site_changes.h).

#include "app/answer_cache.h"

#include <gtest/gtest.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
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
#include "tests/support/no_descriptor_left.h"
#include "tests/support/recording_sink.h"
#include "tests/support/site_changes.h"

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

// What a worker must do with its kept answer after a change.
enum class AfterChange {
  // The answer (its bytes or its log lines) changed: built afresh.
  kNewAnswer,
  // A source of the page changed but the answer is the same bytes: built
  // afresh all the same, as only its sources say it is still right.
  kSameAnswerBuiltAgain,
  // Nothing the page is made of changed: the kept answer is given.
  kKept,
};

// Every kind of site change (tests/support/site_changes.h), each in a site
// of its own, asked as its own page before and after the change.
TEST(AnswerCache, KeptWhileNothingChangesAndBuiltAgainAfterEveryKindOfChange) {
  using enum AfterChange;
  const std::map<std::string, AfterChange> expected = {
      {"a picture added before the others", kNewAnswer},
      // The first page and the number of pages stay.
      {"a picture added after the others", kSameAnswerBuiltAgain},
      {"a picture removed", kNewAnswer},
      {"a picture renamed", kNewAnswer},
      {"a thumbnail added", kNewAnswer},
      {"a thumbnails folder made", kNewAnswer},
      {"a picture dated back in a time order", kNewAnswer},
      {"a picture's permissions changed in a time order, with validators", kNewAnswer},
      {"the index of dates taken rewritten in Order=taken", kNewAnswer},
      {"the template rewritten", kNewAnswer},
      {"the template rewritten with its times kept", kNewAnswer},
      {"the settings changed", kNewAnswer},
      {"the settings rewritten to the same page", kSameAnswerBuiltAgain},
      // Without validators the program's time is in no byte of the page,
      // and the worker answers with the code it runs.
      {"the program touched", kKept},
      {"the caption rewritten", kNewAnswer},
      {"the caption rewritten with its times kept", kNewAnswer},
      {"a caption added", kNewAnswer},
      {"the picture rewritten", kSameAnswerBuiltAgain},
      {"the picture removed", kNewAnswer},
      {"the picture dated an hour ahead", kSameAnswerBuiltAgain},
      {"a neighbour added", kNewAnswer},
      {"a missing picture made in a folder that is there", kNewAnswer},
      {"a missing picture made, and its folder", kNewAnswer},
      {"a folder made on the way to a missing picture", kSameAnswerBuiltAgain},
      {"the picture folder removed under a picture page of no name", kNewAnswer},
      {"a picture added to an album shown beside the pictures", kNewAnswer},
      {"a picture added to one of two albums", kNewAnswer},
      {"a linked picture's target becomes a folder", kNewAnswer},
      {"a link to nowhere on a missing picture's way comes to lead to a folder, with "
       "validators",
       kNewAnswer},
      {"with Thumbnails=make, a picture rewritten in place after its 2x thumbnail",
       kNewAnswer},
      {"with Thumbnails=make, a 2x thumbnail removed", kNewAnswer},
      {"files that are no source of the page", kKept},
  };
  const std::vector<AfterChange> after_change = InTableOrder(expected);
  ASSERT_EQ(after_change.size(), SiteChanges().size());
  const std::vector<SiteChange>& changes = SiteChanges();

  Worker worker;
  SitePerChange sites("", [](const TempDir& dir, std::string_view first_lines) {
    WriteSite(dir, first_lines);
  });
  const auto env = [](const SiteChange& c) { return Request(c.path_info, c.query); };

  // Each site asked as soon as it is made, young whatever the machine's load.
  for (size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(std::string("young: ") + changes[i].name);
    const uint64_t given = worker.Given();
    const std::string exe = sites.MakeNext().executable();
    EXPECT_EQ(worker.Ask(exe, env(changes[i])), worker.Fresh(exe, env(changes[i])));
    EXPECT_EQ(worker.Ask(exe, env(changes[i])), worker.Fresh(exe, env(changes[i])));
    EXPECT_EQ(worker.Given(), given) << "kept while its files were younger than the window";
  }

  WaitOutRacyWindow(sites.dirs());
  std::vector<Answered> before;
  for (size_t i = 0; i < changes.size(); ++i) {
    SCOPED_TRACE(std::string("settled: ") + changes[i].name);
    const std::string exe = sites[i].executable();
    before.push_back(worker.Ask(exe, env(changes[i])));
    EXPECT_EQ(before.back(), worker.Fresh(exe, env(changes[i])));
    EXPECT_EQ(before.back().log, "");
    const uint64_t given = worker.Given();
    EXPECT_EQ(worker.Ask(exe, env(changes[i])), before.back());
    EXPECT_EQ(worker.Given(), given + 1) << "not kept while nothing changed";
  }

  sites.ApplyAll();
  for (size_t i = 0; i < changes.size(); ++i) {
    const SiteChange& c = changes[i];
    SCOPED_TRACE(std::string("changed: ") + c.name);
    const std::string exe = sites[i].executable();
    const uint64_t given = worker.Given();
    const Answered after = worker.Ask(exe, env(c));
    EXPECT_EQ(after, worker.Fresh(exe, env(c)));
    switch (after_change[i]) {
      case kNewAnswer:
        EXPECT_NE(after, before[i]) << "the case changes nothing in the answer";
        EXPECT_EQ(worker.Given(), given) << "a kept answer given after its page changed";
        break;
      case kSameAnswerBuiltAgain:
        EXPECT_EQ(after, before[i]) << "the case changes the answer";
        EXPECT_EQ(worker.Given(), given) << "a kept answer given after a source changed";
        break;
      case kKept:
        EXPECT_EQ(worker.Given(), given + 1);
        break;
    }
  }
}

// A 404 (NotFound=404) has no validators, so it is no case of the table
// of site changes, whose other suite holds each change to a tag or date:
// it is kept with its status, and only while the name stays unknown.
TEST(AnswerCache, A404IsKeptOnlyWhileItsNameStaysUnknown) {
  struct Case {
    const char* what;
    std::string path_info;
    std::string settings;
    std::string made;  // the file whose coming makes the name known
  };
  const Case cases[] = {
      {"an unknown picture comes to be", "/z.jpg", "NotFound=404\n", "pics/z.jpg"},
      {"an unknown album comes to be", "/list/new", "NotFound=404\nAlbums=1\n",
       "pics/new/x.jpg"},
  };
  Worker worker;
  FixturePerCase sites;
  for (const Case& c : cases) WriteSite(sites.Add().dir(), c.settings);
  WaitOutRacyWindow(sites.dirs());
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.what);
    const std::string exe = sites[i].executable();
    const Env env = Request(c.path_info, c.path_info == "/z.jpg" ? "p=1" : "");
    const Answered before = worker.Ask(exe, env);
    EXPECT_EQ(before, worker.Fresh(exe, env));
    EXPECT_NE(before.bytes.find("Status: 404 Not Found\r\n"), std::string::npos);
    uint64_t given = worker.Given();
    EXPECT_EQ(worker.Ask(exe, env), before);
    EXPECT_EQ(worker.Given(), given + 1) << "a 404 not kept while nothing changed";

    sites[i].dir().Write(c.made, "picture");
    given = worker.Given();
    const Answered after = worker.Ask(exe, env);
    EXPECT_EQ(after, worker.Fresh(exe, env));
    EXPECT_NE(after, before) << "the name came to be known, and nothing changed";
    EXPECT_EQ(worker.Given(), given) << "a kept 404 given after its name came to be";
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
