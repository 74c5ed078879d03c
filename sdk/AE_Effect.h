// Stand-in for the host effect SDK: commands, results, flags, parameters,
// the per-command records PF_InData / PF_OutData, the extra records of the
// commands Tintora handles, and the entry point's signature.
#pragma once

#include "AE_EffectCB.h"
#include "AE_EffectSmartRender.h"
#include "AE_EffectTypes.h"
#include "AE_EffectUI.h"
#include "SPBasic.h"

// ---------------------------------------------------------------- commands

enum {
  PF_Cmd_ABOUT = 0,
  PF_Cmd_GLOBAL_SETUP = 1,
  PF_Cmd_UNUSED_0 = 2,
  PF_Cmd_GLOBAL_SETDOWN = 3,
  PF_Cmd_PARAMS_SETUP = 4,
  PF_Cmd_SEQUENCE_SETUP = 5,
  PF_Cmd_SEQUENCE_RESETUP = 6,
  PF_Cmd_SEQUENCE_FLATTEN = 7,
  PF_Cmd_SEQUENCE_SETDOWN = 8,
  PF_Cmd_DO_DIALOG = 9,
  PF_Cmd_FRAME_SETUP = 10,
  PF_Cmd_RENDER = 11,
  PF_Cmd_FRAME_SETDOWN = 12,
  PF_Cmd_USER_CHANGED_PARAM = 13,
  PF_Cmd_UPDATE_PARAMS_UI = 14,
  PF_Cmd_EVENT = 15,
  PF_Cmd_GET_EXTERNAL_DEPENDENCIES = 16,
  PF_Cmd_COMPLETELY_GENERAL = 17,
  PF_Cmd_QUERY_DYNAMIC_FLAGS = 18,
  PF_Cmd_AUDIO_RENDER = 19,
  PF_Cmd_AUDIO_SETUP = 20,
  PF_Cmd_AUDIO_SETDOWN = 21,
  PF_Cmd_ARBITRARY_CALLBACK = 22,
  PF_Cmd_SMART_PRE_RENDER = 23,
  PF_Cmd_SMART_RENDER = 24,
  PF_Cmd_RESERVED1 = 25,
  PF_Cmd_RESERVED2 = 26,
  PF_Cmd_RESERVED3 = 27,
  PF_Cmd_GET_FLATTENED_SEQUENCE_DATA = 28,
  PF_Cmd_TRANSLATE_PARAMS_TO_PREFS = 29,
  PF_Cmd_RESERVED4 = 30,
  PF_Cmd_SMART_RENDER_GPU = 31,
  PF_Cmd_GPU_DEVICE_SETUP = 32,
  PF_Cmd_GPU_DEVICE_SETDOWN = 33,
  PF_Cmd_NUM_CMDS = 34,
};

// ----------------------------------------------------------------- results

enum {
  PF_Err_NONE = 0,
  PF_Err_OUT_OF_MEMORY = 4,
  PF_Err_INTERNAL_STRUCT_DAMAGED = 512,
  PF_Err_INVALID_INDEX = 513,
  PF_Err_UNRECOGNIZED_PARAM_TYPE = 514,
  PF_Err_INVALID_CALLBACK = 515,
  PF_Err_BAD_CALLBACK_PARAM = 516,
  PF_Interrupt_CANCEL = 517,
  PF_Err_CANNOT_PARSE_KEYFRAME_TEXT = 518,
};

// ------------------------------------------------------------------ limits

enum {
  PF_MAX_EFFECT_NAME_LEN = 31,
  PF_MAX_EFFECT_MSG_LEN = 255,
  PF_MAX_EFFECT_PARAM_NAME_LEN = 31,
};

// ---------------------------------------------------------------- versions

