/*
 * Runs an action and turns the way it ended into a gtest result: success only for the expected
 * failure, a description for a normal return or another std::exception, while anything else thrown
 * passes on to the caller.
 */
#include "tests/support/expect_failure.h"

#include <cstring>
#include <exception>

#include "runtime/errors.h"

namespace gallery::testing {

::testing::AssertionResult FailsWith(const char* kind, std::string_view message,
                                     const std::function<void()>& action) {
  try {
    action();
  } catch (const Exception& e) {
    // Kinds are compared by their text, since equal names need not share one address.
    if (std::strcmp(e.Kind(), kind) == 0 && e.Message() == message) {
      return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "failed with " << e.Kind() << " \"" << e.Message() << "\", not " << kind
           << " \"" << message << "\"";
  } catch (const std::exception& e) {
    return ::testing::AssertionFailure()
           << "threw \"" << e.what() << "\", not " << kind << " \"" << message << "\"";
  }
  return ::testing::AssertionFailure()
         << "did not fail; expected " << kind << " \"" << message << "\"";
}

}  // namespace gallery::testing
