/*
 * Keeps a registry of the AEGP effect handles, stream handles and stream values the host has given
 * an effect, so that each later use or disposal can be checked. New allocates an Object, uses its
 * address as the handle and files it in live_. Find and Dispose look the handle up and require the
 * same Kind, so an effect handle passed where a stream is expected counts as a misuse. Stream
 * values are only counted per stream, in stream_values_, apart from live_. Misuses collect until
 * TakeMisuses drains them, Outstanding reports what is still held, and all of this state is shared
 * under lock_.
 */
#include "host/AegpObjects.h"

#include <cstdio>

namespace host {

namespace {

std::string Describe(const char* what, const void* handle) {
  char text[96];
  // snprintf cuts the text at 95 characters and adds its terminator.
  std::snprintf(text, sizeof text, "%s %p", what, handle);
  return text;
}

}  // namespace

void* AegpObjects::New(Kind kind, Target target) {
  // The object is built outside the lock, because only the insertion into live_ needs it.
  auto object = std::make_unique<Object>(Object{kind, target});
  void* handle = object.get();
  std::lock_guard<std::mutex> guard(lock_);
  live_.emplace(handle, std::move(object));
  return handle;
}

AEGP_EffectRefH AegpObjects::NewEffect(EffectInstance* instance) {
  // Effect targets carry index -1, because they name the instance as a whole rather than one of
  // its parameters.
  return static_cast<AEGP_EffectRefH>(New(Kind::Effect, {instance, -1}));
}

AEGP_StreamRefH AegpObjects::NewStream(EffectInstance* instance, PF_ParamIndex index) {
  return static_cast<AEGP_StreamRefH>(New(Kind::Stream, {instance, index}));
}

bool AegpObjects::Find(void* handle, Kind kind, Target& target, const char* what) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = live_.find(handle);
  if (found == live_.end() || found->second->kind != kind) {
    misuses_.push_back(Describe(what, handle));
    return false;
  }
  // The target is copied out, so the caller holds no reference into live_ once the lock is
  // released.
  target = found->second->target;
  return true;
}

bool AegpObjects::EffectTarget(AEGP_EffectRefH effect, Target& target) {
  return Find(effect, Kind::Effect, target, "use of an AEGP effect handle that is not live:");
}

bool AegpObjects::StreamTarget(AEGP_StreamRefH stream, Target& target) {
  return Find(stream, Kind::Stream, target, "use of an AEGP stream that is not live:");
}

bool AegpObjects::Dispose(void* handle, Kind kind, const char* what) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = live_.find(handle);
  if (found == live_.end() || found->second->kind != kind) {
    misuses_.push_back(Describe(what, handle));
    return false;
  }
  live_.erase(found);
  return true;
}

bool AegpObjects::DisposeEffect(AEGP_EffectRefH effect) {
  return Dispose(effect, Kind::Effect, "dispose of an AEGP effect handle that is not live:");
}

bool AegpObjects::DisposeStream(AEGP_StreamRefH stream) {
  return Dispose(stream, Kind::Stream, "dispose of an AEGP stream that is not live:");
}

void AegpObjects::NewStreamValue(AEGP_StreamRefH stream) {
  std::lock_guard<std::mutex> guard(lock_);
  // Taking a value of the same stream twice gives a count of 2, which needs two DisposeStreamValue
  // calls before the entry goes.
  ++stream_values_[stream];
}

bool AegpObjects::DisposeStreamValue(AEGP_StreamRefH stream) {
  std::lock_guard<std::mutex> guard(lock_);
  const auto found = stream_values_.find(stream);
  if (found == stream_values_.end()) {
    misuses_.push_back(Describe("dispose of an AEGP stream value that is not live:", stream));
    return false;
  }
  // When the count reaches zero the entry is removed, so a further dispose is reported as a misuse
  // and the count never goes below zero.
  if (--found->second == 0) stream_values_.erase(found);
  return true;
}

std::vector<std::string> AegpObjects::Outstanding() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> outstanding;
  for (const auto& [handle, object] : live_) {
    outstanding.push_back(Describe(object->kind == Kind::Effect ? "AEGP effect handle not disposed of:"
                                                                : "AEGP stream not disposed of:",
                                   handle));
  }
  // This adds one line for each stream that has values outstanding, whatever its count.
  for (const auto& [stream, count] : stream_values_) {
    outstanding.push_back(Describe("AEGP stream value not disposed of, of stream", stream));
  }
  return outstanding;
}

std::vector<std::string> AegpObjects::TakeMisuses() {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<std::string> taken;
  // Swapping leaves misuses_ empty, so each misuse is handed out only once.
  taken.swap(misuses_);
  return taken;
}

}  // namespace host
