/*
 * Checks that GetEnv returns a set variable's value, and no value at all once the variable is
 * unset.
 */
#include "platform/Environment.h"

#include <gtest/gtest.h>

#include <cstdlib>

TEST(Environment, ReadsSetAndUnsetVariables) {
  ::setenv("TINTORA_TEST_VARIABLE", "a value", 1);
  EXPECT_EQ(platform::GetEnv("TINTORA_TEST_VARIABLE"), "a value");
  ::unsetenv("TINTORA_TEST_VARIABLE");
  EXPECT_FALSE(platform::GetEnv("TINTORA_TEST_VARIABLE").has_value());
}