// Packed effect version: version, subversion, bug-fix, stage, build.
enum {
  PF_Stage_DEVELOP = 0,
  PF_Stage_ALPHA = 1,
  PF_Stage_BETA = 2,
  PF_Stage_RELEASE = 3,
};
constexpr A_u_long PF_VERSION(A_u_long vers, A_u_long subvers, A_u_long bugvers, A_u_long stage,
                              A_u_long build) {
  return ((vers & 0x1FFFu) << 19) | ((subvers & 0xFu) << 15) | ((bugvers & 0xFu) << 11) |
         ((stage & 0x3u) << 9) | (build & 0x1FFu);
}

// The effect-interface version a host speaks (in_data version).
struct PF_SpecVersion {
  A_short major;
  A_short minor;
};

// Host identities (in_data appl_id).
enum : A_long {
  PF_APPL_ID_AFTER_EFFECTS = 0x46585443,  // "FXTC"
  PF_APPL_ID_PREMIERE = 0x50724d72,       // "PrMr"
};

// ------------------------------------------------------------------- flags

typedef A_long PF_OutFlags;
enum {
  PF_OutFlag_NONE = 0,
  PF_OutFlag_SEQUENCE_DATA_NEEDS_FLATTENING = 1 << 0,
  PF_OutFlag_NON_PARAM_VARY = 1 << 2,
  PF_OutFlag_WORKS_IN_PLACE = 1 << 5,
  PF_OutFlag_USE_OUTPUT_EXTENT = 1 << 6,
  PF_OutFlag_DISPLAY_ERROR_MESSAGE = 1 << 8,
  PF_OutFlag_I_EXPAND_BUFFER = 1 << 9,
  PF_OutFlag_PIX_INDEPENDENT = 1 << 10,
  PF_OutFlag_I_WRITE_INPUT_BUFFER = 1 << 11,
  PF_OutFlag_CUSTOM_UI = 1 << 15,
  PF_OutFlag_REFRESH_UI = 1 << 17,
  PF_OutFlag_FORCE_RERENDER = 1 << 22,
  PF_OutFlag_DEEP_COLOR_AWARE = 1 << 25,
  PF_OutFlag_SEND_UPDATE_PARAMS_UI = 1 << 26,
};

typedef A_long PF_OutFlags2;
enum {
  PF_OutFlag2_NONE = 0,
  PF_OutFlag2_SUPPORTS_QUERY_DYNAMIC_FLAGS = 1 << 0,
  PF_OutFlag2_PARAM_GROUP_START_COLLAPSED_FLAG = 1 << 3,
  PF_OutFlag2_SUPPORTS_SMART_RENDER = 1 << 10,
  PF_OutFlag2_FLOAT_COLOR_AWARE = 1 << 12,
  PF_OutFlag2_SUPPORTS_THREADED_RENDERING = 1 << 27,
};

typedef A_long PF_InFlags;
enum {
  PF_InFlag_NONE = 0,
  PF_InFlag_PROJECT_IS_RENDERING = 1 << 0,
};

// -------------------------------------------------------------- parameters

typedef A_long PF_ParamType;
enum {
  PF_Param_RESERVED = -1,
  PF_Param_LAYER = 0,
  PF_Param_SLIDER = 1,
  PF_Param_FIX_SLIDER = 2,
  PF_Param_ANGLE = 3,
  PF_Param_CHECKBOX = 4,
  PF_Param_COLOR = 5,
  PF_Param_POINT = 6,
  PF_Param_POPUP = 7,
  PF_Param_CUSTOM = 8,
  PF_Param_NO_DATA = 9,
  PF_Param_FLOAT_SLIDER = 10,
  PF_Param_ARBITRARY_DATA = 11,
  PF_Param_PATH = 12,
  PF_Param_GROUP_START = 13,
  PF_Param_GROUP_END = 14,
  PF_Param_BUTTON = 15,
};

typedef A_long PF_ParamFlags;
enum {
  PF_ParamFlag_NONE = 0,
  PF_ParamFlag_CANNOT_TIME_VARY = 1 << 1,
  PF_ParamFlag_CANNOT_INTERP = 1 << 2,
  PF_ParamFlag_COLLAPSE_TWIRLY = 1 << 5,
  PF_ParamFlag_SUPERVISE = 1 << 6,
  PF_ParamFlag_START_COLLAPSED = 1 << 7,
};

