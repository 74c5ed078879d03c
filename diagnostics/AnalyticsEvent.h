#pragma once

#include "platform/StackTrace.h"

#include <nlohmann/json.hpp>

#include <map>
#include <string>
#include <vector>

namespace analytics {

using Properties = std::map<std::string, std::string>;

// Who sends: the same for every event of one client.
struct EventSource {
  std::string api_key;
  std::string distinct_id;
  std::string library_name;
  std::string library_version;
  std::string os;
};

// The properties every event starts with.
nlohmann::json FixedProperties(const EventSource& source);

// Adds text properties to an event's properties, replacing equal keys.
void AddTextProperties(nlohmann::json& properties, const Properties& added);

// The event as sent: compact JSON whose objects list their keys in
// ascending byte order. Text that is not valid UTF-8 raises the JSON
// library's error.
std::string EventText(const EventSource& source, const std::string& event, const nlohmann::json& properties);

// One entry of "$exception_list" with the given frames.
nlohmann::json ExceptionEntry(const std::string& type, const std::string& value, bool handled,
                              nlohmann::json frames);

// Frames of a captured stack in the form the service reads; in_app marks
// the frames that belong to library_name.
nlohmann::json ExceptionFrames(const std::vector<platform::StackFrame>& stack, const std::string& library_name);

// text with every byte that is not part of valid UTF-8 replaced by U+FFFD.
std::string ValidUtf8(const std::string& text);

// At most the first max_bytes bytes of text, never ending inside a UTF-8
// character: a cut through one would make the whole event unsendable.
std::string Utf8Prefix(const std::string& text, std::size_t max_bytes);

}  // namespace analytics
