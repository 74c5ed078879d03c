/*
 * Builds and reads the effect's arbitrary-data records. WriteRecordHeader and
 * FillNewStoredStateRecord lay down a fresh StoredStateRecord. NewRecordHandle makes a host handle
 * of a given size, locks it, lets a fill callback write it, unlocks it and returns it; the two New
 * functions use it for the current record and the legacy one. PrintArbData answers the host's
 * print request, and StoredStateHandle finds the record's handle among the parameters.
 */
#include "StoredState.h"

#include <algorithm>
#include <cstring>

#include "Params.h"
#include "ProductVersion.h"
#include "Suites.h"

void WriteRecordHeader(StoredStateRecord& record) {
  record.initialised = 1;
  // At most 127 characters, then zeros.
  std::memset(record.product_id, 0, sizeof(record.product_id));
  // Length is capped at 127, so product_id's 129 bytes always end in at least two zeros; a
  // 7-character id leaves 122 zeros.
  const std::size_t length = std::min<std::size_t>(std::strlen(kRecordProductId), 127);
  std::memcpy(record.product_id, kRecordProductId, length);
  record.version_major = kProductVersionMajor;
  record.version_minor = kProductVersionMinor;
  record.version_patch = kProductVersionPatch;
  record.reserved_header = 0;
}

void FillNewStoredStateRecord(StoredStateRecord& record) {
  // Zeroing first makes the images, LUT, flags and error text start empty. pending_style_change =
  // 1 makes the first user action run the style layer change whatever parameter it touched.
  std::memset(&record, 0, sizeof(record));
  record.pending_style_change = 1;
  WriteRecordHeader(record);
}

namespace {

// Makes a handle of `size` bytes and lets `fill` write all of it.
template <typename Fill>
PF_Err NewRecordHandle(PF_InData* in_data, std::size_t size, PF_Handle* out_handle, Fill fill) {
  *out_handle = nullptr;
  SuiteCache suites(in_data->pica_basicP);
  const PF_HandleSuite2* handles = suites.Get<PF_HandleSuite2>();
  PF_Handle handle = handles->host_new_handle(size);
  // *out_handle was cleared on entry, so callers see null on both failure paths.
  if (handle == nullptr) return PF_Err_OUT_OF_MEMORY;
  void* memory = in_data->utils->host_lock_handle(handle);
  if (memory == nullptr) {
    // A handle nobody can fill is of no use to the host either.
    handles->host_dispose_handle(handle);
    return PF_Err_OUT_OF_MEMORY;
  }
  // fill writes the locked memory before the handle is published and unlocked; it is given no
  // size, so it must stay within `size` bytes.
  fill(memory);
  *out_handle = handle;
  in_data->utils->host_unlock_handle(handle);
  return PF_Err_NONE;
}

}  // namespace

PF_Err NewStoredStateRecord(PF_InData* in_data, PF_Handle* out_handle) {
  return NewRecordHandle(in_data, kStoredStateRecordSize, out_handle, [](void* memory) {
    FillNewStoredStateRecord(*static_cast<StoredStateRecord*>(memory));
  });
}

PF_Err NewLegacyRecord(PF_InData* in_data, PF_Handle* out_handle) {
  return NewRecordHandle(in_data, kLegacyRecordSize, out_handle, [](void* memory) {
    auto* bytes = static_cast<unsigned char*>(memory);
    std::memset(bytes, 0, kLegacyRecordSize);
    bytes[kLegacyRecordMarkerOffset] = 1;
  });
}

PF_Err PrintArbData(PF_InData* in_data, PF_ArbPrintFlags print_flags, PF_Handle handle,
                    A_u_long buffer_size, A_char* buffer) {
  constexpr A_u_long kPrintBufferNeeded = 512;
  if (handle == nullptr) return PF_Err_NONE;
  // The lock only checks that the memory is reachable; the printed text does not depend on the
  // record's contents.
  if (in_data->utils->host_lock_handle(handle) == nullptr) return PF_Err_UNRECOGNIZED_PARAM_TYPE;
  // A nonzero flag or a buffer under 512 bytes gives an empty string when there is room for the
  // zero; buffer_size 256 prints nothing.
  if (print_flags != 0 || buffer_size < kPrintBufferNeeded) {
    if (buffer != nullptr && buffer_size > 0) buffer[0] = '\0';
  } else if (buffer != nullptr) {
    in_data->utils->ansi.sprintf(buffer, "%s %d\t", kRecordProductId, 1);
  }
  in_data->utils->host_unlock_handle(handle);
  return PF_Err_NONE;
}

PF_Handle StoredStateHandle(PF_ParamDef* params[]) {
  // A null array or slot gives null, which callers see through state.get() as no record.
  if (params == nullptr || params[PARAM_ARB_DATA] == nullptr) return nullptr;
  return params[PARAM_ARB_DATA]->u.arb_d.value;
}
