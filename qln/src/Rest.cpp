#include "qln/Rest.h"

#include <chrono>
#include <thread>

#include <curl/curl.h>

#include "Console.h"
#include "qln/Error.h"
#include "qln/Launch.h"
#include "qln/Wire.h"

namespace QLN {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr int kMaxTries = 25;
constexpr milliseconds kTrySpacing{150};
constexpr milliseconds kGiveUpAfter{10000};
constexpr milliseconds kWaitAfterLaunch{3000};

// libcurl's global initialisation is shared by every live client.
std::mutex global_init_mutex;
int global_init_count = 0;

long long elapsed_ms(Clock::time_point since) {
  return std::chrono::duration_cast<milliseconds>(Clock::now() - since).count();
}

// What one try receives, and when it last moved a byte either way.
struct TryTransfer {
  std::string answer;
  bool too_large = false;
  std::chrono::milliseconds stall_timeout{};
  curl_off_t bytes_moved = -1;
  Clock::time_point last_progress = Clock::now();
  bool stalled = false;
};

std::size_t append_to_answer(char* data, std::size_t size, std::size_t count, void* transfer_data) {
  // No exception may cross libcurl; a short count makes the transfer fail.
  auto& transfer = *static_cast<TryTransfer*>(transfer_data);
  const std::size_t bytes = size * count;
  if (bytes > max_answer_bytes - transfer.answer.size()) {
    transfer.too_large = true;
    return 0;
  }
  try {
    transfer.answer.append(data, bytes);
    return bytes;
  } catch (...) {
    return 0;
  }
}

// libcurl calls this at least about once a second during a transfer; a
// non-zero return ends the try.
int watch_for_stall(void* transfer_data, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploaded) {
  auto& transfer = *static_cast<TryTransfer*>(transfer_data);
  const auto now = Clock::now();
  if (downloaded + uploaded != transfer.bytes_moved) {
    transfer.bytes_moved = downloaded + uploaded;
    transfer.last_progress = now;
    return 0;
  }
  transfer.stalled = now - transfer.last_progress >= transfer.stall_timeout;
  return transfer.stalled ? 1 : 0;
}

// A header list made for one try and freed after it.
struct HeaderList {
  curl_slist* list = nullptr;
  explicit HeaderList(const char* line) : list(curl_slist_append(nullptr, line)) {}
  ~HeaderList() { curl_slist_free_all(list); }
  HeaderList(const HeaderList&) = delete;
  HeaderList& operator=(const HeaderList&) = delete;
};

}  // namespace

Rest::Rest() {
  {
    std::lock_guard lock(global_init_mutex);
    if (global_init_count == 0) {
      const CURLcode code = curl_global_init(CURL_GLOBAL_ALL);
      if (code != CURLE_OK) {
        detail::console_line(std::string("CURL GLOBAL INIT FAILED: ") + curl_easy_strerror(code));
        detail::console_line("Failed to initialize cURL globally");
      } else {
        holds_global_init_ = true;
      }
    } else {
      holds_global_init_ = true;
    }
    if (holds_global_init_) ++global_init_count;
  }
  handle = curl_easy_init();
  if (handle == nullptr) detail::console_line("CANT INIT CURL");
}

Rest::~Rest() {
  curl_easy_cleanup(static_cast<CURL*>(handle));
  std::lock_guard lock(global_init_mutex);
  // Only a client that counted itself may uncount itself; otherwise a client
  // whose initialisation failed would clean up under another live client.
  if (holds_global_init_ && global_init_count > 0 && --global_init_count == 0) curl_global_cleanup();
}

void Rest::set_plugin_info(const std::string& id, const std::string& version) {
  plugin_id = id;
  plugin_version = version;
}

