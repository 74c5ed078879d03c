#pragma once

// The instance's stored records: making new ones, and reaching the stored
// state record through its parameter. The host's side of their life (copy,
// flatten, compare ...) is HandleArbCallback (ArbCallbacks.h).
//
//   LockedStoredState state(suites.Get<PF_HandleSuite2>(), StoredStateHandle(params));
//   if (state.get() != nullptr && state->lut_valid) ...

#include "AE_Effect.h"
#include "AE_EffectSuites.h"
#include "LockedHandle.h"
#include "StoredStateRecord.h"

// The product identifier every record written by this version carries.
inline constexpr const char* kRecordProductId = "Tintora";

// Writes the header: marker 1, the product identifier, the product version
// (ProductVersion.h) and the reserved byte. Leaves everything else alone.
void WriteRecordHeader(StoredStateRecord& record);

// The contents of a new record: zeros, pending style change set, header.
void FillNewStoredStateRecord(StoredStateRecord& record);

// Makes a default stored state record (legacy record) in a new host handle.
// When the handle cannot be made: no handle, PF_Err_NONE. When it cannot be
// locked: no handle, PF_Err_OUT_OF_MEMORY.
PF_Err NewStoredStateRecord(PF_InData* in_data, PF_Handle* out_handle);
PF_Err NewLegacyRecord(PF_InData* in_data, PF_Handle* out_handle);

// Writes the legacy record's printed form ("Tintora 1\t") into buffer, or
// an empty text when print_flags are not 0 or the buffer holds fewer than
// 512 bytes. Nothing for a null handle; PF_Err_UNRECOGNIZED_PARAM_TYPE when
// the handle cannot be locked.
PF_Err PrintArbData(PF_InData* in_data, PF_ArbPrintFlags print_flags, PF_Handle handle,
                    A_u_long buffer_size, A_char* buffer);

// The handle of the stored state record: parameter "ArbData"'s value.
PF_Handle StoredStateHandle(PF_ParamDef* params[]);

// The stored state record locked for a scope:
//   LockedStoredState state(handles, StoredStateHandle(params));
using LockedStoredState = LockedHandle<StoredStateRecord>;
