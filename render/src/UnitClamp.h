#pragma once

namespace render {

// Clamps to 0 … 1 and sends NaN to 0, so that no NaN reaches an integer
// conversion or a table index. (LutDepths.h has the four-lane form.)
inline float Clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

}  // namespace render
