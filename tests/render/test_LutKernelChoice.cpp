#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "render/LutKernel.h"

namespace {

// The sets the kernel tests run here: every built-in set this processor runs.
std::vector<std::string_view> TestedVariants() {
  std::vector<std::string_view> tested;
  for (std::string_view variant : render::LutKernelVariants()) {
    if (render::LutKernelVariantRuns(variant)) tested.push_back(variant);
  }
  return tested;
}

bool IsTested(std::string_view variant) {
  const std::vector<std::string_view> tested = TestedVariants();
  return std::find(tested.begin(), tested.end(), variant) != tested.end();
}

TEST(ChooseLutKernelVariant, ChoosesBySpeedOnlyAmongTheSetsThatRunAndAreTested) {
  // The trial's winner depends on the processor and the moment; whichever it
  // is, the kernel tests must have run it.
  EXPECT_TRUE(IsTested(render::ChooseLutKernelVariant())) << render::ChooseLutKernelVariant();
}

TEST(ChooseLutKernelVariant, TakesAForcedSetThatRunsHere) {
  for (std::string_view variant : TestedVariants()) {
    EXPECT_EQ(render::ChooseLutKernelVariant(variant), variant);
  }
}

TEST(ChooseLutKernelVariant, ReportsAForcedSetThatDoesNotRunAndChoosesAnother) {
  std::vector<std::string> refused = {"MMX", "avx2", "AVX-512 "};
  for (std::string_view variant : render::LutKernelVariants()) {
    if (!render::LutKernelVariantRuns(variant)) refused.emplace_back(variant);
  }
  for (const std::string& variant : refused) {
    testing::internal::CaptureStderr();
    const std::string_view chosen = render::ChooseLutKernelVariant(variant);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "No LUT kernel set \"" + variant + "\" runs here; the fastest is chosen instead\n");
    EXPECT_TRUE(IsTested(chosen)) << chosen;
  }
}

// This program runs with the environment naming the one-pixel kernels (see
// CMakeLists.txt): the process's choice follows it.
TEST(ChosenLutKernelVariant, IsTheSetTheEnvironmentNames) {
  EXPECT_EQ(render::ChosenLutKernelVariant(), "scalar");
}

}  // namespace
