#pragma once

// The host's memory handles: new, lock, unlock, dispose, with lock counts.
// Misuse (locking a disposed or unknown handle, unlocking an unlocked one,
// disposing twice, resizing a locked one) is recorded, never undefined
// behaviour: a disposed handle's address stays reserved until the service
// ends. Safe on several threads at once.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AE_EffectTypes.h"

namespace host {

class HandleService {
 public:
  // A new unlocked, zero-filled handle of `size` bytes.
  PF_Handle New(std::uint64_t size);
  // The handle's memory, or null (recorded as misuse) when it is not live.
  void* Lock(PF_Handle handle);
  void Unlock(PF_Handle handle);
  // Disposing of null does nothing; disposing of a locked handle is allowed
  // (global data stays locked until it is disposed of).
  void Dispose(PF_Handle handle);
  std::uint64_t Size(PF_Handle handle);
  PF_Err Resize(std::uint64_t size, PF_Handle* handle);

  bool IsLive(PF_Handle handle) const;
  int LockCount(PF_Handle handle) const;
  std::size_t LiveCount() const;
  // The memory of a live handle without locking it, for the host's own
  // inspection (null when not live).
  const unsigned char* Peek(PF_Handle handle) const;

  std::vector<std::string> Misuses() const;
  // Returns the misuses recorded so far and forgets them.
  std::vector<std::string> TakeMisuses();

 private:
  struct Record {
    std::vector<unsigned char> bytes;
    int locks = 0;
    bool disposed = false;
  };
  Record* Find(PF_Handle handle) const;  // caller holds lock_
  // The record of a live handle; otherwise records "<action> of unknown /
  // disposed handle" and returns null. Caller holds lock_.
  Record* LiveRecord(PF_Handle handle, const char* action);
  void RecordMisuse(const std::string& what, PF_Handle handle);

  mutable std::mutex lock_;
  std::map<PF_Handle, std::unique_ptr<Record>> records_;
  std::vector<std::string> misuses_;
};

}  // namespace host
