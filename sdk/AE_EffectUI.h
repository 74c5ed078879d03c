// Stand-in for the host effect SDK: custom UI registration and the event
// record of PF_Cmd_EVENT.
#pragma once

#include "AE_EffectTypes.h"

// Which windows the effect draws in (PF_CustomUIInfo events).
typedef A_long PF_CustomEventFlags;
enum {
  PF_CustomEFlag_NONE = 0,
  PF_CustomEFlag_COMP = 1 << 0,
  PF_CustomEFlag_LAYER = 1 << 1,
  PF_CustomEFlag_EFFECT = 1 << 2,
  PF_CustomEFlag_PREVIEW = 1 << 3,
};

// Registered with in_data->inter.register_ui during PF_Cmd_PARAMS_SETUP.
struct PF_CustomUIInfo {
  A_long reserved;
  PF_CustomEventFlags events;
  A_long comp_ui_width;
  A_long comp_ui_height;
  A_long comp_ui_alignment;
  A_long layer_ui_width;
  A_long layer_ui_height;
  A_long layer_ui_alignment;
  A_long preview_ui_width;
  A_long preview_ui_height;
  A_long preview_ui_alignment;
};

typedef A_long PF_WindowType;
enum {
  PF_Window_NONE = -1,
  PF_Window_COMP = 0,
  PF_Window_LAYER = 1,
  PF_Window_EFFECT = 2,
  PF_Window_PREVIEW = 3,
};

// The window an event belongs to. The effect passes the context on to the
// PF Effect Custom UI Suite to get a drawing reference.
struct PF_Context {
  A_u_long magic;
  PF_WindowType w_type;
  A_long reserved_flt;
  void* host_data;
};
typedef PF_Context** PF_ContextH;

typedef A_long PF_EventType;
enum {
  PF_Event_NEW_CONTEXT = 0,
  PF_Event_ACTIVATE = 1,
  PF_Event_DO_CLICK = 2,
  PF_Event_DRAG = 3,
  PF_Event_DRAW = 4,
  PF_Event_DEACTIVATE = 5,
  PF_Event_CLOSE_CONTEXT = 6,
  PF_Event_IDLE = 7,
  PF_Event_ADJUST_CURSOR = 8,
  PF_Event_KEYDOWN = 9,
  PF_Event_MOUSE_EXITED = 10,
};

// Area of a parameter's row in the effect panel.
typedef A_long PF_EffectArea;
enum {
  PF_EA_NONE = 0,
  PF_EA_PARAM_TITLE = 1,
  PF_EA_CONTROL = 2,
};

// Where the event happened in the effect panel. current_frame is the
// control's rectangle in the panel's coordinates.
struct PF_EffectWindowInfo {
  PF_ParamIndex index;
  PF_EffectArea area;
  PF_Rect current_frame;
  PF_Rect param_title_frame;
  A_long horiz_offset;
};

// Event out flags (PF_EventExtra evt_out_flags).
typedef A_long PF_EventOutFlags;
enum {
  PF_EO_NONE = 0,
  PF_EO_HANDLED_EVENT = 1 << 0,
  PF_EO_ALWAYS_UPDATE = 1 << 1,
  PF_EO_NEVER_UPDATE = 1 << 2,
  PF_EO_UPDATE_NOW = 1 << 3,
};

struct PF_DrawEvent {
  PF_Rect update_rect;
  A_long depth;
};

struct PF_ClickEvent {
  A_u_long when;
  PF_Point screen_point;
  A_long num_clicks;
};

union PF_EventUnion {
  PF_DrawEvent draw;
  PF_ClickEvent do_click;
};

// The extra record of PF_Cmd_EVENT.
struct PF_EventExtra {
  PF_ContextH contextH;
  PF_EventType e_type;
  PF_EventUnion u;
  PF_EffectWindowInfo effect_win;
  void* cbs;  // host event callbacks; not used by Tintora
  PF_EventOutFlags evt_out_flags;
};
