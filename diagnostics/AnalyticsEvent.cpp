/*
 * Builds the JSON pieces of an event: fixed library properties, the event body serialised once
 * into its final text, and the exception list with its frames. Two helpers make text safe for that
 * serialisation.
 */
#include "AnalyticsEvent.h"

#include <cstdio>

namespace analytics {

namespace {

constexpr char kPostHogLibraryVersion[] = "1.3.0";

std::string AddressText(std::uintptr_t address) {
  char text[24];
  // 24 bytes fit "0x", 16 hex digits of a 64-bit address and the terminator.
  std::snprintf(text, sizeof(text), "0x%llx", static_cast<unsigned long long>(address));
  return text;
}

// With no library name, every frame counts as the app's; otherwise a frame does when the name
// appears in its file path or function text.
bool InApp(const platform::StackFrame& frame, const std::string& function, const std::string& library_name) {
  if (library_name.empty()) return true;
  if (frame.file.find(library_name) != std::string::npos) return true;
  return function.find(library_name) != std::string::npos;
}

}  // namespace

nlohmann::json FixedProperties(const EventSource& source) {
  return nlohmann::json{{"$lib", source.library_name},
                        {"$lib_version", source.library_version},
                        {"$os", source.os},
                        {"posthog_cpp_version", kPostHogLibraryVersion}};
}

// Keys already present, such as "$lib", are overwritten by an added key of the same name.
void AddTextProperties(nlohmann::json& properties, const Properties& added) {
  for (const auto& [key, value] : added) properties[key] = value;
}

std::string EventText(const EventSource& source, const std::string& event, const nlohmann::json& properties) {
  // nlohmann::json keeps object keys in a std::map, so they come out sorted.
  nlohmann::json body{{"api_key", source.api_key},
                      {"event", event},
                      {"distinct_id", source.distinct_id},
                      {"properties", properties}};
  // dump() with default arguments uses the strict error handler, which is where invalid UTF-8
  // throws.
  return body.dump();
}

nlohmann::json ExceptionEntry(const std::string& type, const std::string& value, bool handled,
                              nlohmann::json frames) {
  return nlohmann::json{{"type", type},
                        {"value", value},
                        {"mechanism", {{"handled", handled}, {"synthetic", false}}},
                        {"stacktrace", {{"type", "raw"}, {"frames", std::move(frames)}}}};
}

nlohmann::json ExceptionFrames(const std::vector<platform::StackFrame>& stack, const std::string& library_name) {
  nlohmann::json frames = nlohmann::json::array();
  for (const platform::StackFrame& frame : stack) {
    // Frames without a symbol go out under their address, such as "0x7ff6a1b2c3d4", and InApp then
    // searches that text.
    std::string function = frame.function.empty() ? AddressText(frame.address) : frame.function;
    nlohmann::json entry{{"platform", "custom"},
                         {"lang", "cpp"},
                         {"function", function},
                         {"in_app", InApp(frame, function, library_name)},
                         {"resolved", true}};
    if (!frame.file.empty()) entry["filename"] = frame.file;
    // A line of 0 or less means unknown, and "lineno" is left out.
    if (frame.line > 0) entry["lineno"] = frame.line;
    frames.push_back(std::move(entry));
  }
  return frames;
}

std::string ValidUtf8(const std::string& text) {
  // The JSON library's lenient serialisation does the replacing; reading
  // its output back gives the repaired text.
  const std::string repaired = nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  // Parsing back also turns JSON escapes into bytes, so each replacement becomes the UTF-8 bytes
  // of U+FFFD.
  return nlohmann::json::parse(repaired).get<std::string>();
}

std::string Utf8Prefix(const std::string& text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return text;
  // Example: with max_bytes 500 and a 3-byte character at bytes 499 to 501, text[500] is a
  // continuation byte, cut steps back to 499, and 499 bytes are kept.
  std::size_t cut = max_bytes;
  // Continuation bytes look like 10xxxxxx; step back to the character's
  // start, which is at most 3 bytes back in valid text.
  const std::size_t earliest = max_bytes >= 3 ? max_bytes - 3 : 0;
  while (cut > earliest && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut);
}

}  // namespace analytics
