#include "GlobalSetup.h"

#include <exception>
#include <string>

#include "GlobalData.h"
#include "LockedHandle.h"
#include "ProductIdentity.h"
#include "RegistrationRecord.h"
#include "Suites.h"
#include "Analytics.h"
#include "AnalyticsBuildSettings.h"
#include "Log.h"
#include "qln/Error.h"
#include "render/LutKernel.h"
#include "render/PixelIteration.h"
#include "resources/BuildIdentity.h"

// What global set-up declares must be what the registration record says:
// the host compares the two.
static_assert(registration::kEffectVersion == kEffectVersion);

namespace {

constexpr const char* kLogFileName = "Tintora_Adobe";
// Each instance's sequence data is flat: the instance id and nothing else.
constexpr A_long kFlatSequenceDataSize = 16;

struct HostApplication {
  std::string name;     // "After Effects" or "Premiere Pro"
  std::string version;  // in_data's specification version, "major.minor"
};

HostApplication HostApplicationOf(const PF_InData* in_data) {
  return {IsAfterEffects(in_data) ? "After Effects" : "Premiere Pro",
          std::to_string(in_data->version.major) + "." + std::to_string(in_data->version.minor)};
}

void AnnounceBuild(const PF_InData* in_data) {
  LogStatement(LogLevel::info) << "Welcome!";
  LogStatement(LogLevel::info) << kProductName << ", v" << kProductVersion << " in "
                               << (IsAfterEffects(in_data) ? "AE" : "Premiere") << " v"
                               << in_data->version.major << "." << in_data->version.minor;
  const resources::BuildIdentity& build = resources::GetBuildIdentity();
  LogStatement(LogLevel::info) << "Build: " << build.commit << (build.dirty ? " (dirty)" : "")
                               << (build.ci ? " [CI]" : "") << " at " << build.timestamp;
  LogStatement(LogLevel::info) << "quillon: " << build.companion_library_commit;
}

// Analytics and the crash handler. Without a project key (the default
// build) analytics do not start; the effect works the same either way.
void StartAnalytics(const HostApplication& host) {
  const resources::BuildIdentity& build = resources::GetBuildIdentity();
  AnalyticsConfig config;
  config.api_key = AnalyticsBuildApiKey();
  config.host = AnalyticsBuildHost();
  config.plugin_name = kProductName;
  config.plugin_version = kProductVersion;
  config.build_commit = build.commit;
  config.qln_commit = build.companion_library_commit;
  config.build_timestamp = build.timestamp;
  config.build_dirty = build.dirty;
  config.build_is_ci = build.ci;
  if (analytics_init(config)) {
    analytics_install_crash_handler("");
    analytics_track_plugin_started(host.name, host.version);
    LogStatement(LogLevel::info) << "Analytics initialized";
  } else {
    LogStatement(LogLevel::err) << "Analytics initialization failed";
  }
}

// Premiere Pro sends only the formats an effect declares: 8-bit, 16-bit and
// 32-bit float BGRA.
void DeclarePremierePixelFormats(PF_InData* in_data, PF_OutData* out_data) {
  ScopedSuite<PF_PixelFormatSuite1> formats(in_data, out_data);
  formats->ClearSupportedPixelFormats(in_data->effect_ref);
  formats->AddSupportedPixelFormat(in_data->effect_ref, PrPixelFormat_BGRA_4444_8u);
  formats->AddSupportedPixelFormat(in_data->effect_ref, PrPixelFormat_BGRA_4444_16u);
  formats->AddSupportedPixelFormat(in_data->effect_ref, PrPixelFormat_BGRA_4444_32f);
}

// The first companion client. A failure is no reason to fail the set-up:
// the next handler that needs a client makes one.
void CreateFirstClient(SharedCompanionClient& shared) {
  try {
    shared.Replace(MakeCompanionClient());
  } catch (const QLN::QLNErr& failure) {
    LogStatement(LogLevel::info) << "QLN Error in GlobalSetup: " << failure.message;
  } catch (const std::exception& failure) {
    LogStatement(LogLevel::info) << "Error in GlobalSetup: " << failure.what();
  }
}

}  // namespace

PF_Err GlobalSetup(PF_InData* in_data, PF_OutData* out_data) {
  SuiteCache suites(in_data->pica_basicP);
  out_data->my_version = registration::kEffectVersion;
  SetLogFileName(kLogFileName);
  AnnounceBuild(in_data);
  const HostApplication host = HostApplicationOf(in_data);
  StartAnalytics(host);

  if (IsPremiere(in_data)) DeclarePremierePixelFormats(in_data, out_data);
  // The LUT kernels are chosen by a short trial here, before any render.
  LogStatement(LogLevel::info) << "LUT kernels: " << render::ChosenLutKernelVariant();
  out_data->out_flags = registration::kGlobalOutFlags;
  out_data->out_flags2 |= registration::kGlobalOutFlags2;

  // The global data stays locked until set-down.
  const PF_HandleSuite2* handles = suites.Get<PF_HandleSuite2>();
  PF_Handle handle = handles->host_new_handle(sizeof(GlobalData));
  auto* global = handle != nullptr ? static_cast<GlobalData*>(handles->host_lock_handle(handle))
                                   : nullptr;
  if (global == nullptr) {
    if (handle != nullptr) handles->host_dispose_handle(handle);
    LogStatement(LogLevel::err) << "Failed to create global data handle";
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  out_data->global_data = handle;
  global->plugin_id = 0;
  global->client = new SharedCompanionClient();
  CreateFirstClient(*global->client);

  out_data->flat_sdata_size = kFlatSequenceDataSize;
  if (!IsPremiere(in_data)) {
    // The plug-in id is only ever read on After Effects paths; the result
    // is deliberately not checked.
    suites.Get<AEGP_UtilitySuite11>()->AEGP_RegisterWithAEGP(nullptr, kProductName,
                                                             &global->plugin_id);
  }
  return PF_Err_NONE;
}

PF_Err GlobalSetdown(PF_InData* in_data) {
  SuiteCache suites(in_data->pica_basicP);
  LOG_SOURCE(LogLevel::debug) << "GlobalSetdown...";
  analytics_shutdown();
  try {
    // The pixel workers end here, while the host still runs us normally,
    // rather than in the library's static destructors at unload.
    render::StopPixelWorkers();
    LOG_SOURCE(LogLevel::debug) << "-------- DEBUGLINE --------";
    if (in_data->global_data == nullptr) return PF_Err_NONE;
    LOG_SOURCE(LogLevel::debug) << "-------- DEBUGLINE --------";
    const PF_HandleSuite2* handles = suites.Get<PF_HandleSuite2>();
    {
      // No command of this effect runs any more: the shared client, and
      // with it the last companion client, can go.
      LockedHandle<GlobalData> global(handles, in_data->global_data);
      if (global.get() != nullptr) {
        delete global->client;
        global->client = nullptr;
      }
    }
    handles->host_dispose_handle(in_data->global_data);
  } catch (const std::exception& failure) {
    LogStatement(LogLevel::err) << "Could not set down gracefully: " << failure.what();
  }
  return PF_Err_NONE;
}
