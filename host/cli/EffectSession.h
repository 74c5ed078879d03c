#pragma once

// Pieces shared by tintora-host's project commands: the effect loaded and
// set up globally for one command, and an instance's stored state record as
// the host holds it.

#include <cstdio>
#include <string>
#include <vector>

#include "HostNames.h"
#include "Params.h"
#include "StoredStateRecord.h"
#include "host/Host.h"
#include "host/Project.h"

// The effect loaded into a host and set up globally; set down again when the
// session ends (after its projects closed). Rule breaks are printed as
// "MISUSE: ..." lines and counted.
class EffectSession {
 public:
  explicit EffectSession(host::HostConfig config) : host_(config) {}
  ~EffectSession() {
    if (set_up_) Report(host_.Run(PF_Cmd_GLOBAL_SETDOWN));
  }
  EffectSession(const EffectSession&) = delete;
  EffectSession& operator=(const EffectSession&) = delete;

  bool Start(const std::string& library, std::string& error) {
    if (!host_.Load(library, error)) return false;
    const host::CommandOutcome setup = host_.Run(PF_Cmd_GLOBAL_SETUP);
    Report(setup);
    set_up_ = setup.result == PF_Err_NONE;
    if (!set_up_) error = "the effect's global set-up failed: " + ErrorName(setup.result);
    return set_up_;
  }

  host::Host& Host() { return host_; }
  bool Clean() const { return misuses_ == 0; }
  void Report(const host::CommandOutcome& outcome) { Report(outcome.misuses); }
  void Report(const std::vector<std::string>& misuses) {
    for (const std::string& misuse : misuses) std::printf("MISUSE: %s\n", misuse.c_str());
    misuses_ += misuses.size();
  }

 private:
  host::Host host_;
  bool set_up_ = false;
  std::size_t misuses_ = 0;
};

// An effect instance's stored state record, locked while the object lives;
// get() is null when the instance holds none of the record's size.
class LockedRecord {
 public:
  LockedRecord(host::Host& host, host::Project& project, host::ProjectEffect& effect)
      : host_(host), handle_(project.ArbValue(effect, PARAM_ARB_DATA)) {
    if (handle_ != nullptr && host_.Handles().Size(handle_) == sizeof(StoredStateRecord)) {
      record_ = static_cast<StoredStateRecord*>(host_.Handles().Lock(handle_));
    }
  }
  ~LockedRecord() {
    if (record_ != nullptr) host_.Handles().Unlock(handle_);
  }
  LockedRecord(const LockedRecord&) = delete;
  LockedRecord& operator=(const LockedRecord&) = delete;

  StoredStateRecord* get() { return record_; }

 private:
  host::Host& host_;
  PF_Handle handle_;
  StoredStateRecord* record_ = nullptr;
};