typedef A_long PF_ParamUIFlags;
enum {
  PF_PUI_NONE = 0,
  PF_PUI_TOPIC = 1 << 0,
  PF_PUI_CONTROL = 1 << 1,
  PF_PUI_STD_CONTROL_ONLY = 1 << 2,
  PF_PUI_NO_ECW_UI = 1 << 3,
  PF_PUI_ECW_SEPARATOR = 1 << 4,
  PF_PUI_DISABLED = 1 << 5,
  PF_PUI_DONT_ERASE_TOPIC = 1 << 6,
  PF_PUI_DONT_ERASE_CONTROL = 1 << 7,
  PF_PUI_RADIO_BUTTON = 1 << 8,
  PF_PUI_INVISIBLE = 1 << 9,
};

typedef A_long PF_ChangeFlags;
enum {
  PF_ChangeFlag_NONE = 0,
  PF_ChangeFlag_CHANGED_VALUE = 1 << 0,
  PF_ChangeFlag_RESERVED = 1 << 1,
  PF_ChangeFlag_SET_TO_VARY = 1 << 2,
  PF_ChangeFlag_SET_TO_CONSTANT = 1 << 3,
};

// Default of a layer parameter (u.ld.dephault).
enum {
  PF_LayerDefault_MYSELF = -1,
  PF_LayerDefault_NONE = 0,
};

// The host's default curve tolerance of float sliders.
constexpr PF_FpShort AEFX_AUDIO_DEFAULT_CURVE_TOLERANCE = 0.05f;

typedef A_short PF_ValueDisplayFlags;
enum {
  PF_ValueDisplayFlag_NONE = 0,
  PF_ValueDisplayFlag_PERCENT = 1 << 0,
  PF_ValueDisplayFlag_PIXEL = 1 << 1,
  PF_ValueDisplayFlag_REVERSE = 1 << 3,
};

struct PF_SliderDef {
  A_long value;
  A_char value_str[32];
  A_char value_desc[32];
  A_long valid_min, valid_max;
  A_long slider_min, slider_max;
  A_long dephault;
};

// A floating-point slider: the value in 64 bits, range and default in 32.
struct PF_FloatSliderDef {
  PF_FpLong value;
  PF_FpLong phase;
  A_char value_desc[32];
  PF_FpShort valid_min, valid_max;
  PF_FpShort slider_min, slider_max;
  PF_FpShort dephault;
  A_short precision;
  PF_ValueDisplayFlags display_flags;
  A_long fs_flags;
  PF_FpShort curve_tolerance;
  PF_Boolean useExponent;
  PF_FpShort exponent;
};

struct PF_CheckBoxDef {
  A_long value;
  A_long reserved;
  PF_Boolean dephault;
  A_char reserved1[3];
  union {
    const A_char* nameptr;
  } u;
};

// Popup: value and default are 1-based; the choices are one text joined by
// "|".
struct PF_PopupDef {
  A_long value;
  A_short num_choices;
  A_short dephault;
  union {
    const A_char* namesptr;
  } u;
};

// A button: u.namesptr is the label on the button.
struct PF_ButtonDef {
  A_long value;
  A_long reserved;
  union {
    const A_char* namesptr;
  } u;
};

struct PF_ColorDef {
  PF_Pixel8 value;
  PF_Pixel8 dephault;
};

// Arbitrary data: the value is a host handle whose content only the effect
// understands; the host creates, copies, flattens and disposes of it through
// PF_Cmd_ARBITRARY_CALLBACK. refconPV tells the effect's parameters apart.
struct PF_ArbitraryDef {
  A_short id;
  A_short pad;
  PF_ArbitraryH dephault;
  PF_ArbitraryH value;
  void* refconPV;
};

