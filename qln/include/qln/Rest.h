#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <string>

#include "qln/Value.h"
#include "qln/Version.h"

namespace QLN {

// The client of the companion server: carries one request at a time to the
// local server and brings back its decoded answer, retrying (and starting the
// server once) while the server cannot be reached.
//
// Fields are public because the effect reads and resets its flags; tests may
// point `port` at a server of their own.
class Rest {
 public:
  Rest();
  ~Rest();
  Rest(const Rest&) = delete;
  Rest& operator=(const Rest&) = delete;

  void set_plugin_info(const std::string& id, const std::string& version);

  // One exchange: adds the envelope ("request_id" when missing, "plugin_id",
  // "plugin_version", "qln_lib_version") to `request` in place, posts it and
  // returns the decoded answer. Throws QLNErr: code 8 without a plug-in id,
  // 4 when the server stays unreachable (its details end with the last
  // try's failure), 6 when the answer is larger than max_answer_bytes or
  // cannot be decoded, 15 when the server had to be started and could not be.
  Value send_and_receive(Value& request);

  void* handle = nullptr;  // the HTTP library's transfer handle; null when it could not be made
  bool ready = false;      // set by whoever finished setting the client up
  // Set when this client started the server; cleared by the next HTTP 200.
  // Read by render threads while an exchange may write it, hence atomic.
  std::atomic<bool> launch_attempted{false};
  std::string plugin_id;
  std::string plugin_version;
  std::string lib_version = kClientVersion;
  std::string base_url = "http://localhost";
  int port = 7007;
  // Bounds of one try, so that a server that accepts and never answers
  // cannot hold the caller (and every thread queued on `mutex`) for ever:
  // the connection must be made within connect_timeout, and a try that
  // moves no byte either way for stall_timeout fails like a refused
  // connection ("CURL Error: Timeout was reached") and is retried. A
  // healthy server answers every exchange in milliseconds, however long a
  // call runs (long calls are queued and polled). Tests may shorten them.
  std::chrono::milliseconds connect_timeout{3000};
  std::chrono::milliseconds stall_timeout{4000};
  std::mutex mutex;  // one exchange at a time on this client

 private:
  bool holds_global_init_ = false;
};

// The largest answer body accepted (a LUT answer is about 1 MB); a larger
// one ends the exchange with code 6 before anything is decoded.
inline constexpr std::size_t max_answer_bytes = std::size_t{64} << 20;

// A random identifier of the 8-4-4-4-12 lower-case hexadecimal shape with the
// version digit 4 and the variant digit 8, 9, a or b; used for request ids
// and the effect's instance ids.
std::string make_request_id();

}  // namespace QLN
