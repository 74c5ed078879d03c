/*
 * A constant table from each listed ErrorCode to its message text. It is built during static
 * initialisation and never changed afterwards.
 */
#include "qln/Error.h"

namespace QLN {

// std::map orders the entries by code value; a lookup of a code not listed here finds no text.
const std::map<ErrorCode, std::string> error_messages = {
    {ErrorCode::UnknownError, "Unknown error"},
    {ErrorCode::CouldNotCreateConnection, "Could not create connection"},
    {ErrorCode::ErrorClosingConnection, "Error closing connection"},
    {ErrorCode::ConnectionFailed, "Connection failed"},
    {ErrorCode::MessageNotArray, "Message is not Array"},
    {ErrorCode::MessageDecodeError, "Error decoding message"},
    {ErrorCode::ParametersNotReceived, "Parameters not received"},
    {ErrorCode::ParameterNotFound, "Parameter not found"},
    {ErrorCode::UncorrectedValue, "Uncorrected value"},
    {ErrorCode::UriNotSet, "URI is not set"},
    {ErrorCode::ImageLoadFailed, "Failed to load image"},
    {ErrorCode::Base64ImageDecodeError, "Error decoding base-64 image"},
    {ErrorCode::TimeoutExceeded, "Timeout exceeded"},
    {ErrorCode::PluginException, "Exception in plugin"},
    {ErrorCode::InstallationError, "Installation error."},
    {ErrorCode::VersionMismatch, "QLN Version mismatch between lib and headers"},
};

}  // namespace QLN
