/*
 * Posts each event with a fresh curl easy handle: a JSON body, a content-type header, a fixed
 * time-out, and the answer thrown away. HttpLibraryUse pairs curl's global init and cleanup for
 * each object that holds one.
 */
#include "AnalyticsTransport.h"

#include "AnalyticsConsole.h"

#include <curl/curl.h>

#include <memory>

namespace analytics {

namespace {

// Claims every byte of the answer, so curl neither prints it to standard output nor fails the
// transfer.
size_t DiscardAnswer(char*, size_t size, size_t count, void*) { return size * count; }

struct EasyHandleDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};

struct HeaderListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

}  // namespace

// The library counts its initialisations, and since 7.84 does so safely
// from any thread.
HttpLibraryUse::HttpLibraryUse() { curl_global_init(CURL_GLOBAL_DEFAULT); }
HttpLibraryUse::~HttpLibraryUse() { curl_global_cleanup(); }

void PostEvent(const std::string& host, const std::string& event_json) {
  // The deleters free the handle and the header list on every return path.
  std::unique_ptr<CURL, EasyHandleDeleter> handle(curl_easy_init());
  if (!handle) {
    ClientWarns("Failed to init curl");
    return;
  }
  std::unique_ptr<curl_slist, HeaderListDeleter> headers(
      curl_slist_append(nullptr, "Content-Type: application/json"));
  std::string url = host + "/i/v0/e/";
  CURL* h = handle.get();
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // curl does not copy this body; event_json outlives curl_easy_perform below, so the pointer
  // stays valid.
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, event_json.data());
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(event_json.size()));
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(kSendTimeout.count()));
  // Time-outs must not use signals: this runs on a thread of the host.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, DiscardAnswer);
  CURLcode result = curl_easy_perform(h);
  // Only transfer failures show here; an HTTP error status still yields CURLE_OK.
  if (result != CURLE_OK) ClientWarns(std::string("Send failed: ") + curl_easy_strerror(result));
}

}  // namespace analytics
