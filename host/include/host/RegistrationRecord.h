#pragma once

// The registration record an effect library carries (a PiPL property list):
// what a host learns about the effect without running any of its code. The
// stand-in host reads it from the library file before loading it: from the
// ELF section ".pipl" of a shared object, or from the resource of type
// "PIPL", id 16000, language 1033 of a Windows DLL.
//
// Binary form, little-endian: version (16-bit), reserved (32-bit), property
// count (32-bit), then per property: vendor and key (four-character codes
// stored as 32-bit integers), id (32-bit), length of the padded data
// (32-bit), the data padded to a multiple of 4 bytes.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "AE_Effect.h"

namespace host {

struct RegistrationRecord {
  std::uint16_t format_version = 0;
  // Every property's data by key ('kind', 'name', ... as read, first
  // character first), without its padding removed.
  std::map<std::string, std::vector<std::uint8_t>> properties;

  std::string kind;                             // 'kind': "eFKT" for an effect
  std::string name;                             // 'name': the menu name
  std::string category;                         // 'catg'
  std::string match_name;                       // 'eMNA': the effect's identity in saved projects
  std::string entry_point;                      // '8664': the exported entry point's name
  std::optional<std::uint32_t> effect_version;  // 'eVER'
  std::optional<std::uint32_t> out_flags;       // 'eGLO'
  std::optional<std::uint32_t> out_flags2;      // 'eGL2'
};

// The record's bytes in an effect library (ELF or PE file). False, with a
// reason in `error`, when the file cannot be read or carries no record.
bool ReadRegistrationBytes(const std::filesystem::path& library, std::vector<std::uint8_t>& bytes,
                           std::string& error);

// Parses and checks the record: an effect ('kind' "eFKT") with a name, a
// match name, an entry point named alike by every entry point property,
// and the version and both flag words. Never reads outside `bytes`.
bool ParseRegistrationRecord(const std::vector<std::uint8_t>& bytes, RegistrationRecord& record,
                             std::string& error);

// What global set-up declared (my_version, out_flags, out_flags2) against
// what the record says ('eVER', 'eGLO', 'eGL2'): one text per difference.
std::vector<std::string> CapabilityMismatches(const RegistrationRecord& record, const PF_OutData& declared);

// Both steps, for a library file.
bool LoadRegistrationRecord(const std::filesystem::path& library, RegistrationRecord& record,
                            std::string& error);

}  // namespace host
