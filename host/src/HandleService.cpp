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

HandleService::Record* HandleService::Find(PF_Handle handle) const {
  const auto found = records_.find(handle);
  return found == records_.end() ? nullptr : found->second.get();
}

void HandleService::RecordMisuse(const std::string& what, PF_Handle handle) {
  misuses_.push_back(what + " " + Describe(handle));
}

PF_Handle HandleService::New(std::uint64_t size) {
  auto record = std::make_unique<Record>();
  record->bytes.assign(size, 0);
  // The record's address is the handle the effect sees.
  auto* handle = reinterpret_cast<PF_Handle>(record.get());
  std::lock_guard<std::mutex> guard(lock_);
  records_.emplace(handle, std::move(record));
  return handle;
}

void* HandleService::Lock(PF_Handle handle) {
  std::lock_guard<std::mutex> guard(lock_);
  Record* record = Find(handle);
  if (record == nullptr || record->disposed) {
    RecordMisuse(record == nullptr ? "lock of unknown handle" : "lock of disposed handle", handle);
    return nullptr;
  }
  ++record->locks;
  // A zero-size handle still locks to a valid address.
  return record->bytes.empty() ? static_cast<void*>(record) : record->bytes.data();
}

void HandleService::Unlock(PF_Handle handle) {
  std::lock_guard<std::mutex> guard(lock_);
  Record* record = Find(handle);
  if (record == nullptr || record->disposed) {
    RecordMisuse(record == nullptr ? "unlock of unknown handle" : "unlock of disposed handle",
                 handle);
    return;
  }
  if (record->locks == 0) {
    RecordMisuse("unlock of handle that is not locked", handle);
    return;
  }
  --record->locks;
}

void HandleService::Dispose(PF_Handle handle) {
  if (handle == nullptr) return;
  std::lock_guard<std::mutex> guard(lock_);
  Record* record = Find(handle);
  if (record == nullptr || record->disposed) {
    RecordMisuse(record == nullptr ? "dispose of unknown handle" : "second dispose of handle",
                 handle);
    return;
  }
  record->disposed = true;
  record->locks = 0;
  record->bytes = {};
}

std::uint64_t HandleService::Size(PF_Handle handle) {
  std::lock_guard<std::mutex> guard(lock_);
  Record* record = Find(handle);
  if (record == nullptr || record->disposed) {
    RecordMisuse("size of handle that is not live", handle);
    return 0;
  }
  return record->bytes.size();
}

PF_Err HandleService::Resize(std::uint64_t size, PF_Handle* handle) {
  std::lock_guard<std::mutex> guard(lock_);
  Record* record = handle != nullptr ? Find(*handle) : nullptr;
  if (record == nullptr || record->disposed) {
    RecordMisuse("resize of handle that is not live", handle != nullptr ? *handle : nullptr);
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  if (record->locks != 0) {
    RecordMisuse("resize of locked handle", *handle);
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  record->bytes.resize(size, 0);
  return PF_Err_NONE;
}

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
  taken.swap(misuses_);
  return taken;
}

}  // namespace host
