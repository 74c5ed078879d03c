// Stand-in for the host's AEGP layer (After Effects only): projects,
// compositions, layers, effects and their parameter streams, as suites
// acquired by name and version. Every call returns an A_Err (0 = success);
// handles the effect obtains with GetNew... calls are the effect's to
// dispose of.
#pragma once

#include "AE_Effect.h"
#include "AE_EffectTypes.h"

typedef A_long AEGP_PluginID;
typedef void* AEGP_GlobalRefcon;
typedef A_long AEGP_LayerIDVal;

struct _AEGP_ProjectH;
typedef _AEGP_ProjectH* AEGP_ProjectH;
struct _AEGP_CompH;
typedef _AEGP_CompH* AEGP_CompH;
struct _AEGP_LayerH;
typedef _AEGP_LayerH* AEGP_LayerH;
struct _AEGP_EffectRefH;
typedef _AEGP_EffectRefH* AEGP_EffectRefH;
struct _AEGP_StreamRefH;
typedef _AEGP_StreamRefH* AEGP_StreamRefH;

enum {
  AEGP_MAX_LAYER_NAME_SIZE = 32,
};

// Which clock a time is measured in.
typedef A_long AEGP_LTimeMode;
enum {
  AEGP_LTimeMode_LayerTime = 0,
  AEGP_LTimeMode_CompTime = 1,
};

typedef A_long AEGP_ProjBitDepth;
enum {
  AEGP_ProjBitDepth_8 = 0,
  AEGP_ProjBitDepth_16 = 1,
  AEGP_ProjBitDepth_32 = 2,
};

typedef A_long AEGP_DynStreamFlag;
enum {
  AEGP_DynStreamFlag_ACTIVE_EYEBALL = 0,
  AEGP_DynStreamFlag_HIDDEN = 2,
  AEGP_DynStreamFlag_DISABLED = 3,
  AEGP_DynStreamFlag_ELIDED = 4,
};

typedef A_FpLong AEGP_OneDVal;
struct AEGP_TwoDVal {
  A_FpLong x, y;
};
struct AEGP_ThreeDVal {
  A_FpLong x, y, z;
};
struct AEGP_ColorVal {
  A_FpLong alphaF, redF, greenF, blueF;
};

// A stream's value at one time; for a layer parameter, layer_id names the
// chosen layer (0: none).
union AEGP_StreamVal2 {
  AEGP_OneDVal one_d;
  AEGP_TwoDVal two_d;
  AEGP_ThreeDVal three_d;
  AEGP_ColorVal color;
  AEGP_LayerIDVal layer_id;
  PF_Handle arbH;
};

struct AEGP_StreamValue2 {
  AEGP_StreamRefH streamH;
  AEGP_StreamVal2 val;
};

// ------------------------------------------------ AEGP PF Interface Suite

#define kAEGPPFInterfaceSuite "AEGP PF Interface Suite"
#define kAEGPPFInterfaceSuiteVersion1 1

struct AEGP_PFInterfaceSuite1 {
  // The layer the effect instance is applied to.
  A_Err (*AEGP_GetEffectLayer)(PF_ProgPtr effect_ref, AEGP_LayerH* layerPH);
  // An AEGP handle of the effect instance; dispose of it with
  // AEGP_DisposeEffect.
  A_Err (*AEGP_GetNewEffectForEffect)(AEGP_PluginID aegp_plugin_id, PF_ProgPtr effect_ref,
                                      AEGP_EffectRefH* effectPH);
  A_Err (*AEGP_ConvertEffectToCompTime)(PF_ProgPtr effect_ref, A_long what_timeL,
                                        A_u_long time_scaleLu, A_Time* comp_timePT);
};

// ------------------------------------------------------ AEGP Stream Suite

#define kAEGPStreamSuite "AEGP Stream Suite"
#define kAEGPStreamSuiteVersion7 7
#define kAEGPStreamSuiteVersion10 10

// Versions 7 and 10 offer the same calls Tintora uses, in the same order.
#define AEGP_STREAM_SUITE_FUNCTIONS                                                          \
  A_Err (*AEGP_GetNewEffectStreamByIndex)(AEGP_PluginID aegp_plugin_id,                      \
                                          AEGP_EffectRefH effect_refH,                       \
                                          PF_ParamIndex param_index,                         \
                                          AEGP_StreamRefH* streamPH);                        \
  A_Err (*AEGP_DisposeStream)(AEGP_StreamRefH streamH);                                      \
  A_Err (*AEGP_GetNewStreamValue)(AEGP_PluginID aegp_plugin_id, AEGP_StreamRefH streamH,     \
                                  AEGP_LTimeMode time_mode, const A_Time* timePT,            \
                                  A_Boolean pre_expressionB, AEGP_StreamValue2* valueP);     \
  A_Err (*AEGP_DisposeStreamValue)(AEGP_StreamValue2 * valueP);                              \
  A_Err (*AEGP_SetStreamValue)(AEGP_PluginID aegp_plugin_id, AEGP_StreamRefH streamH,        \
                               AEGP_StreamValue2* valueP);

struct AEGP_StreamSuite7 {
  AEGP_STREAM_SUITE_FUNCTIONS
};

struct AEGP_StreamSuite10 {
  AEGP_STREAM_SUITE_FUNCTIONS
};

