/*
 * Answers sequence set-up by giving the instance a fresh id. It first touches the shared client
 * through the locked global data. It then makes a new host handle of kSequenceDataSize bytes,
 * writes an id string into its start and hands that handle to the host as sequence_data. A missing
 * handle, a failed lock and a thrown error are only logged, and the command still returns
 * PF_Err_NONE.
 */
#include "SequenceData.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

#include "GlobalData.h"
#include "LockedHandle.h"
#include "Suites.h"
#include "Log.h"
#include "qln/Error.h"
#include "qln/Rest.h"

namespace {

void EnsureUsableClient(const PF_HandleSuite2* handles, PF_Handle global_data) {
  LockedHandle<GlobalData> global(handles, global_data);
  // The returned value is dropped; a null global or a null client skips the call.
  if (global.get() != nullptr && global->client != nullptr) global->client->Acquire();
}

}  // namespace

PF_Err SequenceSetup(PF_InData* in_data, PF_OutData* out_data) {
  SuiteCache suites(in_data->pica_basicP);
  const PF_HandleSuite2* handles = suites.Get<PF_HandleSuite2>();
  try {
    EnsureUsableClient(handles, out_data->global_data);
    // Every set-up and re-set-up gives the instance a new id; the handle the
    // host passed in stays the host's.
    PF_Handle handle = handles->host_new_handle(kSequenceDataSize);
    if (handle == nullptr) {
      LogStatement(LogLevel::err) << "Could not create the sequence data";
      return PF_Err_NONE;
    }
    auto* bytes = static_cast<char*>(handles->host_lock_handle(handle));
    if (bytes == nullptr) {
      // The handle is not yet the host's here, so it is disposed of before returning.
      handles->host_dispose_handle(handle);
      LogStatement(LogLevel::err) << "Could not lock the sequence data";
      return PF_Err_NONE;
    }
    const std::string instance_id = QLN::make_request_id();
    // The terminating zero is copied too, capped at 255 bytes; a 36-character id copies 37 bytes,
    // and an id of 255 or more characters would be cut without its zero.
    std::memcpy(bytes, instance_id.c_str(), std::min(instance_id.size() + 1, kSequenceDataSize));
    out_data->sequence_data = handle;
    handles->host_unlock_handle(handle);
  } catch (const QLN::QLNErr& failure) {
    LogStatement(LogLevel::err) << "QLN Error in SequenceSetup: " << failure.message;
  } catch (const std::exception& failure) {
    LogStatement(LogLevel::err) << "Error in SequenceSetup: " << failure.what();
  }
  return PF_Err_NONE;
}
