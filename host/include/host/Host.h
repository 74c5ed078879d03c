#pragma once

// The stand-in host: loads an effect library, finds EffectMain and drives
// it as the hosts do. For every command it builds a fresh PF_InData and
// PF_OutData, offers the in_data callbacks, the handle service and the
// suites of its registry through SPBasicSuite, and afterwards adopts what
// the effect handed back (global data, sequence data, parameters) and
// checks the rules: every suite released, every handle unlock matched,
// every checked-out parameter checked in, return_msg terminated.
//
//   host::Host host;                                   // After Effects
//   host.Load(path_of_libtintora, error);
//   host::CommandOutcome setup = host.Run(PF_Cmd_GLOBAL_SETUP);
//   host.Faults().MakeSuiteUnavailable(kPFANSISuite, 1);
//   host.Run(PF_Cmd_ABOUT).result;                     // 516
//
// One Host may exist at a time in a process: the SDK's callbacks carry no
// context, so they reach the host through Host::Active().

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "AE_Effect.h"
#include "AE_EffectSuites.h"
#include "host/AegpObjects.h"
#include "host/Composition.h"
#include "host/FaultInjector.h"
#include "host/HandleService.h"
#include "host/HostIdentity.h"
#include "host/RegistrationRecord.h"
#include "host/SuiteRegistry.h"

namespace platform {
class DynamicLibrary;
}

namespace host {

struct HostConfig {
  A_long appl_id = kDefaultApplId;
  PF_SpecVersion version = kDefaultSpecVersion;
  A_long current_time = 0;
  A_long time_step = kDefaultTimeStep;
  A_u_long time_scale = kDefaultTimeScale;
  A_long total_time = static_cast<A_long>(kDefaultTimeScale) * 10;  // ten seconds
  PF_RationalScale downsample_x{1, 1};
  PF_RationalScale downsample_y{1, 1};
  PF_RationalScale pixel_aspect_ratio{1, 1};
};

// How After Effects shows a parameter's stream (AEGP Dynamic Stream Suite).
struct StreamFlags {
  bool hidden = false;
  bool disabled = false;
};

// One application of the effect to a layer.
struct EffectInstance {
  // Index 0 is the input layer; the rest are what PARAMS_SETUP added.
  // A deque keeps the addresses handed to the effect stable.
  std::deque<PF_ParamDef> params;
  // Worlds handed out by checkout_param for layer parameters, by index.
  std::map<PF_ParamIndex, PF_LayerDef> layer_worlds;
  PF_Handle sequence_data = nullptr;
  A_long num_params = 1;
  bool custom_ui_registered = false;
  PF_CustomUIInfo custom_ui{};
  std::vector<PrPixelFormat> supported_pixel_formats;
  std::vector<std::string> info_panel_lines;
  // Parameter records currently checked out, by the record's address
  // (guarded by Host::BookkeepingLock(): render threads check out too).
  std::map<const PF_ParamDef*, PF_ParamIndex> checked_out;
  // Each parameter's stream as the effect set it through the AEGP Dynamic
  // Stream Suite (After Effects only). The control itself shows through
  // params[i].ui_flags (PF_PUI_INVISIBLE, PF_PUI_DISABLED).
  std::map<PF_ParamIndex, StreamFlags> stream_flags;
  // The layer each layer parameter names, as its AEGP stream value gives
  // it (0: none).
  std::map<PF_ParamIndex, A_long> layer_ids;
  // Each declared parameter's disk id, by index, as add_param received it.
  std::map<PF_ParamIndex, A_long> disk_ids;
};

struct CommandArgs {
  EffectInstance* instance = nullptr;  // null: the default instance
  PF_ParamDef** params = nullptr;      // null: the instance's parameters
  PF_LayerDef* output = nullptr;
  void* extra = nullptr;
  // Last changes to the command's in_data (time, host id ...) and to the
  // out_data the effect receives (for example a return_msg already set).
  std::function<void(PF_InData&)> adjust_in_data;
  std::function<void(PF_OutData&)> adjust_out_data;
};

struct CommandOutcome {
  PF_Cmd cmd = 0;
  PF_Err result = PF_Err_NONE;
  PF_OutData out_data{};
  // Rule breaks seen during the command: handle and suite misuse,
  // unreleased suites, parameters not checked in, unterminated return_msg.
  std::vector<std::string> misuses;

