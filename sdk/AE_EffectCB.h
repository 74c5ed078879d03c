// Stand-in for the host effect SDK: the callbacks every PF_InData carries.
// in_data->inter: the interact callbacks (parameters, progress, custom UI).
// in_data->utils: the utility callbacks (ANSI text and the handle service).
#pragma once

#include "AE_EffectTypes.h"

struct PF_ParamDef;
struct PF_CustomUIInfo;

// Interact callbacks. Every one takes the instance's effect_ref first.
struct PF_InteractCallbacks {
  // Gives a copy of parameter `index` at `what_time` (units of time_scale).
  // Layer parameters come back with the layer's pixels in u.ld; every
  // successful check-out must be checked back in.
  PF_Err (*checkout_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, A_long what_time,
                           A_long time_step, A_u_long time_scale, PF_ParamDef* param);
  PF_Err (*checkin_param)(PF_ProgPtr effect_ref, PF_ParamDef* param);
  // Declares a parameter during PF_Cmd_PARAMS_SETUP; index -1 appends.
  PF_Err (*add_param)(PF_ProgPtr effect_ref, PF_ParamIndex index, PF_ParamDef* def);
  // Non-zero (PF_Interrupt_CANCEL) when the user asked to stop.
  PF_Err (*abort)(PF_ProgPtr effect_ref);
  PF_Err (*progress)(PF_ProgPtr effect_ref, A_long current, A_long total);
  PF_Err (*register_ui)(PF_ProgPtr effect_ref, PF_CustomUIInfo* cust_info);
};

// The C library text and maths functions, as the host provides them.
struct PF_ANSICallbacks {
  A_FpLong (*atan)(A_FpLong);
  A_FpLong (*atan2)(A_FpLong y, A_FpLong x);
  A_FpLong (*ceil)(A_FpLong);
  A_FpLong (*cos)(A_FpLong);
  A_FpLong (*exp)(A_FpLong);
  A_FpLong (*fabs)(A_FpLong);
  A_FpLong (*floor)(A_FpLong);
  A_FpLong (*fmod)(A_FpLong x, A_FpLong y);
  A_FpLong (*hypot)(A_FpLong x, A_FpLong y);
  A_FpLong (*log)(A_FpLong);
  A_FpLong (*log10)(A_FpLong);
  A_FpLong (*pow)(A_FpLong x, A_FpLong y);
  A_FpLong (*sin)(A_FpLong);
  A_FpLong (*sqrt)(A_FpLong);
  A_FpLong (*tan)(A_FpLong);
  // printf-style formatting into buffer; returns the number of characters
  // written. The caller sizes the buffer (out_data return_msg holds
  // PF_MAX_EFFECT_MSG_LEN characters plus the terminating zero).
  int (*sprintf)(A_char* buffer, const A_char* format, ...);
  A_char* (*strcpy)(A_char* dest, const A_char* src);
  A_FpLong (*asin)(A_FpLong);
  A_FpLong (*acos)(A_FpLong);
};

// Utility callbacks: the ANSI functions and the host's handle service.
struct PF_UtilCallbacks {
  PF_ANSICallbacks ansi;
  // Returns a new unlocked handle of `size` bytes, or null.
  PF_Handle (*host_new_handle)(A_u_longlong size);
  // Returns the handle's memory, or null when it cannot be locked. Locks
  // nest: every lock needs its unlock.
  void* (*host_lock_handle)(PF_Handle pf_handle);
  void (*host_unlock_handle)(PF_Handle pf_handle);
  void (*host_dispose_handle)(PF_Handle pf_handle);
  A_u_longlong (*host_get_handle_size)(PF_Handle pf_handle);
  PF_Err (*host_resize_handle)(A_u_longlong new_sizeL, PF_Handle* handlePH);
};
