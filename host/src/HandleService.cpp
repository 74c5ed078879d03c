/*
 * Tracks effect memory handles by the address of their record, keeping disposed records in the map
 * so later use of a stale handle can still be told apart from an unknown one. Each call takes the
 * mutex and resolves its handle through LiveRecord, which appends a text misuse (action plus
 * handle address) for unknown or disposed handles; unbalanced unlocks and resizes of locked
 * handles are recorded the same way. Misuses accumulate until TakeMisuses drains them.
 */
#include "host/HandleService.h"

#include <cstdio>

#include "AE_Effect.h"

namespace host {

namespace {

std::string Describe(PF_Handle handle) {
  char text[32];
  std::snprintf(text, sizeof text, "%p", static_cast<void*>(handle));
  return text;
}

}  // namespace

// Callers hold lock_; the same holds for LiveRecord and RecordMisuse.
HandleService::Record* HandleService::Find(PF_Handle handle) const {
  const auto found = records_.find(handle);
  return found == records_.end() ? nullptr : found->second.get();
}

void HandleService::RecordMisuse(const std::string& what, PF_Handle handle) {
  misuses_.push_back(what + " " + Describe(handle));
}

// Bytes start zeroed; the lock is taken only to insert the record.
PF_Handle HandleService::New(std::uint64_t size) {
  auto record = std::make_unique<Record>();
  record->bytes.assign(size, 0);
  // The record's address is the handle the effect sees.
  auto* handle = reinterpret_cast<PF_Handle>(record.get());
  std::lock_guard<std::mutex> guard(lock_);
  records_.emplace(handle, std::move(record));
  return handle;
}

// Returns the record only when it exists and is not disposed; otherwise records "<action> of
// unknown handle" or "of disposed handle" and returns null.
HandleService::Record* HandleService::LiveRecord(PF_Handle handle, const char* action) {
  Record* record = Find(handle);
  if (record != nullptr && !record->disposed) return record;
  RecordMisuse(std::string(action) + (record == nullptr ? " of unknown handle" : " of disposed handle"),
               handle);
  return nullptr;
}

void* HandleService::Lock(PF_Handle handle) {
  std::lock_guard<std::mutex> guard(lock_);
  Record* record = LiveRecord(handle, "lock");
  if (record == nullptr) return nullptr;
  ++record->locks;
  // A zero-size handle still locks to a valid address.
  return record->bytes.empty() ? static_cast<void*>(record) : record->bytes.data();
}

void HandleService::Unlock(PF_Handle handle) {
  std::lock_guard<std::mutex> guard(lock_);
  Record* record = LiveRecord(handle, "unlock");
  if (record == nullptr) return;
  // An unbalanced unlock is reported and the count stays at zero.
  if (record->locks == 0) {
    RecordMisuse("unlock of handle that is not locked", handle);
    return;
  }
  --record->locks;
}

void HandleService::Dispose(PF_Handle handle) {
  // A null handle is silently accepted here, whereas the other calls report it as an unknown
  // handle.
  if (handle == nullptr) return;
  std::lock_guard<std::mutex> guard(lock_);
  Record* record = LiveRecord(handle, "dispose");
  if (record == nullptr) return;
  // The record stays in the map with no bytes and no locks, so any later lock, resize or dispose
  // reports a disposed handle.
  record->disposed = true;
  record->locks = 0;
  record->bytes = {};
}

std::uint64_t HandleService::Size(PF_Handle handle) {
  std::lock_guard<std::mutex> guard(lock_);
  Record* record = LiveRecord(handle, "size");
  // A bad handle gives size 0, the same as a live zero-size handle.
  return record != nullptr ? record->bytes.size() : 0;
}

PF_Err HandleService::Resize(std::uint64_t size, PF_Handle* handle) {
  std::lock_guard<std::mutex> guard(lock_);
  // A null handle pointer is looked up as a null handle and reported as unknown.
  Record* record = LiveRecord(handle != nullptr ? *handle : nullptr, "resize");
  if (record == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // Resizing can reallocate the bytes, which would invalidate a pointer returned by Lock.
  if (record->locks != 0) {
    RecordMisuse("resize of locked handle", *handle);
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  // Existing bytes are kept up to the new size; added bytes are zero.
  record->bytes.resize(size, 0);
  return PF_Err_NONE;
}

// This and the other queries below record no misuses.
bool HandleService::IsLive(PF_Handle handle) const {
  std::lock_guard<std::mutex> guard(lock_);
  const Record* record = Find(handle);
  return record != nullptr && !record->disposed;
}

int HandleService::LockCount(PF_Handle handle) const {
  std::lock_guard<std::mutex> guard(lock_);
  const Record* record = Find(handle);
  return record != nullptr ? record->locks : 0;
}

std::size_t HandleService::LiveCount() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::size_t live = 0;
  for (const auto& entry : records_) live += entry.second->disposed ? 0 : 1;
  return live;
}

const unsigned char* HandleService::Peek(PF_Handle handle) const {
  std::lock_guard<std::mutex> guard(lock_);
  const Record* record = Find(handle);
  return record != nullptr && !record->disposed ? record->bytes.data() : nullptr;
}

std::vector<std::string> HandleService::Misuses() const {
  std::lock_guard<std::mutex> guard(lock_);
  return misuses_;
}

std::vector<std::string> HandleService::TakeMisuses() {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> taken;
  // Swapping leaves the service's list empty, so each misuse is taken once.
  taken.swap(misuses_);
  return taken;
}

}  // namespace host
