#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace QLN {

// Every failure of the companion client that a caller is meant to see.
enum class ErrorCode : std::int32_t {
  UnknownError = 1,
  CouldNotCreateConnection = 2,
  ErrorClosingConnection = 3,
  ConnectionFailed = 4,
  MessageNotArray = 5,
  MessageDecodeError = 6,
  ParametersNotReceived = 7,
  ParameterNotFound = 8,
  UncorrectedValue = 9,
  UriNotSet = 10,
  ImageLoadFailed = 11,
  Base64ImageDecodeError = 12,
  TimeoutExceeded = 13,
  PluginException = 14,
  InstallationError = 15,
  VersionMismatch = 16,
};

// The standard message of each code. A thrown QLNErr carries the text given
// where it was thrown, not this one.
extern const std::map<ErrorCode, std::string> error_messages;

// The client's exception. Deliberately not derived from std::exception:
// handlers that must see client failures catch QLNErr explicitly, before
// their handler for standard exceptions.
class QLNErr {
 public:
  QLNErr(ErrorCode code_, std::string message_) : code(code_), message(std::move(message_)) {}
  QLNErr(ErrorCode code_, std::string message_, std::string details_)
      : code(code_), message(std::move(message_)), details(std::move(details_)) {}

  ErrorCode code;
  std::string message;
  std::string details;  // empty unless the thrower gave one
};

}  // namespace QLN
