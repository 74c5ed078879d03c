/*
 * Gets host suites through the basic suite and reports failures to the user. SuiteCache keeps each
 * acquired suite by name and version, returns the cached one on a repeat request, throws an
 * integer on failure and releases everything in reverse order when it ends. The NoThrow pair
 * instead returns PF_Err_BAD_CALLBACK_PARAM and leaves a message in return_msg through
 * ShowHostErrorMessage. The Drawbot functions acquire four suites as a set, releasing those
 * already acquired when one fails, and release them in the opposite order.
 */
#include "Suites.h"

#include <cstring>

void ShowHostErrorMessage(const PF_InData* in_data, PF_OutData* out_data, const char* message) {
  // Without out_data there is nowhere to put the flag or the text, so nothing is shown.
  if (out_data == nullptr) return;
  out_data->out_flags |= PF_OutFlag_DISPLAY_ERROR_MESSAGE;
  if (in_data != nullptr && in_data->utils != nullptr && in_data->utils->ansi.sprintf != nullptr) {
    // The host's sprintf does not know the buffer's size: a long message
    // (a file name in it) is cut to fit return_msg.
    char fitted[sizeof out_data->return_msg] = {};
    // strncpy copies at most 255 bytes into the zeroed array, so fitted always ends in a zero; a
    // 300-character message keeps its first 255.
    std::strncpy(fitted, message, sizeof fitted - 1);
    in_data->utils->ansi.sprintf(out_data->return_msg, "%s", fitted);
  }
}

SuiteCache::~SuiteCache() {
  // Release in reverse order of acquisition.
  for (auto entry = acquired_.rbegin(); entry != acquired_.rend(); ++entry) {
    basic_->ReleaseSuite(entry->name, entry->version);
  }
}

const void* SuiteCache::Acquire(const char* name, std::int32_t version) {
  for (const Entry& entry : acquired_) {
    // Names are compared by content, not by pointer, so a different string with the same name
    // still hits the cache; another version of the same suite is a separate entry.
    if (entry.version == version && std::strcmp(entry.name, name) == 0) return entry.suite;
  }
  const void* suite = nullptr;
  if (basic_ == nullptr || basic_->AcquireSuite(name, version, &suite) != kSPNoError ||
      suite == nullptr) {
    // Nothing is recorded on failure, so the destructor releases only suites that were really
    // acquired.
    throw static_cast<A_long>(PF_Err_BAD_CALLBACK_PARAM);
  }
  acquired_.push_back(Entry{name, version, suite});
  return suite;
}

PF_Err AcquireSuiteNoThrow(const PF_InData* in_data, PF_OutData* out_data, const char* name,
                           std::int32_t version, const void** suite) {
  const SPBasicSuite* basic = in_data != nullptr ? in_data->pica_basicP : nullptr;
  *suite = nullptr;
  if (basic == nullptr || basic->AcquireSuite(name, version, suite) != kSPNoError ||
      *suite == nullptr) {
    *suite = nullptr;
    ShowHostErrorMessage(in_data, out_data, kSuiteAcquireFailedMessage);
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  return PF_Err_NONE;
}

PF_Err ReleaseSuiteNoThrow(const PF_InData* in_data, PF_OutData* out_data, const char* name,
                           std::int32_t version) {
  const SPBasicSuite* basic = in_data != nullptr ? in_data->pica_basicP : nullptr;
  if (basic == nullptr || basic->ReleaseSuite(name, version) != kSPNoError) {
    ShowHostErrorMessage(in_data, out_data, kSuiteReleaseFailedMessage);
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  return PF_Err_NONE;
}

namespace {

struct DrawbotSuiteSlot {
  const char* name;
  std::int32_t version;
  const void** destination;
};

}  // namespace

PF_Err AEFX_AcquireDrawbotSuites(const PF_InData* in_data, PF_OutData* out_data,
                                 DRAWBOT_Suites* suitesP) {
  if (suitesP == nullptr) {
    ShowHostErrorMessage(in_data, out_data, kNullDrawbotSuitesMessage);
    return PF_Err_UNRECOGNIZED_PARAM_TYPE;
  }
  const void* drawbot = nullptr;
  const void* supplier = nullptr;
  const void* surface = nullptr;
  const void* path = nullptr;
  const DrawbotSuiteSlot slots[] = {
      {kDRAWBOT_DrawSuite, kDRAWBOT_DrawSuite_Version1, &drawbot},
      {kDRAWBOT_SupplierSuite, kDRAWBOT_SupplierSuite_Version1, &supplier},
      {kDRAWBOT_SurfaceSuite, kDRAWBOT_SurfaceSuite_Version2, &surface},
      {kDRAWBOT_PathSuite, kDRAWBOT_PathSuite_Version1, &path},
  };
  for (std::size_t i = 0; i < std::size(slots); ++i) {
    const PF_Err err = AcquireSuiteNoThrow(in_data, out_data, slots[i].name, slots[i].version,
                                           slots[i].destination);
    if (err != PF_Err_NONE) {
      // j runs from i-1 down to 0, releasing only the suites acquired before the failing one; a
      // failure at the surface suite (i = 2) releases the supplier suite, then the draw suite.
      for (std::size_t j = i; j-- > 0;) {
        in_data->pica_basicP->ReleaseSuite(slots[j].name, slots[j].version);
      }
      *suitesP = DRAWBOT_Suites{};
      return err;
    }
  }
  // The suite records are the host's; the SDK record hands them out as
  // mutable pointers.
  suitesP->drawbot_suiteP = static_cast<DRAWBOT_DrawbotSuite1*>(const_cast<void*>(drawbot));
  suitesP->supplier_suiteP = static_cast<DRAWBOT_SupplierSuite1*>(const_cast<void*>(supplier));
  suitesP->surface_suiteP = static_cast<DRAWBOT_SurfaceSuite2*>(const_cast<void*>(surface));
  suitesP->path_suiteP = static_cast<DRAWBOT_PathSuite1*>(const_cast<void*>(path));
  return PF_Err_NONE;
}

PF_Err AEFX_ReleaseDrawbotSuites(const PF_InData* in_data, PF_OutData* out_data) {
  PF_Err first = PF_Err_NONE;
  const DrawbotSuiteSlot slots[] = {
      {kDRAWBOT_PathSuite, kDRAWBOT_PathSuite_Version1, nullptr},
      {kDRAWBOT_SurfaceSuite, kDRAWBOT_SurfaceSuite_Version2, nullptr},
      {kDRAWBOT_SupplierSuite, kDRAWBOT_SupplierSuite_Version1, nullptr},
      {kDRAWBOT_DrawSuite, kDRAWBOT_DrawSuite_Version1, nullptr},
  };
  for (const DrawbotSuiteSlot& slot : slots) {
    const PF_Err err = ReleaseSuiteNoThrow(in_data, out_data, slot.name, slot.version);
    // Keeps the first failure but still attempts every release, so one failing suite does not
    // leave the others held.
    if (first == PF_Err_NONE) first = err;
  }
  return first;
}