union PF_ParamDefUnion {
  PF_LayerDef ld;
  PF_SliderDef sd;
  PF_FloatSliderDef fs_d;
  PF_CheckBoxDef bd;
  PF_PopupDef pd;
  PF_ButtonDef button_d;
  PF_ColorDef cd;
  PF_ArbitraryDef arb_d;
};

// One parameter. uu.id is the disk id a saved project matches values by
// (set when the parameter is added); when the host passes parameters to
// the effect, the same field carries uu.change_flags instead.
struct PF_ParamDef {
  union {
    A_long id;
    PF_ChangeFlags change_flags;
  } uu;
  PF_ParamUIFlags ui_flags;
  A_short ui_width;
  A_short ui_height;
  PF_ParamType param_type;
  A_char name[PF_MAX_EFFECT_PARAM_NAME_LEN + 1];
  PF_ParamFlags flags;
  A_long unused;
  PF_ParamDefUnion u;
};
typedef PF_ParamDef* PF_ParamDefPtr;
typedef PF_ParamDefPtr* PF_ParamList;

// ------------------------------------------------------------ in/out data

// What the host tells the effect with every command. Owned by the host.
struct PF_InData {
  PF_InteractCallbacks inter;
  PF_UtilCallbacks* utils;
  PF_ProgPtr effect_ref;
  A_long quality;
  PF_SpecVersion version;
  A_long serial_num;
  A_long appl_id;  // PF_APPL_ID_*
  A_long num_params;
  A_long reserved;
  A_long what_cpu;
  A_long what_fpu;
  A_long current_time;  // units of time_scale
  A_long time_step;
  A_long total_time;
  A_long local_time_step;
  A_u_long time_scale;
  PF_Field field;
  PF_Fixed shutter_angle;
  A_long width;
  A_long height;
  PF_Rect extent_hint;
  A_long output_origin_x;
  A_long output_origin_y;
  PF_RationalScale downsample_x;
  PF_RationalScale downsample_y;
  PF_RationalScale pixel_aspect_ratio;
  PF_InFlags in_flags;
  PF_Handle global_data;
  PF_Handle sequence_data;
  PF_Handle frame_data;
  A_long start_sampL;
  A_long dur_sampL;
  A_long total_sampL;
  SPBasicSuite* pica_basicP;
  A_long pre_effect_source_origin_x;
  A_long pre_effect_source_origin_y;
  PF_Fixed shutter_phase;
};

// What the effect tells the host back. Owned by the host; the host reads it
// after each command.
struct PF_OutData {
  A_u_long my_version;  // PF_VERSION(...)
  A_char name[PF_MAX_EFFECT_NAME_LEN + 1];
  PF_Handle global_data;
  A_long num_params;
  PF_Handle sequence_data;
  A_long flat_sdata_size;
  PF_Handle frame_data;
  A_long width;
  A_long height;
  PF_Point origin;
  PF_OutFlags out_flags;
  // Shown to the user by the host after the command (with
  // PF_OutFlag_DISPLAY_ERROR_MESSAGE as an error).
  A_char return_msg[PF_MAX_EFFECT_MSG_LEN + 1];
  A_long start_sampL;
  A_long dur_sampL;
  void* dest_snd;
  PF_OutFlags2 out_flags2;
};

// ----------------------------------------------------------- extra records

// PF_Cmd_USER_CHANGED_PARAM: which parameter the user changed.
struct PF_UserChangedParamExtra {
  PF_ParamIndex param_index;
};

// PF_Cmd_ARBITRARY_CALLBACK: which operation the host wants on an
// arbitrary-data value.
typedef A_long PF_FunctionSelector;
enum {
  PF_Arbitrary_NEW_FUNC = 0,
  PF_Arbitrary_DISPOSE_FUNC = 1,
  PF_Arbitrary_COPY_FUNC = 2,
  PF_Arbitrary_FLAT_SIZE_FUNC = 3,
  PF_Arbitrary_FLATTEN_FUNC = 4,
  PF_Arbitrary_UNFLATTEN_FUNC = 5,
  PF_Arbitrary_INTERP_FUNC = 6,
  PF_Arbitrary_COMPARE_FUNC = 7,
  PF_Arbitrary_PRINT_SIZE_FUNC = 8,
  PF_Arbitrary_PRINT_FUNC = 9,
  PF_Arbitrary_SCAN_FUNC = 10,
};

