// Stand-in for the host effect SDK: basic scalar types, pixels and worlds.
// Written from what Tintora uses of the SDK; the names are the SDK's own so
// the effect's code reads the same against the real headers.
#pragma once

#include <cstdint>

typedef int32_t A_long;
typedef uint32_t A_u_long;
typedef int16_t A_short;
typedef uint16_t A_u_short;
typedef uint8_t A_u_char;
typedef char A_char;
typedef int32_t A_Boolean_Int;
typedef uint8_t A_Boolean;
typedef double A_FpLong;
typedef float A_FpShort;
typedef int32_t A_Err;

typedef A_long PF_Err;
typedef A_long PF_Cmd;
typedef A_long PF_ParamIndex;
typedef A_u_long PF_UFixed;
typedef A_long PF_Fixed;
typedef double PF_FpLong;
typedef float PF_FpShort;
typedef A_u_char PF_Boolean;
typedef int32_t PF_ProgPtr_int;

// Channels are laid out alpha, red, green, blue in memory at every depth.
struct PF_Pixel8 {
  A_u_char alpha, red, green, blue;
};
typedef PF_Pixel8 PF_Pixel;

// 16-bit pixels: white is 32768, not 65535.
struct PF_Pixel16 {
  A_u_short alpha, red, green, blue;
};

struct PF_PixelFloat {
  PF_FpShort alpha, red, green, blue;
};
typedef PF_PixelFloat PF_Pixel32;

static_assert(sizeof(PF_Pixel8) == 4);
static_assert(sizeof(PF_Pixel16) == 8);
static_assert(sizeof(PF_PixelFloat) == 16);

struct PF_Rect {
  A_long left, top, right, bottom;
};
typedef PF_Rect PF_LRect;

struct PF_RationalScale {
  A_long num;
  A_u_long den;
};

typedef void* PF_PixelPtr;

// A world: a frame buffer owned by the host. rowbytes may exceed
// width * pixel size and may be negative for bottom-up buffers.
struct PF_LayerDef {
  void* reserved0 = nullptr;
  void* reserved1 = nullptr;
  A_long world_flags = 0;
  PF_PixelPtr data = nullptr;
  A_long rowbytes = 0;
  A_long width = 0;
  A_long height = 0;
  PF_Rect extent_hint{0, 0, 0, 0};
  void* platform_ref = nullptr;
  PF_RationalScale pix_aspect_ratio{1, 1};
  void* reserved_origin = nullptr;
  A_long origin_x = 0;
  A_long origin_y = 0;
  A_long dephault = 0;
};
typedef PF_LayerDef PF_EffectWorld;
