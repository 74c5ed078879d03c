#pragma once

// Host suites, acquired by name and version from in_data->pica_basicP and
// released after use.
//
//   SuiteCache suites(in_data->pica_basicP);            // one per command
//   auto* handles = suites.Get<PF_HandleSuite2>();      // throws 516
//
//   ScopedSuite<PF_PixelFormatSuite1> formats(in_data, out_data);  // throws 13
//   formats->ClearSupportedPixelFormats(in_data->effect_ref);
//
// A suite that cannot be acquired reaches EffectMain's trap as an integer.

#include <cstdint>
#include <vector>

#include "AEGP_Suites.h"
#include "AE_Effect.h"
#include "AE_EffectSuites.h"
#include "DrawbotSuites.h"
#include "SPBasic.h"

// The name and version each suite record is acquired under.
template <typename Suite>
struct SuiteTraits;

#define TINTORA_SUITE_TRAITS(Suite, suite_name, suite_version) \
  template <>                                                  \
  struct SuiteTraits<Suite> {                                  \
    static constexpr const char* name = suite_name;            \
    static constexpr std::int32_t version = suite_version;     \
  }

TINTORA_SUITE_TRAITS(PF_HandleSuite2, kPFHandleSuite, kPFHandleSuiteVersion2);
TINTORA_SUITE_TRAITS(PF_ParamUtilsSuite3, kPFParamUtilsSuite, kPFParamUtilsSuiteVersion3);
TINTORA_SUITE_TRAITS(PF_PixelFormatSuite1, kPFPixelFormatSuite, kPFPixelFormatSuiteVersion1);
TINTORA_SUITE_TRAITS(PF_WorldSuite2, kPFWorldSuite, kPFWorldSuiteVersion2);
TINTORA_SUITE_TRAITS(PF_EffectSequenceDataSuite1, kPFEffectSequenceDataSuite,
                     kPFEffectSequenceDataSuiteVersion1);
TINTORA_SUITE_TRAITS(PF_AdvAppSuite2, kPFAdvAppSuite, kPFAdvAppSuiteVersion2);
TINTORA_SUITE_TRAITS(PF_ANSICallbacksSuite1, kPFANSISuite, kPFANSISuiteVersion1);
TINTORA_SUITE_TRAITS(PF_EffectCustomUISuite1, kPFEffectCustomUISuite,
                     kPFEffectCustomUISuiteVersion1);
TINTORA_SUITE_TRAITS(DRAWBOT_DrawbotSuite1, kDRAWBOT_DrawSuite, kDRAWBOT_DrawSuite_Version1);
TINTORA_SUITE_TRAITS(DRAWBOT_SupplierSuite1, kDRAWBOT_SupplierSuite,
                     kDRAWBOT_SupplierSuite_Version1);
TINTORA_SUITE_TRAITS(DRAWBOT_SurfaceSuite2, kDRAWBOT_SurfaceSuite, kDRAWBOT_SurfaceSuite_Version2);
TINTORA_SUITE_TRAITS(DRAWBOT_PathSuite1, kDRAWBOT_PathSuite, kDRAWBOT_PathSuite_Version1);
TINTORA_SUITE_TRAITS(AEGP_PFInterfaceSuite1, kAEGPPFInterfaceSuite, kAEGPPFInterfaceSuiteVersion1);
TINTORA_SUITE_TRAITS(AEGP_StreamSuite7, kAEGPStreamSuite, kAEGPStreamSuiteVersion7);
TINTORA_SUITE_TRAITS(AEGP_StreamSuite10, kAEGPStreamSuite, kAEGPStreamSuiteVersion10);
TINTORA_SUITE_TRAITS(AEGP_DynamicStreamSuite5, kAEGPDynamicStreamSuite,
                     kAEGPDynamicStreamSuiteVersion5);
TINTORA_SUITE_TRAITS(AEGP_EffectSuite2, kAEGPEffectSuite, kAEGPEffectSuiteVersion2);
TINTORA_SUITE_TRAITS(AEGP_EffectSuite4, kAEGPEffectSuite, kAEGPEffectSuiteVersion4);
TINTORA_SUITE_TRAITS(AEGP_LayerSuite11, kAEGPLayerSuite, kAEGPLayerSuiteVersion11);
TINTORA_SUITE_TRAITS(AEGP_CompSuite9, kAEGPCompSuite, kAEGPCompSuiteVersion9);
TINTORA_SUITE_TRAITS(AEGP_ProjSuite9, kAEGPProjSuite, kAEGPProjSuiteVersion9);
TINTORA_SUITE_TRAITS(AEGP_UtilitySuite11, kAEGPUtilitySuite, kAEGPUtilitySuiteVersion11);

