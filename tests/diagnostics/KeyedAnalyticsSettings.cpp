// The analytics settings of a build made with a project key, for the tests
// that drive such a build through the stand-in host. Linked ahead of the
// diagnostics library, these take the place of the generated settings. The
// key is a test value; the ingestion host comes from the environment so
// that each test can point it at its own loopback fake, and is a closed
// loopback port when unset: this library never reaches anything else.
#include "AnalyticsBuildSettings.h"

#include <string>

#include "platform/Environment.h"

const char* AnalyticsBuildApiKey() { return "phc_loopback_test_key_0123456789abcdefghijklmno"; }

const char* AnalyticsBuildHost() {
  static std::string host;
  host = platform::GetEnv("TINTORA_TEST_INGESTION_HOST").value_or("http://127.0.0.1:9");
  return host.c_str();
}
