// Stand-in for the host effect SDK: basic scalar types, result codes of the
// host API, pixels, worlds, handles and times.
// Written from what Tintora uses of the SDK; the names are the SDK's own so
// the effect's code reads the same against the real headers. Layouts and the
// values of constants Tintora never relies on are this stand-in's own.
#pragma once

#include <cstdint>

typedef int32_t A_long;
typedef uint32_t A_u_long;
typedef int16_t A_short;
typedef uint16_t A_u_short;
typedef uint8_t A_u_char;
typedef char A_char;
typedef int64_t A_longlong;
typedef uint64_t A_u_longlong;
typedef int32_t A_Boolean_Int;
typedef uint8_t A_Boolean;
typedef double A_FpLong;
typedef float A_FpShort;
typedef int32_t A_Err;
typedef uint16_t A_UTF16Char;

typedef A_long PF_Err;
typedef A_long PF_Cmd;
typedef A_long PF_ParamIndex;
typedef A_u_long PF_UFixed;
typedef A_long PF_Fixed;
typedef double PF_FpLong;
typedef float PF_FpShort;
typedef A_u_char PF_Boolean;
typedef int32_t PF_ProgPtr_int;

// Results of the host API (AEGP calls and the suite layer). 0 is success.
enum {
  A_Err_NONE = 0,
  A_Err_GENERIC = 1,
  A_Err_STRUCT = 2,
  A_Err_PARAMETER = 3,
  A_Err_ALLOC = 4,
  A_Err_WRONG_THREAD = 5,
  A_Err_CONST_PROJECT_MODIFICATION = 6,
  A_Err_MISSING_SUITE = 13,
  A_Err_NOT_IN_CACHE_OR_COMPUTE_PENDING = 22,
  A_Err_PROJECT_LOAD_FATAL = 23,
  A_Err_EFFECT_APPLY_FATAL = 24,
};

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

enum {
  PF_MAX_CHAN8 = 255,
  PF_MAX_CHAN16 = 32768,
};

struct PF_Rect {
  A_long left, top, right, bottom;
};
typedef PF_Rect PF_LRect;

struct PF_Point {
  A_long h, v;
};

struct PF_RationalScale {
  A_long num;
  A_u_long den;
};

// A time as value / scale seconds.
struct A_Time {
  A_long value;
  A_u_long scale;
};

struct A_Ratio {
  A_long num;
  A_u_long den;
};

struct A_FloatPoint {
  A_FpLong x, y;
};

struct A_FloatRect {
  A_FpLong left, top, right, bottom;
};

typedef void* PF_PixelPtr;

// Host memory handle. The effect never dereferences one: it locks it to get
// the memory and unlocks it when done (handle callbacks or PF Handle Suite).
struct PF_OpaqueHandle;
typedef PF_OpaqueHandle* PF_Handle;
typedef PF_Handle PF_ArbitraryH;

// Identifies the effect instance in every host call that takes effect_ref.
struct PF_ProgressInfo;
typedef PF_ProgressInfo* PF_ProgPtr;

// 32-bit pixel-format code: four characters, the first in the lowest byte.
typedef A_u_long PF_PixelFormat;
typedef A_u_long PrPixelFormat;

// A world: a frame buffer owned by the host. rowbytes may exceed
// width * pixel size. A plain record: value-initialise it ({}) to zero it.
struct PF_LayerDef {
  void* reserved0;
  void* reserved1;
  A_long world_flags;
  PF_PixelPtr data;
  A_long rowbytes;
  A_long width;
  A_long height;
  PF_Rect extent_hint;
  void* platform_ref;
  PF_RationalScale pix_aspect_ratio;
  void* reserved_origin;
  A_long origin_x;
  A_long origin_y;
  A_long dephault;  // layer parameters: PF_LayerDefault_*
};
typedef PF_LayerDef PF_EffectWorld;

enum {
  PF_WorldFlag_DEEP = 1 << 0,   // 16 bits per channel
  PF_WorldFlag_WRITEABLE = 1 << 1,
};
