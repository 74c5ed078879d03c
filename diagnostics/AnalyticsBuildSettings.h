#pragma once

// Analytics settings fixed when the library is built, from the build
// settings TINTORA_ANALYTICS_API_KEY (empty by default: analytics off) and
// TINTORA_ANALYTICS_HOST (the service's ingestion address by default).
// The key is never logged or printed.
const char* AnalyticsBuildApiKey();
const char* AnalyticsBuildHost();