  std::string ReturnMessage() const;
};

class Host {
 public:
  explicit Host(HostConfig config = {});
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Reads and checks the library's registration record (an effect, its
  // name, match name and entry point), then loads the library and finds the
  // entry point the record names. After global set-up the host compares
  // the version and flags the effect declared with the record's (misuse
  // when they differ).
  bool Load(const std::filesystem::path& library, std::string& error);
  // Drives an entry point linked into the process instead.
  void UseEntryPoint(PF_EffectMainFunc entry_point);

  CommandOutcome Run(PF_Cmd cmd, const CommandArgs& args = {});

  // A PF_InData as the next command would get it, for code that calls the
  // effect's functions directly (tests, tools).
  PF_InData NewInData(EffectInstance* instance = nullptr);

  HostConfig& Config() { return config_; }
  HandleService& Handles() { return handles_; }
  SuiteRegistry& Suites() { return suites_; }
  FaultInjector& Faults() { return faults_; }
  EffectInstance& DefaultInstance() { return default_instance_; }
  PF_Handle GlobalData() const { return global_data_; }
  // The out flags the effect declared at global set-up (0 before it).
  PF_OutFlags GlobalOutFlags() const { return global_out_flags_; }
  // The pixel format the format queries report for a world. A world is
  // known by its pixels (its data pointer), so every copy of its record,
  // such as the one checkout_param writes into the effect's parameter,
  // reports the format of the original. Worlds not registered, and worlds
  // without pixels, are 8-bit ("argb"). Registrations of the same pixels
  // are counted (frames rendering at once share their input): the format
  // stays known until each was forgotten. Safe from several threads.
  void SetWorldFormat(const PF_EffectWorld* world, PrPixelFormat format);
  void ForgetWorld(const PF_EffectWorld* world);
  PrPixelFormat WorldFormatOf(const PF_EffectWorld* world) const;
  // The registration record Load read and checked; empty when the host
  // drives a linked entry point.
  const std::optional<RegistrationRecord>& Registration() const { return registration_; }
  // AEGP handles handed out to the effect.
  AegpObjects& Aegp() { return aegp_; }
  // The composition the AEGP Layer, Comp and Proj suites show.
  Composition& Comp() { return composition_; }
  // Guards the instances' bookkeeping that render threads touch through
  // the callbacks (parameter check-outs).
  std::mutex& BookkeepingLock() { return bookkeeping_lock_; }
  // The AEGP plug-in id handed out by AEGP_RegisterWithAEGP (0: none yet).
  A_long AegpPluginId() const { return aegp_plugin_id_; }

  // The instance an effect_ref names (effect_ref is the instance's address).
  static EffectInstance* InstanceOf(PF_ProgPtr effect_ref);
  static PF_ProgPtr EffectRefOf(EffectInstance& instance);
  // The host of this process, or null.
  static Host* Active();

  // Used by the host's suite functions.
  void SetAegpPluginId(A_long id) { aegp_plugin_id_ = id; }

 private:
  void AdoptResults(PF_Cmd cmd, EffectInstance& instance, const PF_OutData& out_data);
  std::vector<std::string> CollectMisuses(EffectInstance& instance, const PF_OutData& out_data);
  std::vector<PF_ParamDef*> ParamArray(EffectInstance& instance);

  HostConfig config_;
  FaultInjector faults_;
  HandleService handles_;
  SuiteRegistry suites_;
  std::unique_ptr<platform::DynamicLibrary> library_;
  PF_EffectMainFunc entry_point_ = nullptr;
  EffectInstance default_instance_;
  PF_Handle global_data_ = nullptr;
  PF_OutFlags global_out_flags_ = 0;
  struct KnownFormat {
    PrPixelFormat format;
    int registrations;
  };
  std::map<const void*, KnownFormat> world_formats_;  // by the worlds' data pointers
  mutable std::mutex world_formats_lock_;
  std::optional<RegistrationRecord> registration_;
  AegpObjects aegp_;
  Composition composition_;
  std::mutex bookkeeping_lock_;
  A_long aegp_plugin_id_ = 0;
  std::atomic<int> running_commands_{0};
  std::mutex run_lock_;  // held while running_commands_ changes and for the end-of-command checks
};

}  // namespace host
