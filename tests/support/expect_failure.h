// Checks that code fails as the gallery fails: by throwing
// gallery::Exception of one kind with one exact message (runtime/errors.h).
#ifndef GALLERY_TESTS_SUPPORT_EXPECT_FAILURE_H_
#define GALLERY_TESTS_SUPPORT_EXPECT_FAILURE_H_

#include <gtest/gtest.h>

#include <functional>
#include <string_view>

namespace gallery::testing {

// Success when `action` throws gallery::Exception of `kind` (one of the
// kind names of runtime/errors.h) with exactly `message`; otherwise a
// failure that says what happened instead. For EXPECT_TRUE and ASSERT_TRUE,
// so the caller can stream its own context after it:
//   EXPECT_TRUE(FailsWith(kEConvertError, "...", [&] { Decode(text); })) << text;
::testing::AssertionResult FailsWith(const char* kind, std::string_view message,
                                     const std::function<void()>& action);

}  // namespace gallery::testing

#endif  // GALLERY_TESTS_SUPPORT_EXPECT_FAILURE_H_
