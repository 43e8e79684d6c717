// The kinds of change a site goes through under a page answered before
// them: a picture added, a caption rewritten, a link coming to lead
// somewhere, a time set back. Two layers must see every one of them: the
// answers a FastCGI worker keeps (a kept answer is given only while it is
// what a fresh build gives) and the validators a client holds (another tag
// or a later Last-Modified). Each of their suites runs over the whole table
// and says, by the change's name, what it expects of it; InTableOrder fails
// a suite that leaves a change out, so that a change added here must be
// answered for in both.
#ifndef GALLERY_TESTS_SUPPORT_SITE_CHANGES_H_
#define GALLERY_TESTS_SUPPORT_SITE_CHANGES_H_

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/cgi_fixture.h"

namespace gallery::testing {

// The site a change is prepared in and made to.
struct SiteToChange {
  const TempDir& dir;
  // The settings lines written before the usual ones (the suite's, then
  // the change's): a change that rewrites the settings file keeps them.
  std::string first_lines;
};

struct SiteChange {
  // Unique in the table: the suites' expectations are found by it.
  const char* name;
  // The page asked for before and after the change.
  std::string path_info;
  std::string query;
  // Settings lines the change needs, after the suite's own first lines.
  std::string settings;
  // What the change needs beyond the suite's small site (WriteSmallSite,
  // with the two templates of the suite's choice); may be null.
  std::function<void(const SiteToChange&)> prepare;
  std::function<void(const SiteToChange&)> apply;
};

// Every kind of change, in the order the suites run them.
const std::vector<SiteChange>& SiteChanges();

// Names of SiteChanges() missing from `names`, and names in `names` that
// no change has, one a line; empty when `names` answers for every change
// and no other.
std::string UnansweredChanges(const std::vector<std::string>& names);

// The expectations of `expected`, by change name, in the order of
// SiteChanges(); an empty list, and a failure saying which names are
// wrong, unless `expected` answers for every change and no other.
template <typename Expectation>
std::vector<Expectation> InTableOrder(const std::map<std::string, Expectation>& expected) {
  std::vector<std::string> names;
  for (const auto& [name, expectation] : expected) names.push_back(name);
  const std::string unanswered = UnansweredChanges(names);
  if (!unanswered.empty()) {
    ADD_FAILURE() << "the expectations do not match the table of site changes:\n"
                  << unanswered;
    return {};
  }
  std::vector<Expectation> ordered;
  for (const SiteChange& change : SiteChanges()) ordered.push_back(expected.at(change.name));
  return ordered;
}

// A site per change of SiteChanges(), in table order, made one after
// another so that one WaitOutRacyWindow serves them all: each written by
// the suite's `write` with `suite_lines` and then the change's settings
// as its first settings lines, then prepared for its change.
class SitePerChange {
 public:
  using Write = std::function<void(const TempDir& dir, std::string_view first_lines)>;
  // Makes no site yet.
  SitePerChange(std::string_view suite_lines, const Write& write);

  // Makes the site of the next change and returns it: for a suite that
  // asks each site while it is young, however long making them all takes.
  CgiFixture& MakeNext();
  // Makes the sites of every change not made yet.
  void MakeAll();

  CgiFixture& operator[](size_t i) { return sites_[i]; }
  std::vector<const TempDir*> dirs() const { return sites_.dirs(); }

  // Makes each change in its own site.
  void ApplyAll();

 private:
  SiteToChange ToChange(size_t i);

  std::string suite_lines_;
  Write write_;
  size_t made_ = 0;
  FixturePerCase sites_;
};

}  // namespace gallery::testing

#endif  // GALLERY_TESTS_SUPPORT_SITE_CHANGES_H_
