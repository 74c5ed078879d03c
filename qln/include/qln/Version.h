#pragma once

// The companion client library's version: sent with every request as
// "qln_lib_version" and reported with the effect's analytics. Header-only, so
// that code which does not talk to the companion can name it too.

namespace QLN {

inline constexpr char kClientVersion[] = "4.6";

}  // namespace QLN
