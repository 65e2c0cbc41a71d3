#pragma once
// The one expectation for a text that must hold a part: a failure shows the
// part and the whole text. Occurrences counts a part that must come a number
// of times.
//
//   EXPECT_CONTAINS(out.Output(), "load ok");
//   ASSERT_CONTAINS(log, "Init folder " + folder + "\n") << "after the scan";
//   EXPECT_EQ(testsupport::Occurrences(log, "scanned again\n"), 2u) << log;
#include <gtest/gtest.h>

#include <cstddef>
#include <string>

namespace testsupport {

// How many times `part` occurs in `text`, overlapping occurrences counted.
inline std::size_t Occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

inline ::testing::AssertionResult TextContains(const char* textExpression, const char* partExpression,
                                               const std::string& text, const std::string& part) {
  if (text.find(part) != std::string::npos) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << textExpression << " does not contain " << partExpression << ":\n  part: \""
                                       << part << "\"\n  text: \"" << text << "\"";
}

}  // namespace testsupport

#define EXPECT_CONTAINS(text, part) EXPECT_PRED_FORMAT2(::testsupport::TextContains, text, part)
#define ASSERT_CONTAINS(text, part) ASSERT_PRED_FORMAT2(::testsupport::TextContains, text, part)
