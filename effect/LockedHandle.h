#pragma once

// A host handle locked for a scope with the PF Handle Suite, seen as a
// record of type Record. get() is null when there is no handle or it cannot
// be locked; otherwise the handle is unlocked again when the scope ends.
// Locks nest, so a handle the host keeps locked (the global data) may be
// locked again here.

#include "AE_EffectSuites.h"

template <typename Record>
class LockedHandle {
 public:
  LockedHandle(const PF_HandleSuite2* handles, PF_Handle handle) : handles_(handles), handle_(handle) {
    if (handle_ != nullptr) record_ = static_cast<Record*>(handles_->host_lock_handle(handle_));
  }
  ~LockedHandle() {
    if (record_ != nullptr) handles_->host_unlock_handle(handle_);
  }
  LockedHandle(const LockedHandle&) = delete;
  LockedHandle& operator=(const LockedHandle&) = delete;

  Record* get() const { return record_; }
  Record* operator->() const { return record_; }
  PF_Handle handle() const { return handle_; }

 private:
  const PF_HandleSuite2* handles_;
  PF_Handle handle_;
  Record* record_ = nullptr;
};