namespace {

QLNErr answer_too_large() {
  return QLNErr(ErrorCode::MessageDecodeError,
                "Answer too large: more than " + std::to_string(max_answer_bytes) + " bytes");
}

// One HTTP POST of the encoded request; the answer body is left in
// `transfer`. Throws QLNErr: code 4 when the transfer fails, stalls or the
// status is not 200 (a failed try), code 6 when the answer is too large.
void post_once(Rest& client, CURL* curl, const std::vector<std::uint8_t>& body, TryTransfer& transfer) {
  curl_easy_reset(curl);
  HeaderList headers("Content-Type: application/x-msgpack");
  const std::string url = client.base_url + ":" + std::to_string(client.port) + "/api";
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.list);
  curl_easy_setopt(curl, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 0L);
  curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 0L);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_to_answer);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
  // A declared length above the limit is refused before the body comes.
  curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_answer_bytes));
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client.connect_timeout.count()));
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, watch_for_stall);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);

  CURLcode result = curl_easy_perform(curl);
  if (transfer.too_large || result == CURLE_FILESIZE_EXCEEDED) throw answer_too_large();
  // A stall is a time-out of this client's own, and reads as one.
  if (result == CURLE_ABORTED_BY_CALLBACK && transfer.stalled) result = CURLE_OPERATION_TIMEDOUT;
  if (result != CURLE_OK) {
    const std::string text = std::string("CURL Error: ") + curl_easy_strerror(result);
    detail::qln_line(text);
    throw QLNErr(ErrorCode::ConnectionFailed, text);
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (status != 200) {
    throw QLNErr(ErrorCode::ConnectionFailed, "CURL HTTP Code Error: " + std::to_string(status));
  }
}

// After a failed try: start the server the first time, then keep tries at
// least 150 ms apart and stop trying once 10 s of the exchange have passed.
void handle_failed_try(Rest& client, const QLNErr& failure, Clock::time_point try_start,
                       Clock::time_point exchange_start, int& tries) {
  if (!client.launch_attempted) {
    detail::qln_line("Cannot connect to QLN... trying to start it (" + failure.message + ")");
    launch_server(client);
    std::this_thread::sleep_for(kWaitAfterLaunch);
  } else {
    detail::qln_line("Cannot connect to QLN... (" + failure.message + ")");
  }
  ++tries;
  const auto now = Clock::now();
  if (now - try_start < kTrySpacing) std::this_thread::sleep_for(kTrySpacing - (now - try_start));
  if (now - exchange_start > kGiveUpAfter) tries = kMaxTries;
}

}  // namespace

Value Rest::send_and_receive(Value& request) {
  std::lock_guard lock(mutex);
  if (!request.contains("request_id")) request["request_id"] = make_request_id();
  if (plugin_id.empty()) throw QLNErr(ErrorCode::ParameterNotFound, "No Plugin ID");
  request["plugin_id"] = plugin_id;
  request["plugin_version"] = plugin_version;
  request["qln_lib_version"] = lib_version;
  const std::vector<std::uint8_t> body = pack(request);  // the same bytes for every try

  TryTransfer transfer;
  std::string last_failure;
  int tries = 0;
  bool succeeded = false;
  const auto exchange_start = Clock::now();
  while (handle != nullptr && !succeeded && tries < kMaxTries) {
    const auto try_start = Clock::now();
    transfer = TryTransfer{};
    transfer.stall_timeout = stall_timeout;
    try {
      post_once(*this, static_cast<CURL*>(handle), body, transfer);
      succeeded = true;
      launch_attempted = false;
    } catch (const QLNErr& failure) {
      if (failure.code == ErrorCode::MessageDecodeError) throw;  // the server answered: no retry helps
      last_failure = failure.message;
      // Errors of the launch itself leave the exchange unconverted.
      handle_failed_try(*this, failure, try_start, exchange_start, tries);
    } catch (const std::exception& e) {
      throw QLNErr(ErrorCode::ConnectionFailed, "Exception in Rest::send_and_receive", e.what());
    } catch (...) {
      throw QLNErr(ErrorCode::ConnectionFailed, "General Exception in Rest::send_and_receive");
    }
  }
  if (!succeeded) {
    std::string note = "Elapsed time: " + std::to_string(elapsed_ms(exchange_start)) + "ms. Tried " +
                       std::to_string(tries) + " times. ";
    if (!last_failure.empty()) note += "Last failure: " + last_failure;
    throw QLNErr(ErrorCode::ConnectionFailed, "Could not reach server.", note);
  }
  try {
    return unpack(transfer.answer);
  } catch (const std::exception& e) {
    throw QLNErr(ErrorCode::MessageDecodeError, e.what());
  }
}

}  // namespace QLN
