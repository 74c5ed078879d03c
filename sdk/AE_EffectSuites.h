// Stand-in for the host effect SDK: the PF suites Tintora acquires by name
// and version through in_data->pica_basicP, and the pixel-format codes.
#pragma once

#include "AE_Effect.h"
#include "AE_EffectTypes.h"

// ------------------------------------------------------------ pixel formats

// Four characters with the first one in the lowest byte.
constexpr A_u_long PF_PixelFormatCode(char c0, char c1, char c2, char c3) {
  return static_cast<A_u_long>(static_cast<uint8_t>(c0)) |
         (static_cast<A_u_long>(static_cast<uint8_t>(c1)) << 8) |
         (static_cast<A_u_long>(static_cast<uint8_t>(c2)) << 16) |
         (static_cast<A_u_long>(static_cast<uint8_t>(c3)) << 24);
}

enum : A_u_long {
  PF_PixelFormat_ARGB32 = 0x62677261,   // "argb", 8-bit
  PF_PixelFormat_ARGB64 = 0x36316561,   // "ae16", 16-bit
  PF_PixelFormat_ARGB128 = 0x32336561,  // "ae32", 32-bit float
  PF_PixelFormat_INVALID = 0x66646162,  // "badf"
};

// Formats Premiere Pro may deliver once the effect declares them.
enum : A_u_long {
  PrPixelFormat_BGRA_4444_8u = 0x62677261,
  PrPixelFormat_BGRA_4444_16u = 0x62677241,
  PrPixelFormat_BGRA_4444_32f = 0x62675241,
  PrPixelFormat_Invalid = 0x66646162,
};

static_assert(PF_PixelFormat_ARGB64 == PF_PixelFormatCode('a', 'e', '1', '6'));
static_assert(PrPixelFormat_BGRA_4444_32f == PF_PixelFormatCode('A', 'R', 'g', 'b'));

// --------------------------------------------------------- PF Handle Suite

#define kPFHandleSuite "PF Handle Suite"
#define kPFHandleSuiteVersion2 2

// The host's handle service as a suite (the same handles as the in_data
// handle callbacks).
struct PF_HandleSuite2 {
  PF_Handle (*host_new_handle)(A_u_longlong size);
  void* (*host_lock_handle)(PF_Handle pf_handle);
  void (*host_unlock_handle)(PF_Handle pf_handle);
  void (*host_dispose_handle)(PF_Handle pf_handle);
  A_u_longlong (*host_get_handle_size)(PF_Handle pf_handle);
  PF_Err (*host_resize_handle)(A_u_longlong new_sizeL, PF_Handle* handlePH);
};

// ---------------------------------------------------- PF Param Utils Suite

#define kPFParamUtilsSuite "PF Param Utils Suite"
#define kPFParamUtilsSuiteVersion3 3

typedef A_long PF_State[4];

struct PF_ParamUtilsSuite3 {
  // Changes how parameter `param_index` is shown (ui_flags, name, ...):
  // the host copies what it needs from *defP.
  PF_Err (*PF_UpdateParamUI)(PF_ProgPtr effect_ref, PF_ParamIndex param_index,
                             const PF_ParamDef* defP);
  PF_Err (*PF_GetCurrentState)(PF_ProgPtr effect_ref, PF_ParamIndex param_index,
                               const A_Time* startPT, const A_Time* durationPT, PF_State* stateP);
  PF_Err (*PF_AreStatesIdentical)(PF_ProgPtr effect_ref, const PF_State* state1P,
                                  const PF_State* state2P, A_Boolean* samePB);
};

// --------------------------------------------------- PF Pixel Format Suite

#define kPFPixelFormatSuite "PF Pixel Format Suite"
#define kPFPixelFormatSuiteVersion1 1

struct PF_PixelFormatSuite1 {
  PF_Err (*AddSupportedPixelFormat)(PF_ProgPtr effect_ref, PrPixelFormat pixel_format);
  PF_Err (*ClearSupportedPixelFormats)(PF_ProgPtr effect_ref);
  PF_Err (*GetPixelFormat)(const PF_EffectWorld* world, PrPixelFormat* pixel_formatP);
};

// ----------------------------------------------------------- PF World Suite

#define kPFWorldSuite "PF World Suite"
#define kPFWorldSuiteVersion2 2

struct PF_WorldSuite2 {
  PF_Err (*PF_NewWorld)(PF_ProgPtr effect_ref, A_long widthL, A_long heightL,
                        PF_Boolean clear_pixB, PF_PixelFormat pixel_format,
                        PF_EffectWorld* worldP);
  PF_Err (*PF_DisposeWorld)(PF_ProgPtr effect_ref, PF_EffectWorld* worldP);
  PF_Err (*PF_GetPixelFormat)(const PF_EffectWorld* worldP, PF_PixelFormat* pixel_formatP);
};

// -------------------------------------------- PF Effect Sequence Data Suite

#define kPFEffectSequenceDataSuite "PF Effect Sequence Data Suite"
#define kPFEffectSequenceDataSuiteVersion1 1

typedef const PF_OpaqueHandle* PF_ConstHandle;

struct PF_EffectSequenceDataSuite1 {
  // The instance's sequence data, read-only; lock it with the handle
  // callbacks to read it.
  PF_Err (*PF_GetConstSequenceData)(PF_ProgPtr effect_ref, PF_ConstHandle* sequence_data);
};

// ----------------------------------------------------- PF AE Adv App Suite

#define kPFAdvAppSuite "PF AE Adv App Suite"
#define kPFAdvAppSuiteVersion2 2

struct PF_AdvAppSuite2 {
  PF_Err (*PF_SetProjectDirty)(void);
  PF_Err (*PF_SaveProject)(void);
  PF_Err (*PF_InfoDrawText)(const A_char* line1Z0, const A_char* line2Z0);
  // Shows three lines in the host's Info panel.
  PF_Err (*PF_InfoDrawText3)(const A_char* line1Z0, const A_char* line2Z0,
                             const A_char* line3Z0);
};

// ------------------------------------------------------------ PF ANSI Suite

#define kPFANSISuite "PF ANSI Suite"
#define kPFANSISuiteVersion1 1

// The same functions as in_data->utils->ansi, as a suite.
typedef PF_ANSICallbacks PF_ANSICallbacksSuite1;

// ------------------------------------------------ PF Effect Custom UI Suite

#define kPFEffectCustomUISuite "PF Effect Custom UI Suite"
#define kPFEffectCustomUISuiteVersion1 1

struct _DRAWBOT_DrawRef;
typedef _DRAWBOT_DrawRef* DRAWBOT_DrawRef;

struct PF_EffectCustomUISuite1 {
  // The drawing reference of an event's window (PF_Cmd_EVENT, draw events).
  PF_Err (*PF_GetDrawingReference)(const PF_ContextH effect_contextH,
                                   DRAWBOT_DrawRef* referenceP0);
};
