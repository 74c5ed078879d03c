/*
 * Supplies the plain C function tables that an effect calls back into: parameter checkout and
 * registration, ANSI math and string wrappers, handle memory and the basic suite. Every function
 * reaches the running host through H(). Many of them first ask the host's fault table whether to
 * fail with an injected error before doing any real work. Checkout copies the instance's declared
 * parameter, fills layer parameters from the composition, and records the caller's pointer so that
 * checkin can match it. Each table is built once as a function-local static and returned by
 * reference or pointer.
 */
#include "HostCallbacks.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/Host.h"

namespace host {

namespace {

// Dereferences Host::Active() without a check, so every callback needs a host to be active when it
// is called.
Host& H() { return *Host::Active(); }

// ------------------------------------------------------------ interact

PF_Err CheckoutParam(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time,
                     A_long /*time_step*/, A_u_long time_scale, PF_ParamDef* param) {
  // A nonzero value from Consume for this name becomes the callback's result, ahead of every
  // argument check.
  if (const A_long fault = H().Faults().Consume("checkout_param")) return fault;
  EffectInstance* instance = Host::InstanceOf(effect_ref);
  if (instance == nullptr || param == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  if (index < 0 || static_cast<std::size_t>(index) >= instance->params.size()) {
    return PF_Err_INVALID_INDEX;
  }
  *param = instance->params[static_cast<std::size_t>(index)];
  if (param->param_type == PF_Param_LAYER) {
    const auto world = instance->layer_worlds.find(index);
    // With no world stored for this index, an empty PF_LayerDef is passed as the still.
    const PF_LayerDef still = world != instance->layer_worlds.end() ? world->second : PF_LayerDef{};
    const auto chosen = instance->layer_ids.find(index);
    // Layer id 0 is used when none was chosen. The composition's world at what_time over
    // time_scale replaces the layer def in the caller's copy.
    param->u.ld = H().Comp().WorldAt(*instance, index, chosen != instance->layer_ids.end() ? chosen->second : 0,
                                     A_Time{what_time, time_scale}, still);
  }
  // Guards the checked_out map against checkouts and checkins running at the same time.
  std::lock_guard<std::mutex> guard(H().BookkeepingLock());
  // Keyed by the caller's PF_ParamDef pointer, so checkin must pass that same pointer back.
  instance->checked_out[param] = index;
  return PF_Err_NONE;
}

PF_Err CheckinParam(PF_ProgPtr effect_ref, PF_ParamDef* param) {
  if (const A_long fault = H().Faults().Consume("checkin_param")) return fault;
  EffectInstance* instance = Host::InstanceOf(effect_ref);
  std::lock_guard<std::mutex> guard(H().BookkeepingLock());
  // erase returns 0 for a pointer that was never checked out or is already checked in. A second
  // checkin of the same def therefore reports a bad parameter.
  if (instance == nullptr || instance->checked_out.erase(param) == 0) {
    return PF_Err_BAD_CALLBACK_PARAM;
  }
  return PF_Err_NONE;
}

PF_Err AddParam(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef* def) {
  if (const A_long fault = H().Faults().Consume("add_param")) return fault;
  EffectInstance* instance = Host::InstanceOf(effect_ref);
  if (instance == nullptr || def == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // Only appending is supported, as the effect declares its list in order.
  if (index != -1 && static_cast<std::size_t>(index) != instance->params.size()) {
    // Example: with three parameters declared, index 3 or -1 appends, while index 2 is refused
    // here.
    return PF_Err_INVALID_INDEX;
  }
  // The definition is copied, so the effect's own PF_ParamDef may be reused for the next call.
  instance->params.push_back(*def);
  // uu.id is the disk id only as declared; in the records handed to later
  // commands the same field carries change flags.
  instance->disk_ids[static_cast<PF_ParamIndex>(instance->params.size() - 1)] = def->uu.id;
  return PF_Err_NONE;
}

// Returns only the injected fault, so without one the effect is never told to stop.
PF_Err Abort(PF_ProgPtr /*effect_ref*/) { return H().Faults().Consume("abort"); }

PF_Err Progress(PF_ProgPtr /*effect_ref*/, A_long /*current*/, A_long /*total*/) {
  // The current and total counts are ignored; only an injected fault reaches the effect.
  return H().Faults().Consume("progress");
}

PF_Err RegisterUi(PF_ProgPtr effect_ref, PF_CustomUIInfo* info) {
  if (const A_long fault = H().Faults().Consume("register_ui")) return fault;
  EffectInstance* instance = Host::InstanceOf(effect_ref);
  if (instance == nullptr || info == nullptr) return PF_Err_BAD_CALLBACK_PARAM;
  // A second registration overwrites the first info.
  instance->custom_ui = *info;
  instance->custom_ui_registered = true;
  return PF_Err_NONE;
}

// ---------------------------------------------------------------- ANSI

// Like the hosts' own: the caller sizes the buffer.
int Sprintf(A_char* buffer, const A_char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const int written = std::vsprintf(buffer, format, arguments);
  va_end(arguments);
  return written;
}

A_char* Strcpy(A_char* dest, const A_char* src) { return std::strcpy(dest, src); }

A_FpLong Atan(A_FpLong x) { return std::atan(x); }
A_FpLong Atan2(A_FpLong y, A_FpLong x) { return std::atan2(y, x); }
A_FpLong Ceil(A_FpLong x) { return std::ceil(x); }
A_FpLong Cos(A_FpLong x) { return std::cos(x); }
A_FpLong Exp(A_FpLong x) { return std::exp(x); }
A_FpLong Fabs(A_FpLong x) { return std::fabs(x); }
A_FpLong Floor(A_FpLong x) { return std::floor(x); }
A_FpLong Fmod(A_FpLong x, A_FpLong y) { return std::fmod(x, y); }
A_FpLong Hypot(A_FpLong x, A_FpLong y) { return std::hypot(x, y); }
A_FpLong Log(A_FpLong x) { return std::log(x); }
A_FpLong Log10(A_FpLong x) { return std::log10(x); }
A_FpLong Pow(A_FpLong x, A_FpLong y) { return std::pow(x, y); }
A_FpLong Sin(A_FpLong x) { return std::sin(x); }
A_FpLong Sqrt(A_FpLong x) { return std::sqrt(x); }
A_FpLong Tan(A_FpLong x) { return std::tan(x); }
A_FpLong Asin(A_FpLong x) { return std::asin(x); }
A_FpLong Acos(A_FpLong x) { return std::acos(x); }

// -------------------------------------------------------------- handles

PF_Handle HostNewHandle(A_u_longlong size) {
  // An injected fault is reported the way a failed allocation is, as a null handle.
  if (H().Faults().Consume("host_new_handle") != 0) return nullptr;
  return H().Handles().New(size);
}

void* HostLockHandle(PF_Handle handle) {
  if (H().Faults().Consume("host_lock_handle") != 0) return nullptr;
  return H().Handles().Lock(handle);
}

// Unlock, dispose and size take no injected faults and simply forward to the handle store.
void HostUnlockHandle(PF_Handle handle) { H().Handles().Unlock(handle); }

void HostDisposeHandle(PF_Handle handle) { H().Handles().Dispose(handle); }

A_u_longlong HostGetHandleSize(PF_Handle handle) { return H().Handles().Size(handle); }

PF_Err HostResizeHandle(A_u_longlong size, PF_Handle* handle) {
  if (const A_long fault = H().Faults().Consume("host_resize_handle")) return fault;
  return H().Handles().Resize(size, handle);
}

// ---------------------------------------------------------- basic suite

SPErr AcquireSuite(const char* name, int32_t version, const void** suite) {
  return H().Suites().Acquire(name, version, suite);
}

SPErr ReleaseSuite(const char* name, int32_t version) {
  return H().Suites().Release(name, version);
}

SPBoolean IsEqual(const char* token1, const char* token2) {
  // A null on either side compares unequal, even when both are null.
  return token1 != nullptr && token2 != nullptr && std::strcmp(token1, token2) == 0;
}

SPErr AllocateBlock(size_t size, void** block) {
  *block = std::malloc(size);
  // A null block from malloc is reported as out of memory, with the null also stored in *block.
  return *block != nullptr ? kSPNoError : kSPOutOfMemoryError;
}

SPErr FreeBlock(void* block) {
  std::free(block);
  return kSPNoError;
}

SPErr ReallocateBlock(void* block, size_t new_size, void** new_block) {
  void* moved = std::realloc(block, new_size);
  // A null result for a new size of 0 counts as success, and that null is stored in *new_block.
  if (moved == nullptr && new_size != 0) return kSPOutOfMemoryError;
  *new_block = moved;
  return kSPNoError;
}

// Fills the suite's last slot, which always reports itself unimplemented.
SPErr Undefined() { return kSPUnimplementedError; }

}  // namespace

const PF_InteractCallbacks& InteractCallbacks() {
  // The functions are listed in the order of the struct's fields, which the initializer relies on.
  static const PF_InteractCallbacks callbacks{CheckoutParam, CheckinParam, AddParam,
                                              Abort, Progress, RegisterUi};
  return callbacks;
}

const PF_ANSICallbacks& AnsiCallbacks() {
  static const PF_ANSICallbacks ansi{Atan, Atan2, Ceil, Cos, Exp, Fabs, Floor,
                                     Fmod, Hypot, Log, Log10, Pow, Sin, Sqrt,
                                     Tan, Sprintf, Strcpy, Asin, Acos};
  return ansi;
}

PF_UtilCallbacks* UtilCallbacks() {
  // Built from the ANSI table, so both hand out the same math functions.
  static PF_UtilCallbacks utils{AnsiCallbacks(), HostNewHandle, HostLockHandle,
                                HostUnlockHandle, HostDisposeHandle, HostGetHandleSize,
                                HostResizeHandle};
  return &utils;
}

SPBasicSuite* BasicSuite() {
  // The table is not const and is returned by pointer, as SPBasicSuite* is what callers take.
  static SPBasicSuite basic{AcquireSuite, ReleaseSuite, IsEqual, AllocateBlock,
                            FreeBlock, ReallocateBlock, Undefined};
  return &basic;
}

}  // namespace host
