#pragma once

#include <cstddef>
#include <string>

namespace platform {

enum class RegistryReadStatus {
  Found,
  KeyNotFound,    // the key could not be opened
  ValueNotFound,  // the key opened but the value could not be read
};

struct RegistryText {
  RegistryReadStatus status = RegistryReadStatus::KeyNotFound;
  // Up to the value's first NUL. POSIX: the bytes as stored (UTF-8).
  // Windows: in the form the narrow (A) calls read: ASCII as it is; other
  // text as the short (8.3) form of the path it names when the system has an
  // ASCII one, else in the ANSI code page.
  std::string text;
};

// Reads a text value of the current user's registry hive, e.g. key
// "Software\Orvel", value "InstallPath" (at most 2048 bytes are read).
//
// POSIX has no registry; the stand-in reads an environment variable named
// after the key's last component and the value, upper case, words joined by
// '_': "Software\Orvel" + "InstallPath" -> ORVEL_INSTALL_PATH. An unset
// variable reports KeyNotFound.
RegistryText ReadCurrentUserText(const std::string& key_path, const std::string& value_name);

// The environment variable the POSIX stand-in reads for a key and value.
inline std::string RegistryStandInVariable(const std::string& key_path, const std::string& value_name) {
  auto upper_words = [](const std::string& name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
      const char c = name[i];
      const bool starts_word = i > 0 && c >= 'A' && c <= 'Z' && name[i - 1] >= 'a' && name[i - 1] <= 'z';
      if (starts_word) out += '_';
      out += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    return out;
  };
  const std::size_t last_separator = key_path.find_last_of('\\');
  const std::string last_key = last_separator == std::string::npos ? key_path : key_path.substr(last_separator + 1);
  return upper_words(last_key) + "_" + upper_words(value_name);
}

}  // namespace platform