// --------------------------------------------------- AEGP Dynamic Stream Suite

#define kAEGPDynamicStreamSuite "AEGP Dynamic Stream Suite"
#define kAEGPDynamicStreamSuiteVersion5 5

struct AEGP_DynamicStreamSuite5 {
  A_Err (*AEGP_SetDynamicStreamFlag)(AEGP_StreamRefH streamH, AEGP_DynStreamFlag one_flag,
                                     A_Boolean undoableB, A_Boolean setB);
  A_Err (*AEGP_GetDynamicStreamFlag)(AEGP_StreamRefH streamH, AEGP_DynStreamFlag one_flag,
                                     A_Boolean* answerPB);
};

// ------------------------------------------------------ AEGP Effect Suite

#define kAEGPEffectSuite "AEGP Effect Suite"
#define kAEGPEffectSuiteVersion2 2
#define kAEGPEffectSuiteVersion4 4

#define AEGP_EFFECT_SUITE_FUNCTIONS                                                \
  A_Err (*AEGP_GetLayerNumEffects)(AEGP_LayerH layerH, A_long * num_effectsPL);    \
  A_Err (*AEGP_GetLayerEffectByIndex)(AEGP_PluginID aegp_plugin_id, AEGP_LayerH layerH, \
                                      A_long layer_effect_index, AEGP_EffectRefH* effectPH); \
  A_Err (*AEGP_DisposeEffect)(AEGP_EffectRefH effectH);

struct AEGP_EffectSuite2 {
  AEGP_EFFECT_SUITE_FUNCTIONS
};

struct AEGP_EffectSuite4 {
  AEGP_EFFECT_SUITE_FUNCTIONS
};

// ------------------------------------------------------- AEGP Layer Suite

#define kAEGPLayerSuite "AEGP Layer Suite"
#define kAEGPLayerSuiteVersion11 11

struct AEGP_LayerSuite11 {
  A_Err (*AEGP_GetLayerParentComp)(AEGP_LayerH layerH, AEGP_CompH* compPH);
  // Either destination may be null; each receives at most
  // AEGP_MAX_LAYER_NAME_SIZE bytes including the terminating zero.
  A_Err (*AEGP_GetLayerName)(AEGP_LayerH layerH, A_char* source_nameZ, A_char* layer_nameZ);
  A_Err (*AEGP_GetLayerID)(AEGP_LayerH layerH, AEGP_LayerIDVal* id_valP);
  A_Err (*AEGP_GetLayerFromLayerID)(AEGP_CompH parent_compH, AEGP_LayerIDVal id,
                                    AEGP_LayerH* layerPH);
  A_Err (*AEGP_GetLayerCurrentTime)(AEGP_LayerH layerH, AEGP_LTimeMode time_mode,
                                    A_Time* curr_timePT);
  A_Err (*AEGP_GetLayerInPoint)(AEGP_LayerH layerH, AEGP_LTimeMode time_mode,
                                A_Time* in_pointPT);
  A_Err (*AEGP_GetLayerDuration)(AEGP_LayerH layerH, AEGP_LTimeMode time_mode,
                                 A_Time* durationPT);
  // The layer's start in its composition.
  A_Err (*AEGP_GetLayerOffset)(AEGP_LayerH layerH, A_Time* offsetPT);
  A_Err (*AEGP_ConvertLayerToCompTime)(AEGP_LayerH layerH, const A_Time* layer_timePT,
                                       A_Time* comp_timePT);
};

// -------------------------------------------------------- AEGP Comp Suite

#define kAEGPCompSuite "AEGP Comp Suite"
#define kAEGPCompSuiteVersion9 9

struct AEGP_CompSuite9 {
  A_Err (*AEGP_GetCompFramerate)(AEGP_CompH compH, A_FpLong* fpsPF);
  A_Err (*AEGP_GetCompFrameDuration)(AEGP_CompH compH, A_Time* timeP);
  A_Err (*AEGP_GetCompNumLayers)(AEGP_CompH compH, A_long* num_layersPL);
};

// -------------------------------------------------------- AEGP Proj Suite

#define kAEGPProjSuite "AEGP Proj Suite"
#define kAEGPProjSuiteVersion9 9

struct AEGP_ProjSuite9 {
  A_Err (*AEGP_GetNumProjects)(A_long* num_projPL);
  A_Err (*AEGP_GetProjectByIndex)(A_long proj_indexL, AEGP_ProjectH* projPH);
  A_Err (*AEGP_GetProjectBitDepth)(AEGP_ProjectH projH, AEGP_ProjBitDepth* bit_depthP);
};

// ----------------------------------------------------- AEGP Utility Suite

#define kAEGPUtilitySuite "AEGP Utility Suite"
#define kAEGPUtilitySuiteVersion11 11

struct AEGP_UtilitySuite11 {
  A_Err (*AEGP_ReportInfo)(AEGP_PluginID aegp_plugin_id, const A_char* info_stringZ);
  // Gives an effect its own AEGP plug-in id for later AEGP calls.
  A_Err (*AEGP_RegisterWithAEGP)(AEGP_GlobalRefcon global_refcon, const A_char* plugin_nameZ,
                                 AEGP_PluginID* plugin_id);
  A_Err (*AEGP_GetDriverSpecVersion)(A_short* major_versionPS, A_short* minor_versionPS);
};
