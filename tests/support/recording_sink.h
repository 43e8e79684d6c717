// A response as a test captures it: every write the program makes, in
// order, so that a test can check how the answer was cut up as well as its
// bytes.
#ifndef GALLERY_TESTS_SUPPORT_RECORDING_SINK_H_
#define GALLERY_TESTS_SUPPORT_RECORDING_SINK_H_

#include <string>
#include <string_view>
#include <vector>

#include "app/cgi_io.h"

namespace gallery::testing {

class RecordingSink : public ResponseSink {
 public:
  void Write(std::string_view bytes) override { writes.emplace_back(bytes); }

  // Every write joined: the bytes a client receives.
  std::string bytes() const {
    std::string all;
    for (const std::string& piece : writes) all += piece;
    return all;
  }

  std::vector<std::string> writes;
};

}  // namespace gallery::testing

#endif  // GALLERY_TESTS_SUPPORT_RECORDING_SINK_H_
