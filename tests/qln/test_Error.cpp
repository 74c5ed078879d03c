/*
 * Checks that QLNErr is thrown outside the std::exception hierarchy, keeps its code, message and
 * details when copied, and that the message table has an entry for each of its 16 codes.
 */
#include "qln/Error.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

using QLN::ErrorCode;
using QLN::QLNErr;

TEST(QLNErr, IsNotCaughtByAStandardExceptionHandler) {
  bool caught_as_client_error = false;
  try {
    try {
      throw QLNErr(ErrorCode::TimeoutExceeded, "30 seconds");
    } catch (const std::exception&) {
      FAIL() << "a client error must not look like a standard exception";
    }
  } catch (const QLNErr& error) {
    caught_as_client_error = true;
    EXPECT_EQ(error.code, ErrorCode::TimeoutExceeded);
    EXPECT_EQ(error.message, "30 seconds");
    EXPECT_EQ(error.details, "");
  }
  EXPECT_TRUE(caught_as_client_error);
}

TEST(QLNErr, CopiesAllThreeTexts) {
  const QLNErr original(ErrorCode::PluginException, "boom", "While getting the result");
  const QLNErr copy = original;
  EXPECT_EQ(copy.code, ErrorCode::PluginException);
  EXPECT_EQ(copy.message, "boom");
  EXPECT_EQ(copy.details, "While getting the result");
  // Pins the enum's numeric value, so reordering the codes would be caught.
  EXPECT_EQ(static_cast<int>(copy.code), 14);
}

TEST(ErrorMessages, EveryCodeHasItsStandardMessage) {
  ASSERT_EQ(QLN::error_messages.size(), 16u);
  // UnknownError must come first in the table's iteration order.
  EXPECT_EQ(QLN::error_messages.begin()->first, ErrorCode::UnknownError);
  EXPECT_EQ(QLN::error_messages.at(ErrorCode::InstallationError), "Installation error.");
  EXPECT_EQ(QLN::error_messages.at(ErrorCode::VersionMismatch), "QLN Version mismatch between lib and headers");
}

}  // namespace
