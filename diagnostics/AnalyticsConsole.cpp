/*
 * Writes the module's status lines, prefixed, to standard output or error.
 */
#include "AnalyticsConsole.h"

#include <iostream>

namespace analytics {

namespace {

void WriteLine(std::ostream& stream, const char* prefix, const std::string& text) {
  // Prefix, text and newline form one string and go out in one insertion, not three.
  stream << (prefix + text + "\n") << std::flush;
}

}  // namespace

void ClientSays(const std::string& text) { WriteLine(std::cout, "[PostHog] ", text); }
void ClientWarns(const std::string& text) { WriteLine(std::cerr, "[PostHog] ", text); }
void FacadeSays(const std::string& text) { WriteLine(std::cout, "[QLN] ", text); }
void FacadeWarns(const std::string& text) { WriteLine(std::cerr, "[QLN] ", text); }

}  // namespace analytics
