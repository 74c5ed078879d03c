#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "qln/Rest.h"
#include "qln/Value.h"

namespace QLN {

using ProgressHook = std::function<void(std::int32_t)>;
using AbortHook = std::function<bool()>;

// Calls a plug-in function of the companion server and returns the "result"
// entry of the answer that finished the call (at once, or after polling a
// queued call for up to 30 seconds). Throws QLNErr: 14 when an answer carries
// an "error" text, 1 when the first answer is neither a result nor queued,
// 13 on time-out, and every transport error unchanged.
Value call_plugin(Rest& client, const std::string& function_name, const Value& args);

// The call protocol itself. `request` gets a "request_id" when it has none;
// the optional hooks ask for progress and let the caller abort. The poll
// time-out is 30 seconds; it is a parameter only so that it can be shortened.
Value call_and_wait(Rest& client, Value request, const ProgressHook& on_progress = {},
                    const AbortHook& should_abort = {}, int timeout_seconds = 30);

// Evaluates `condition` until it returns false, starting evaluations at
// least 10 ms apart. Throws QLNErr code 13 ("<timeout> seconds") once more
// than `timeout_seconds` whole seconds have passed.
void wait_while(const std::function<bool()>& condition, int timeout_seconds = 30);

}  // namespace QLN
