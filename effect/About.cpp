/*
 * Fills the host's about box with the product name, version and maker.
 */
#include "About.h"

#include "ProductIdentity.h"

void WriteAboutText(SuiteCache& suites, const PF_InData* in_data, PF_OutData* out_data) {
  // Premiere Pro: return_msg is left untouched.
  if (IsPremiere(in_data)) return;
  const auto* ansi = suites.Get<PF_ANSICallbacksSuite1>();
  ansi->sprintf(out_data->return_msg, "%s v%s\r%s\rMatches a layer's colour look to a style layer.",
                kProductName, kProductVersion, kMakerName);
}
