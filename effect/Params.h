#pragma once

// The effect's parameters by index, as the host hands them to every command
// (params[i]), and their disk ids. A saved project matches its values to the
// parameters by disk id, so the ids never change.

#include "AE_Effect.h"

enum TintoraParamIndex : PF_ParamIndex {
  PARAM_INPUT = 0,                 // the layer the effect is applied to (host-defined)
  PARAM_HELP_BTN = 1,              // "Help / Contact"
  PARAM_RECONNECT_BTN = 2,         // "Reconnect": shown after the companion had to be started
  PARAM_CONNECTION_TIMESTAMP = 3,  // hidden; written by Reconnect to make the host render again
  PARAM_STYLE_LAYER = 4,           // "Color Style Image"
  PARAM_PREVIEW_PANEL = 5,         // "Style & Reference Images": the custom-drawn panel
  PARAM_MATCH_HERE_BTN = 6,        // "Match Here"
  PARAM_SAVE_LUT_BTN = 7,          // "Save LUT"
  PARAM_INTENSITY = 8,             // "Intensity", 0 .. 200 percent
  PARAM_ARB_DATA_OLD1 = 9,         // "ArbData_Old1": the legacy record, carried along
  PARAM_ARB_DATA = 10,             // "ArbData": the stored state record
  PARAM_COUNT = 11,
};

enum TintoraParamDiskId : A_long {
  DISK_ID_HELP_BTN = 7007,
  DISK_ID_RECONNECT_BTN = 7005,
  DISK_ID_CONNECTION_TIMESTAMP = 7006,
  DISK_ID_STYLE_LAYER = 1,
  DISK_ID_PREVIEW_PANEL = 6,
  DISK_ID_MATCH_HERE_BTN = 2,
  DISK_ID_SAVE_LUT_BTN = 7,
  DISK_ID_INTENSITY = 8,
  DISK_ID_ARB_DATA_OLD1 = 3,
  DISK_ID_ARB_DATA = 9,
};

// Arbitrary-data ids of the two hidden parameters (PF_ArbitraryDef id).
inline constexpr A_short kArbDataOld1Id = 3;
inline constexpr A_short kArbDataId = 9;