#undef TINTORA_SUITE_TRAITS

// The texts a failed acquisition or release leaves in out_data return_msg.
inline constexpr const char* kSuiteAcquireFailedMessage = "Not able to acquire AEFX Suite.";
inline constexpr const char* kSuiteReleaseFailedMessage = "Not able to release AEFX Suite.";
inline constexpr const char* kNullDrawbotSuitesMessage =
    "NULL suite pointer passed to AEFX_AcquireDrawbotSuites";

// Shows `message` to the user after the command: sets
// PF_OutFlag_DISPLAY_ERROR_MESSAGE and writes the text into return_msg with
// the host's sprintf callback, cut to fit its 256 bytes.
void ShowHostErrorMessage(const PF_InData* in_data, PF_OutData* out_data, const char* message);

// Per-command cache: acquires each suite on first use, keeps it until the
// cache ends, then releases everything it acquired. Not thread-safe: one
// cache belongs to one call.
class SuiteCache {
 public:
  explicit SuiteCache(const SPBasicSuite* basic) : basic_(basic) {}
  ~SuiteCache();
  SuiteCache(const SuiteCache&) = delete;
  SuiteCache& operator=(const SuiteCache&) = delete;

  // The suite, acquired now or earlier in this cache's life. Throws the
  // integer PF_Err_BAD_CALLBACK_PARAM (516) when the host cannot give it.
  const void* Acquire(const char* name, std::int32_t version);

  template <typename Suite>
  const Suite* Get() {
    return static_cast<const Suite*>(Acquire(SuiteTraits<Suite>::name, SuiteTraits<Suite>::version));
  }

 private:
  struct Entry {
    const char* name;
    std::int32_t version;
    const void* suite;
  };
  const SPBasicSuite* basic_;
  std::vector<Entry> acquired_;
};

// One suite for one scope. When the host cannot give it: sets
// PF_OutFlag_DISPLAY_ERROR_MESSAGE, writes "Not able to acquire AEFX Suite."
// into return_msg and throws the integer A_Err_MISSING_SUITE (13).
template <typename Suite>
class ScopedSuite {
 public:
  ScopedSuite(const PF_InData* in_data, PF_OutData* out_data)
      : basic_(in_data != nullptr ? in_data->pica_basicP : nullptr) {
    const void* suite = nullptr;
    if (basic_ == nullptr ||
        basic_->AcquireSuite(SuiteTraits<Suite>::name, SuiteTraits<Suite>::version, &suite) !=
            kSPNoError ||
        suite == nullptr) {
      ShowHostErrorMessage(in_data, out_data, kSuiteAcquireFailedMessage);
      throw static_cast<A_long>(A_Err_MISSING_SUITE);
    }
    suite_ = static_cast<const Suite*>(suite);
  }
  ~ScopedSuite() { basic_->ReleaseSuite(SuiteTraits<Suite>::name, SuiteTraits<Suite>::version); }
  ScopedSuite(const ScopedSuite&) = delete;
  ScopedSuite& operator=(const ScopedSuite&) = delete;

  const Suite* operator->() const { return suite_; }
  const Suite* get() const { return suite_; }

 private:
  const SPBasicSuite* basic_;
  const Suite* suite_ = nullptr;
};

// Non-throwing acquisition and release for paths that must go on drawing or
// cleaning up: on failure they return PF_Err_BAD_CALLBACK_PARAM (516) and
// show the acquire / release message.
PF_Err AcquireSuiteNoThrow(const PF_InData* in_data, PF_OutData* out_data, const char* name,
                           std::int32_t version, const void** suite);
PF_Err ReleaseSuiteNoThrow(const PF_InData* in_data, PF_OutData* out_data, const char* name,
                           std::int32_t version);

// The four Drawbot suites together. A null destination returns
// PF_Err_UNRECOGNIZED_PARAM_TYPE (514) with its own message; a suite that
// cannot be acquired returns 516, releasing those already acquired.
PF_Err AEFX_AcquireDrawbotSuites(const PF_InData* in_data, PF_OutData* out_data,
                                 DRAWBOT_Suites* suitesP);
PF_Err AEFX_ReleaseDrawbotSuites(const PF_InData* in_data, PF_OutData* out_data);
