/*
 * Hosts one effect library: the constructor claims the process-wide active-host slot and registers
 * the suite sets, Load reads the registration record and resolves its entry point, and Run drives
 * each command. Run builds in_data and out_data from the config and the chosen instance, lets the
 * caller adjust both, calls the entry point, then adopts global, parameter and sequence results
 * and gathers misuses from the handle, suite and AEGP bookkeeping. A table keyed by world data
 * pointers, with a registration count per entry, records each world's pixel format. Instances
 * reach the effect as their own address in effect_ref.
 */
#include "host/Host.h"

#include <atomic>
#include <cstring>
#include <stdexcept>

#include "AegpSuites.h"
#include "CompositionSuites.h"
#include "DrawbotCairo.h"
#include "HostCallbacks.h"
#include "StandardSuites.h"
#include "platform/DynamicLibrary.h"

namespace host {

namespace {

// Callbacks reach the host through Host::Active(); the slot is set only while a Host exists.
std::atomic<Host*> g_active_host{nullptr};

PF_ParamDef InputLayerParam() {
  PF_ParamDef input{};
  input.param_type = PF_Param_LAYER;
  return input;
}

bool CreatesSequenceData(PF_Cmd cmd) {
  return cmd == PF_Cmd_SEQUENCE_SETUP || cmd == PF_Cmd_SEQUENCE_RESETUP;
}

}  // namespace

std::string CommandOutcome::ReturnMessage() const {
  const char* message = out_data.return_msg;
  // Bounded by the buffer, so an unterminated return_msg yields at most the buffer's length.
  return std::string(message, strnlen(message, sizeof out_data.return_msg));
}

Host::Host(HostConfig config) : config_(config), suites_(faults_) {
  Host* expected = nullptr;
  // A second Host constructed while one exists throws; the destructor frees the slot.
  if (!g_active_host.compare_exchange_strong(expected, this)) {
    throw std::logic_error("only one stand-in host may exist at a time");
  }
  RegisterStandardSuites(suites_);
  RegisterAegpStreamSuites(suites_);
  RegisterCompositionSuites(suites_);
  RegisterDrawbotSuites(suites_);
  // The default instance starts with the input layer record, so its parameter 0 exists.
  default_instance_.params.push_back(InputLayerParam());
}

Host::~Host() {
  // Unload the effect before the services it might still call go away.
  entry_point_ = nullptr;
  library_.reset();
  g_active_host.store(nullptr);
}

Host* Host::Active() { return g_active_host.load(); }

// Only valid for references made by EffectRefOf.
EffectInstance* Host::InstanceOf(PF_ProgPtr effect_ref) {
  return reinterpret_cast<EffectInstance*>(effect_ref);
}

PF_ProgPtr Host::EffectRefOf(EffectInstance& instance) {
  return reinterpret_cast<PF_ProgPtr>(&instance);
}

bool Host::Load(const std::filesystem::path& library, std::string& error) {
  // The host learns what the library is from its registration record,
  // before any of its code runs.
  RegistrationRecord record;
  // On this failure error is filled in and the host's library is left as it was.
  if (!LoadRegistrationRecord(library, record, error)) return false;
  library_ = platform::DynamicLibrary::Open(library, error);
  if (!library_) return false;
  entry_point_ = reinterpret_cast<PF_EffectMainFunc>(library_->Symbol(record.entry_point.c_str()));
  if (entry_point_ == nullptr) {
    error = library.string() + " does not export " + record.entry_point +
            ", the entry point its registration record names";
    library_.reset();
    return false;
  }
  // Kept only after a full load; Run checks capabilities only when this is set, so UseEntryPoint
  // alone skips that check.
  registration_ = std::move(record);
  return true;
}

void Host::SetWorldFormat(const PF_EffectWorld* world, PrPixelFormat format) {
  if (world == nullptr || world->data == nullptr) return;
  std::lock_guard<std::mutex> guard(world_formats_lock_);
  // A new data pointer starts at count 0; either way the latest format wins and the count rises,
  // so two registrations of the same data need two ForgetWorld calls.
  const auto known = world_formats_.try_emplace(world->data, KnownFormat{format, 0}).first;
  known->second.format = format;
  ++known->second.registrations;
}

void Host::ForgetWorld(const PF_EffectWorld* world) {
  if (world == nullptr || world->data == nullptr) return;
  std::lock_guard<std::mutex> guard(world_formats_lock_);
  const auto known = world_formats_.find(world->data);
  // The entry is erased when its count reaches zero; forgetting unregistered data does nothing.
  if (known != world_formats_.end() && --known->second.registrations == 0) world_formats_.erase(known);
}

PrPixelFormat Host::WorldFormatOf(const PF_EffectWorld* world) const {
  // Null or unregistered worlds report ARGB32.
  if (world == nullptr || world->data == nullptr) return PF_PixelFormat_ARGB32;
  std::lock_guard<std::mutex> guard(world_formats_lock_);
  const auto known = world_formats_.find(world->data);
  return known != world_formats_.end() ? known->second.format : PF_PixelFormat_ARGB32;
}

void Host::UseEntryPoint(PF_EffectMainFunc entry_point) { entry_point_ = entry_point; }

// A null instance means the default one; width, height and extent stay zero unless the instance
// has layer world 0.
PF_InData Host::NewInData(EffectInstance* chosen) {
  EffectInstance& instance = chosen != nullptr ? *chosen : default_instance_;
  PF_InData in_data{};
  in_data.inter = InteractCallbacks();
  in_data.utils = UtilCallbacks();
  in_data.effect_ref = EffectRefOf(instance);
  in_data.version = config_.version;
  in_data.appl_id = config_.appl_id;
  in_data.num_params = instance.num_params;
  in_data.current_time = config_.current_time;
  in_data.time_step = config_.time_step;
  in_data.local_time_step = config_.time_step;
  in_data.total_time = config_.total_time;
  in_data.time_scale = config_.time_scale;
  in_data.downsample_x = config_.downsample_x;
  in_data.downsample_y = config_.downsample_y;
  in_data.pixel_aspect_ratio = config_.pixel_aspect_ratio;
  in_data.global_data = global_data_;
  in_data.sequence_data = instance.sequence_data;
  in_data.pica_basicP = BasicSuite();
  const auto input = instance.layer_worlds.find(0);
  if (input != instance.layer_worlds.end()) {
    in_data.width = input->second.width;
    in_data.height = input->second.height;
    in_data.extent_hint = PF_Rect{0, 0, input->second.width, input->second.height};
  }
  return in_data;
}

std::vector<PF_ParamDef*> Host::ParamArray(EffectInstance& instance) {
  std::vector<PF_ParamDef*> params;
  params.reserve(instance.params.size());
  for (PF_ParamDef& param : instance.params) params.push_back(&param);
  // Parameter 0 receives layer world 0 when the instance has one.
  if (const auto input = instance.layer_worlds.find(0); input != instance.layer_worlds.end()) {
    params[0]->u.ld = input->second;
  }
  return params;
}

void Host::AdoptResults(PF_Cmd cmd, EffectInstance& instance, const PF_OutData& out_data) {
  if (cmd == PF_Cmd_GLOBAL_SETUP) {
    global_data_ = out_data.global_data;
    global_out_flags_ = out_data.out_flags;
  }
  // Set-down disposed of the global data; the host forgets it.
  if (cmd == PF_Cmd_GLOBAL_SETDOWN) global_data_ = nullptr;
  if (cmd == PF_Cmd_PARAMS_SETUP) instance.num_params = out_data.num_params;
  // When set-up hands back a different handle, the previous one is disposed and the new one
  // adopted; the same handle is kept as is.
  if (CreatesSequenceData(cmd) && out_data.sequence_data != instance.sequence_data) {
    // The sequence data passed in is the host's; the effect's new one
    // replaces it.
    handles_.Dispose(instance.sequence_data);
    instance.sequence_data = out_data.sequence_data;
  }
  if (cmd == PF_Cmd_SEQUENCE_SETDOWN) {
    // Checking liveness first avoids a misuse when the effect already disposed the handle itself.
    if (handles_.IsLive(instance.sequence_data)) handles_.Dispose(instance.sequence_data);
    instance.sequence_data = nullptr;
  }
}

std::vector<std::string> Host::CollectMisuses(EffectInstance& instance,
                                              const PF_OutData& out_data) {
  // Order: handle misuses, suite misuses, AEGP misuses, then end-of-command leaks and the
  // return_msg check.
  std::vector<std::string> misuses = handles_.TakeMisuses();
  for (std::string& misuse : suites_.TakeMisuses()) misuses.push_back(std::move(misuse));
  for (std::string& misuse : aegp_.TakeMisuses()) misuses.push_back(std::move(misuse));
  // Suites and parameters belong to one command; with other commands still
  // running on other threads they may legitimately be held.
  if (running_commands_.load() == 0) {
    for (const std::string& suite : suites_.Unreleased()) {
      misuses.push_back("suite not released after the command: " + suite);
    }
    for (std::string& handle : aegp_.Outstanding()) misuses.push_back(std::move(handle));
    std::lock_guard<std::mutex> guard(bookkeeping_lock_);
    for (const auto& [record, index] : instance.checked_out) {
      (void)record;
      misuses.push_back("parameter " + std::to_string(index) + " checked out and not checked in");
    }
    // Cleared so each leaked checkout is reported once.
    instance.checked_out.clear();
  }
  // return_msg must hold a NUL somewhere inside its buffer.
  if (std::memchr(out_data.return_msg, '\0', sizeof out_data.return_msg) == nullptr) {
    misuses.push_back("return_msg is not terminated");
  }
  return misuses;
}

CommandOutcome Host::Run(PF_Cmd cmd, const CommandArgs& args) {
  // Throws until Load or UseEntryPoint has provided an entry point.
  if (entry_point_ == nullptr) throw std::logic_error("no effect loaded");
  EffectInstance& instance = args.instance != nullptr ? *args.instance : default_instance_;

  PF_InData in_data = NewInData(&instance);
  if (args.adjust_in_data) args.adjust_in_data(in_data);
  PF_OutData out_data{};
  out_data.global_data = global_data_;
  out_data.sequence_data = instance.sequence_data;
  out_data.num_params = instance.num_params;
  if (args.adjust_out_data) args.adjust_out_data(out_data);
  // Commands given their own parameter array (renders on several threads)
  // leave the instance's records alone.
  std::vector<PF_ParamDef*> params;
  // The instance's array is built only when the caller passed none.
  if (args.params == nullptr) params = ParamArray(instance);

  CommandOutcome outcome;
  outcome.cmd = cmd;
  {
    std::lock_guard<std::mutex> guard(run_lock_);
    // Counted under run_lock_, so no command starts while another's end-of-command checks run.
    ++running_commands_;
  }
  outcome.result = entry_point_(cmd, &in_data, &out_data,
                                args.params != nullptr ? args.params : params.data(),
                                args.output, args.extra);
  outcome.out_data = out_data;
  AdoptResults(cmd, instance, out_data);
  {
    // The end-of-command checks see either no other command or all of it:
    // none can start while they run.
    std::lock_guard<std::mutex> guard(run_lock_);
    --running_commands_;
    // This command is already uncounted, so the leak checks apply only when no other command is
    // running.
    outcome.misuses = CollectMisuses(instance, out_data);
  }
  if (cmd == PF_Cmd_GLOBAL_SETUP && registration_) {
    // What global set-up declares must be what the record promised.
    for (std::string& mismatch : CapabilityMismatches(*registration_, out_data)) {
      outcome.misuses.push_back(std::move(mismatch));
    }
  }
  return outcome;
}

}  // namespace host
