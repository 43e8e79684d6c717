// One request answered in this test process, as a CGI process (keeping
// nothing) or a FastCGI worker (keeping what it read between requests)
// would answer it: the bytes written and the log lines, together.
#ifndef GALLERY_TESTS_SUPPORT_ANSWERED_H_
#define GALLERY_TESTS_SUPPORT_ANSWERED_H_

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <string_view>

#include "app/request_cycle.h"
#include "runtime/log.h"
#include "tests/support/fake_request_source.h"
#include "tests/support/recording_sink.h"

namespace gallery::testing {

struct Answered {
  std::string bytes;
  std::string log;
  bool operator==(const Answered&) const = default;
};

inline void PrintTo(const Answered& answered, std::ostream* out) {
  *out << "bytes: " << ::testing::PrintToString(answered.bytes)
       << "\nlog: " << ::testing::PrintToString(answered.log);
}

// Answers what `source` asks as a worker keeping `kept` would, or with
// null as a process that keeps nothing.
inline Answered AnswerInProcess(RequestSource& source, const std::string& executable,
                                KeptBetweenRequests* kept) {
  Answered answered;
  const LogRedirect to_string(
      [](void* log, std::string_view line) noexcept {
        static_cast<std::string*>(log)->append(line);
      },
      &answered.log);
  RecordingSink sink;
  RunRequestCycle(source, sink, executable, kept);
  answered.bytes = sink.bytes();
  return answered;
}

inline Answered AnswerInProcess(const std::string& executable, const Env& env,
                                KeptBetweenRequests* kept) {
  FakeRequestSource source(env);
  return AnswerInProcess(source, executable, kept);
}

}  // namespace gallery::testing

#endif  // GALLERY_TESTS_SUPPORT_ANSWERED_H_
