// Suite acquisition against the stand-in host's registry.
#include "Suites.h"

#include <gtest/gtest.h>

#include "host/Host.h"

namespace {

class Suites : public ::testing::Test {
 protected:
  Suites() : in_data_(host_.NewInData()) {}

  int Acquired(const char* name, std::int32_t version) {
    return host_.Suites().AcquireCount(name, version);
  }

  host::Host host_;
  PF_InData in_data_;
  PF_OutData out_data_{};
};

// Two Gets of one suite hand back the same pointer, and the registry holds one entry per distinct
// suite, not per Get. After the scope the acquire count of 1 shows the second Get came from the
// cache, and the cache's end released both suites without a misuse.
TEST_F(Suites, CacheAcquiresOnceAndReleasesAllAtTheEnd) {
  {
    SuiteCache suites(in_data_.pica_basicP);
    const auto* first = suites.Get<PF_HandleSuite2>();
    const auto* again = suites.Get<PF_HandleSuite2>();
    EXPECT_EQ(first, again);
    suites.Get<PF_ANSICallbacksSuite1>();
    EXPECT_EQ(host_.Suites().Unreleased().size(), 2u);
  }
  EXPECT_EQ(Acquired(kPFHandleSuite, 2), 1);
  EXPECT_TRUE(host_.Suites().Unreleased().empty());
  EXPECT_TRUE(host_.Suites().TakeMisuses().empty());
}

// Once a suite is made unavailable, Get throws the A_long PF_Err_BAD_CALLBACK_PARAM even after an
// earlier Get of another suite succeeded on the same cache.
TEST_F(Suites, CacheThrowsBadCallbackParamForAMissingSuite) {
  host_.Faults().MakeSuiteUnavailable(kPFWorldSuite, kPFWorldSuiteVersion2);
  SuiteCache suites(in_data_.pica_basicP);
  suites.Get<PF_HandleSuite2>();
  try {
    suites.Get<PF_WorldSuite2>();
    FAIL() << "no exception";
  } catch (A_long err) {
    EXPECT_EQ(err, PF_Err_BAD_CALLBACK_PARAM);
  }
  // A suite the host never had fails the same way.
  EXPECT_THROW(suites.Acquire("PF No Such Suite", 1), A_long);
}

// Unlike the cache, ScopedSuite throws A_Err_MISSING_SUITE, and before throwing it asks the host
// to show return_msg through PF_OutFlag_DISPLAY_ERROR_MESSAGE. Nothing stays acquired after the
// failed constructor.
TEST_F(Suites, ScopedSuiteShowsTheMessageAndThrowsMissingSuite) {
  host_.Faults().MakeSuiteUnavailable(kPFPixelFormatSuite, 1);
  try {
    ScopedSuite<PF_PixelFormatSuite1> formats(&in_data_, &out_data_);
    FAIL() << "no exception";
  } catch (A_long err) {
    EXPECT_EQ(err, A_Err_MISSING_SUITE);
  }
  EXPECT_TRUE(out_data_.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
  EXPECT_STREQ(out_data_.return_msg, "Not able to acquire AEFX Suite.");
  EXPECT_TRUE(host_.Suites().Unreleased().empty());
}

// The suite's functions are reached through operator->. With no failure, out_flags stays 0, so no
// message is requested.
TEST_F(Suites, ScopedSuiteReleasesAtTheEndOfItsScope) {
  {
    ScopedSuite<PF_PixelFormatSuite1> formats(&in_data_, &out_data_);
    EXPECT_EQ(formats->ClearSupportedPixelFormats(in_data_.effect_ref), PF_Err_NONE);
    EXPECT_EQ(host_.Suites().Unreleased().size(), 1u);
  }
  EXPECT_TRUE(host_.Suites().Unreleased().empty());
  EXPECT_EQ(out_data_.out_flags, 0);
}

// The NoThrow forms report failure as PF_Err_BAD_CALLBACK_PARAM with a message instead of
// throwing. On a failed acquire the out pointer is written as nullptr. A release with no matching
// acquire also fails, and the registry records it as a misuse.
TEST_F(Suites, NonThrowingAcquireAndReleaseReturnBadCallbackParam) {
  // The pointer starts non-null (its own address), so the nullptr checked below proves the failed
  // acquire wrote it.
  const void* suite = &suite;
  EXPECT_EQ(AcquireSuiteNoThrow(&in_data_, &out_data_, "PF No Such Suite", 1, &suite),
            PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_EQ(suite, nullptr);
  EXPECT_STREQ(out_data_.return_msg, "Not able to acquire AEFX Suite.");

  // Reset so the release's message and flag are not mistaken for what the failed acquire left.
  out_data_ = PF_OutData{};
  EXPECT_EQ(ReleaseSuiteNoThrow(&in_data_, &out_data_, kPFHandleSuite, 2),
            PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_STREQ(out_data_.return_msg, "Not able to release AEFX Suite.");
  EXPECT_TRUE(out_data_.out_flags & PF_OutFlag_DISPLAY_ERROR_MESSAGE);
  host_.Suites().TakeMisuses();  // the release without acquisition is recorded there too

  EXPECT_EQ(AcquireSuiteNoThrow(&in_data_, &out_data_, kPFHandleSuite, 2, &suite), PF_Err_NONE);
  EXPECT_NE(suite, nullptr);
  EXPECT_EQ(ReleaseSuiteNoThrow(&in_data_, &out_data_, kPFHandleSuite, 2), PF_Err_NONE);
}

// Registers the four Drawbot suites as zeroed tables at the versions the tests use. The tests
// compare the pointers handed back against these members' addresses.
class DrawbotSuites : public Suites {
 protected:
  DrawbotSuites() {
    host_.Suites().Register(kDRAWBOT_DrawSuite, 1, &draw_);
    host_.Suites().Register(kDRAWBOT_SupplierSuite, 1, &supplier_);
    host_.Suites().Register(kDRAWBOT_SurfaceSuite, 2, &surface_);
    host_.Suites().Register(kDRAWBOT_PathSuite, 1, &path_);
  }
  DRAWBOT_DrawbotSuite1 draw_{};
  DRAWBOT_SupplierSuite1 supplier_{};
  DRAWBOT_SurfaceSuite2 surface_{};
  DRAWBOT_PathSuite1 path_{};
};

TEST_F(DrawbotSuites, AcquiredTogetherAndReleasedTogether) {
  DRAWBOT_Suites suites{};
  ASSERT_EQ(AEFX_AcquireDrawbotSuites(&in_data_, &out_data_, &suites), PF_Err_NONE);
  EXPECT_EQ(suites.drawbot_suiteP, &draw_);
  EXPECT_EQ(suites.supplier_suiteP, &supplier_);
  EXPECT_EQ(suites.surface_suiteP, &surface_);
  EXPECT_EQ(suites.path_suiteP, &path_);
  EXPECT_EQ(AEFX_ReleaseDrawbotSuites(&in_data_, &out_data_), PF_Err_NONE);
  EXPECT_TRUE(host_.Suites().Unreleased().empty());
}

// Acquisition is all or nothing. With the surface suite withheld, the call fails, the destination
// keeps its null draw-suite pointer, and every suite acquired before the failure is released
// again.
TEST_F(DrawbotSuites, OneMissingLeavesNoneAcquired) {
  host_.Faults().MakeSuiteUnavailable(kDRAWBOT_SurfaceSuite, 2);
  DRAWBOT_Suites suites{};
  EXPECT_EQ(AEFX_AcquireDrawbotSuites(&in_data_, &out_data_, &suites), PF_Err_BAD_CALLBACK_PARAM);
  EXPECT_STREQ(out_data_.return_msg, "Not able to acquire AEFX Suite.");
  EXPECT_EQ(suites.drawbot_suiteP, nullptr);
  EXPECT_TRUE(host_.Suites().Unreleased().empty());
}

// A null destination is rejected with PF_Err_UNRECOGNIZED_PARAM_TYPE and a message naming the
// function.
TEST_F(DrawbotSuites, NoDestination) {
  EXPECT_EQ(AEFX_AcquireDrawbotSuites(&in_data_, &out_data_, nullptr),
            PF_Err_UNRECOGNIZED_PARAM_TYPE);
  EXPECT_STREQ(out_data_.return_msg, "NULL suite pointer passed to AEFX_AcquireDrawbotSuites");
}

}  // namespace
