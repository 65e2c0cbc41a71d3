#pragma once
// The one expectation for a text that must hold a part: a failure shows the
// part and the whole text.
//
//   EXPECT_CONTAINS(out.Output(), "load ok");
//   ASSERT_CONTAINS(log, "Init folder " + folder + "\n") << "after the scan";
#include <gtest/gtest.h>

#include <string>

namespace testsupport {

inline ::testing::AssertionResult TextContains(const char* textExpression, const char* partExpression,
                                               const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << textExpression << " does not contain " << partExpression << ":\n  part: \""
                                       << part << "\"\n  text: \"" << text << "\"";
}

}  // namespace testsupport

#define EXPECT_CONTAINS(text, part) EXPECT_PRED_FORMAT2(::testsupport::TextContains, text, part)
#define ASSERT_CONTAINS(text, part) ASSERT_PRED_FORMAT2(::testsupport::TextContains, text, part)
