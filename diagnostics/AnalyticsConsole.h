#pragma once

#include <string>

namespace analytics {

// The analytics client's own lines on the process's console, each written
// whole so that lines of different threads do not mix.
void ClientSays(const std::string& text);   // "[PostHog] " + text, standard output
void ClientWarns(const std::string& text);  // "[PostHog] " + text, standard error
void FacadeSays(const std::string& text);   // "[QLN] " + text, standard output
void FacadeWarns(const std::string& text);  // "[QLN] " + text, standard error

}  // namespace analytics
