// The host's side of the two stored records' life: it creates, copies,
// flattens, restores, compares and disposes of them through
// PF_Cmd_ARBITRARY_CALLBACK. Each operation is one fixed-size memory copy;
// nothing is parsed.

#include "ArbCallbacks.h"

#include <cstddef>
#include <cstring>

#include "HostNames.h"
#include "StoredState.h"
#include "Suites.h"
#include "Log.h"

namespace {

// Which of the two records a callback is about.
struct RecordKind {
  bool stored_state;  // "ArbData"; otherwise "ArbData_Old1"
  std::size_t size;
};

bool KindOf(const void* refcon, RecordKind& kind) {
  if (refcon == kStoredStateRefcon) {
    kind = {true, kStoredStateRecordSize};
    return true;
  }
  if (refcon == kLegacyRecordRefcon) {
    kind = {false, kLegacyRecordSize};
    return true;
  }
  return false;
}

PF_Err NewRecord(PF_InData* in_data, const RecordKind& kind, PF_Handle* out_handle) {
  return kind.stored_state ? NewStoredStateRecord(in_data, out_handle)
                           : NewLegacyRecord(in_data, out_handle);
}

// A new default in the destination, then the source's bytes over it.
PF_Err CopyRecord(PF_InData* in_data, const PF_HandleSuite2* handles, const RecordKind& kind,
                  PF_Handle source, PF_Handle* destination) {
  if (const PF_Err err = NewRecord(in_data, kind, destination)) return err;
  if (source == nullptr) return PF_Err_NONE;
  LockedHandle<const unsigned char> from(handles, source);
  if (from.get() == nullptr) return PF_Err_OUT_OF_MEMORY;
  if (*destination == nullptr) return PF_Err_NONE;
  LockedHandle<unsigned char> to(handles, *destination);
  if (to.get() == nullptr) return PF_Err_OUT_OF_MEMORY;
  std::memcpy(to.get(), from.get(), kind.size);
  return PF_Err_NONE;
}

// A value of any other size than the record's is not ours: nothing is
// written.
PF_Err FlattenRecord(const PF_HandleSuite2* handles, const RecordKind& kind, PF_Handle handle,
                     A_u_long buffer_size, void* buffer) {
  if (buffer_size != kind.size || handle == nullptr || buffer == nullptr) return PF_Err_NONE;
  LockedHandle<const unsigned char> record(handles, handle);
  if (record.get() == nullptr) return PF_Err_OUT_OF_MEMORY;
  std::memcpy(buffer, record.get(), kind.size);
  return PF_Err_NONE;
}

// Flat data of any other size than the record's (a damaged or foreign
// project) gives no value; stored projects may rely on that, so it is no
// failure, only logged.
PF_Err UnflattenRecord(const PF_HandleSuite2* handles, const RecordKind& kind, A_u_long size,
                       const void* flat, PF_Handle* out_handle) {
  if (size != kind.size) {
    LogStatement(LogLevel::err) << (kind.stored_state ? "ArbData" : "ArbData_Old1") << ": a flattened value of "
                                << size << " bytes is not a record of " << kind.size << " bytes; ignored";
    return PF_Err_NONE;
  }
  if (flat == nullptr || out_handle == nullptr) return PF_Err_NONE;
  PF_Handle handle = handles->host_new_handle(kind.size);
  if (handle == nullptr) return PF_Err_OUT_OF_MEMORY;
  void* memory = handles->host_lock_handle(handle);
  if (memory == nullptr) {
    handles->host_dispose_handle(handle);
    return PF_Err_OUT_OF_MEMORY;
  }
  std::memcpy(memory, flat, kind.size);
  *out_handle = handle;
  handles->host_unlock_handle(handle);
  return PF_Err_NONE;
}

// Two stored state records are equal when their LUTs are: nothing else of
// the record changes what renders. Legacy records are always equal.
PF_Err CompareRecords(const PF_HandleSuite2* handles, const RecordKind& kind, PF_Handle a,
                      PF_Handle b, PF_ArbCompareResult* result) {
  *result = PF_ArbCompare_EQUAL;
  if (a == nullptr || b == nullptr) return PF_Err_NONE;
  LockedHandle<const unsigned char> left(handles, a);
  LockedHandle<const unsigned char> right(handles, b);
  if (left.get() == nullptr || right.get() == nullptr) return PF_Err_UNRECOGNIZED_PARAM_TYPE;
  constexpr std::size_t kLutOffset = offsetof(StoredStateRecord, lut);
  if (kind.stored_state && std::memcmp(left.get() + kLutOffset, right.get() + kLutOffset,
                                       sizeof(StoredStateRecord::lut)) != 0) {
    *result = PF_ArbCompare_NOT_EQUAL;
  }
  return PF_Err_NONE;
}

PF_Err RunFunction(PF_InData* in_data, const PF_HandleSuite2* handles, const RecordKind& kind,
                   PF_ArbParamsExtra& extra) {
  PF_ArbFuncParams& u = extra.u;
  switch (extra.which_function) {
    case PF_Arbitrary_NEW_FUNC:
      return NewRecord(in_data, kind, u.new_func_params.arbPH);
    case PF_Arbitrary_DISPOSE_FUNC:
      handles->host_dispose_handle(u.dispose_func_params.arbH);
      return PF_Err_NONE;
    case PF_Arbitrary_COPY_FUNC:
      return CopyRecord(in_data, handles, kind, u.copy_func_params.src_arbH,
                        u.copy_func_params.dst_arbPH);
    case PF_Arbitrary_FLAT_SIZE_FUNC:
      *u.flat_size_func_params.flat_data_sizePLu = static_cast<A_u_long>(kind.size);
      return PF_Err_NONE;
    case PF_Arbitrary_FLATTEN_FUNC:
      return FlattenRecord(handles, kind, u.flatten_func_params.arbH,
                           u.flatten_func_params.buf_sizeLu, u.flatten_func_params.flat_dataPV);
    case PF_Arbitrary_UNFLATTEN_FUNC:
      return UnflattenRecord(handles, kind, u.unflatten_func_params.buf_sizeLu,
                             u.unflatten_func_params.flat_dataPV, u.unflatten_func_params.arbPH);
    case PF_Arbitrary_COMPARE_FUNC:
      return CompareRecords(handles, kind, u.compare_func_params.a_arbH,
                            u.compare_func_params.b_arbH, u.compare_func_params.compareP);
    case PF_Arbitrary_PRINT_SIZE_FUNC:
      if (kind.stored_state) return PF_Err_UNRECOGNIZED_PARAM_TYPE;
      *u.print_size_func_params.print_sizePLu = 512;
      return PF_Err_NONE;
    case PF_Arbitrary_PRINT_FUNC:
      if (kind.stored_state) return PF_Err_UNRECOGNIZED_PARAM_TYPE;
      return PrintArbData(in_data, u.print_func_params.print_flags, u.print_func_params.arbH,
                          u.print_func_params.print_sizeLu, u.print_func_params.print_bufferPC);
    case PF_Arbitrary_SCAN_FUNC:
      return kind.stored_state ? PF_Err_UNRECOGNIZED_PARAM_TYPE : PF_Err_NONE;
    default:  // interpolation and anything newer: the records do not change in time
      return PF_Err_NONE;
  }
}

bool LogsFailure(PF_FunctionSelector function) {
  return function == PF_Arbitrary_COPY_FUNC || function == PF_Arbitrary_COMPARE_FUNC ||
         function == PF_Arbitrary_PRINT_FUNC;
}

}  // namespace

PF_Err HandleArbCallback(PF_InData* in_data, PF_OutData* /*out_data*/, PF_ParamDef* /*params*/[],
                         PF_LayerDef* /*output*/, PF_ArbParamsExtra* extra) {
  RecordKind kind{};
  if (extra == nullptr || !KindOf(extra->refconPV, kind)) return PF_Err_INTERNAL_STRUCT_DAMAGED;
  SuiteCache suites(in_data->pica_basicP);
  const PF_Err err = RunFunction(in_data, suites.Get<PF_HandleSuite2>(), kind, *extra);
  if (err != PF_Err_NONE && LogsFailure(extra->which_function)) {
    LogStatement(LogLevel::err) << "Error: " << ErrorName(err);
  }
  return err;
}
