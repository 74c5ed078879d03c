#pragma once

#include <chrono>
#include <string>

namespace analytics {

// Every post gives up after this long, so a slow or absent service costs
// the sender thread at most this much per event.
inline constexpr std::chrono::milliseconds kSendTimeout{10000};

// Keeps the HTTP library's process-wide state alive while a client exists.
class HttpLibraryUse {
 public:
  HttpLibraryUse();
  ~HttpLibraryUse();
  HttpLibraryUse(const HttpLibraryUse&) = delete;
  HttpLibraryUse& operator=(const HttpLibraryUse&) = delete;
};

// Posts one event to host + "/i/v0/e/" as JSON. The answer and its status
// are not looked at; a failed transfer is reported on standard error and
// the event is dropped.
void PostEvent(const std::string& host, const std::string& event_json);

}  // namespace analytics