typedef A_long PF_ArbCompareResult;
enum {
  PF_ArbCompare_EQUAL = 0,
  PF_ArbCompare_LESS = 1,
  PF_ArbCompare_MORE = 2,
  PF_ArbCompare_NOT_EQUAL = 3,
};

typedef A_u_long PF_ArbPrintFlags;
enum {
  PF_ArbPrint_NONE = 0,
  PF_ArbPrint_ABBREVIATED = 1 << 0,
};

// Arguments of each operation. The effect writes its answers through the
// pointers: a new handle, a size, a comparison result.
union PF_ArbFuncParams {
  struct {
    PF_ArbitraryH* arbPH;  // out: the new default value
  } new_func_params;
  struct {
    PF_ArbitraryH arbH;
  } dispose_func_params;
  struct {
    PF_ArbitraryH src_arbH;
    PF_ArbitraryH* dst_arbPH;  // out: the copy
  } copy_func_params;
  struct {
    PF_ArbitraryH arbH;
    A_u_long* flat_data_sizePLu;  // out
  } flat_size_func_params;
  struct {
    PF_ArbitraryH arbH;
    A_u_long buf_sizeLu;
    void* flat_dataPV;  // out: buf_sizeLu bytes
  } flatten_func_params;
  struct {
    A_u_long buf_sizeLu;
    const void* flat_dataPV;
    PF_ArbitraryH* arbPH;  // out: the restored value
  } unflatten_func_params;
  struct {
    PF_ArbitraryH left_arbH;
    PF_ArbitraryH right_arbH;
    PF_FpLong tF;
    PF_ArbitraryH* interpPH;  // out
  } interp_func_params;
  struct {
    PF_ArbitraryH a_arbH;
    PF_ArbitraryH b_arbH;
    PF_ArbCompareResult* compareP;  // out
  } compare_func_params;
  struct {
    PF_ArbPrintFlags print_flags;
    PF_ArbitraryH arbH;
    A_u_long* print_sizePLu;  // out
  } print_size_func_params;
  struct {
    PF_ArbPrintFlags print_flags;
    PF_ArbitraryH arbH;
    A_u_long print_sizeLu;
    A_char* print_bufferPC;  // out: print_sizeLu bytes
  } print_func_params;
  struct {
    const A_char* bufPC;
    A_u_long bytes_to_scanLu;
    PF_ArbitraryH* arbPH;  // out
  } scan_func_params;
};

struct PF_ArbParamsExtra {
  PF_FunctionSelector which_function;
  A_short id;  // the parameter's arbitrary-data id (PF_ArbitraryDef id)
  A_short padding;
  void* refconPV;  // the parameter's refcon (PF_ArbitraryDef refconPV)
  PF_ArbFuncParams u;
};

// ------------------------------------------------------------- entry point

#if defined(_WIN32)
#define DllExport extern "C" __declspec(dllexport)
#else
#define DllExport extern "C" __attribute__((visibility("default")))
#endif

// The one function an effect library exports. params is the array of the
// effect's parameters (index 0 is the input layer); extra is the command's
// extra record (PF_UserChangedParamExtra, PF_EventExtra, PF_ArbParamsExtra,
// PF_PreRenderExtra or PF_SmartRenderExtra) or null.
typedef PF_Err (*PF_EffectMainFunc)(PF_Cmd cmd, PF_InData* in_data, PF_OutData* out_data,
                                    PF_ParamDef* params[], PF_LayerDef* output, void* extra);
#define PF_ENTRY_POINT_NAME "EffectMain"
