// The registration record: Tintora's bytes as the host finds them in the
// shared library, and how the host refuses records it cannot trust.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <fstream>
#include <iterator>

#include "host/Host.h"
#include "host/RegistrationRecord.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds registration records byte by byte and checks the host's reader, parser and capability
// comparison against them. Record lays out a 6-byte header and a 32-bit property count. Each
// property follows as a signature code, its key, a zero word, a length and data padded to four
// bytes. TintoraProperties gives the expected properties, and the without and replaced lambdas
// derive damaged records from them. Other tests load files through host::Host and run global
// set-up and set-down.
void Append32(Bytes& out, std::uint32_t v) {
  // Least significant byte first: 0x000A2801 goes out as 01 28 0A 00.
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A four-character code as a little-endian integer: 'kind' -> "dnik".
void AppendCode(Bytes& out, const char* code) {
  // Reads exactly four characters, so every code passed must have at least four.
  for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(code[i]));
}

// One length byte, then the text with no terminator: "abc" becomes 3, 'a', 'b', 'c'.
Bytes Counted(const std::string& text) {
  Bytes data(1 + text.size());
  data[0] = static_cast<std::uint8_t>(text.size());
  std::copy(text.begin(), text.end(), data.begin() + 1);
  return data;
}

Bytes Word(std::uint32_t v) {
  Bytes data;
  Append32(data, v);
  return data;
}

struct Property {
  const char* key;
  Bytes data;
};

Bytes Record(const std::vector<Property>& properties) {
  // The count starts at index 6, so the first property starts at index 10.
  Bytes out{1, 0, 0, 0, 0, 0};  // version 1, reserved
  Append32(out, static_cast<std::uint32_t>(properties.size()));
  for (const Property& property : properties) {
    // The copy is padded with zeros, and the padded size is what the length word records: a
    // counted 5-letter text of 6 bytes is stored as 8.
    Bytes data = property.data;
    while (data.size() % 4 != 0) data.push_back(0);
    AppendCode(out, "8BIM");
    AppendCode(out, property.key);
    // A zero word always sits between the key and the length.
    Append32(out, 0);
    Append32(out, static_cast<std::uint32_t>(data.size()));
    out.insert(out.end(), data.begin(), data.end());
  }
  return out;
}

// Tintora's record, property by property, as documented.
std::vector<Property> TintoraProperties() {
  // The entry point is given three ways, '8664' as zero-terminated text and 'mi64' and 'ma64' as
  // counted text; the damage cases expect a disagreement between them to be refused.
  Bytes kind;
  AppendCode(kind, "eFKT");
  Bytes entry{'E', 'f', 'f', 'e', 'c', 't', 'M', 'a', 'i', 'n', 0};
  return {{"kind", kind},
          {"name", Counted("Tintora")},
          {"catg", Counted("Orvel")},
          {"8664", entry},
          {"mi64", Counted("EffectMain")},
          {"ma64", Counted("EffectMain")},
          {"ePVR", Word(2)},
          {"eSVR", Bytes{13, 0, 28, 0}},
          {"eVER", Word(0x000A2801)},
          {"eINF", Word(0)},
          {"eGLO", Word(0x06408444)},
          {"eGL2", Word(0x08001408)},
          {"eMNA", Counted("OrvelTintora")},
          {"aeFL", Word(8)},
          {"eURL", Counted("https://orvel.com/support")}};
}

// The whole section is compared with the record built here, so any change to a property, the order
// or the padding fails. The generated file must hold the same bytes.
TEST(RegistrationRecord, TheLibraryCarriesTintorasRecordByteForByte) {
  Bytes found;
  std::string error;
  ASSERT_TRUE(host::ReadRegistrationBytes(TINTORA_LIBRARY_PATH, found, error)) << error;
  EXPECT_EQ(found, Record(TintoraProperties()));
  // The Windows resource is made from the same generated file.
  std::ifstream generated(TINTORA_REGISTRATION_FILE, std::ios::binary);
  EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(generated), {}), found);
}

// The expected values are those in TintoraProperties: 'catg' gives category, 'eMNA' match_name,
// 'eVER' the version, and 'eGLO' and 'eGL2' the two flag words.
TEST(RegistrationRecord, ParsesWhatTheHostChecks) {
  host::RegistrationRecord record;
  std::string error;
  ASSERT_TRUE(host::LoadRegistrationRecord(TINTORA_LIBRARY_PATH, record, error)) << error;
  EXPECT_EQ(record.kind, "eFKT");
  EXPECT_EQ(record.name, "Tintora");
  EXPECT_EQ(record.category, "Orvel");
  EXPECT_EQ(record.match_name, "OrvelTintora");
  EXPECT_EQ(record.entry_point, "EffectMain");
  EXPECT_EQ(record.effect_version, 0x000A2801u);
  EXPECT_EQ(record.out_flags, 0x06408444u);
  EXPECT_EQ(record.out_flags2, 0x08001408u);
}

// One good record, mutated in one way each: the host refuses every one.
TEST(RegistrationRecord, RefusesDamagedRecords) {
  struct Damage {
    const char* what;
    std::function<Bytes()> make;
    const char* message;
  };
  // Drops every property whose key matches; Record then writes the smaller count, so the record
  // stays well formed apart from the missing property.
  const auto without = [](const char* key) {
    std::vector<Property> properties = TintoraProperties();
    properties.erase(std::remove_if(properties.begin(), properties.end(),
                                    [key](const Property& p) { return std::strcmp(p.key, key) == 0; }),
                     properties.end());
    return Record(properties);
  };
  // Record repads the new data and rewrites its length, so only the content is wrong. Since
  // padding adds zeros, four bytes such as 'Main' are how '8664' is left with no zero.
  const auto replaced = [](const char* key, Bytes data) {
    std::vector<Property> properties = TintoraProperties();
    for (Property& p : properties) {
      if (std::strcmp(p.key, key) == 0) p.data = data;
    }
    return Record(properties);
  };
  // Property numbers in messages start at 1; 'cut inside a property' removes 3 bytes from the last
  // of 15. Byte 6 is the count's low byte, and byte 25 is the top byte of the first property's
  // length (10 + 12 + 3). The name count of 200 exceeds the 3 text bytes left after padding.
  const Damage damages[] = {
      {"empty", [] { return Bytes{}; }, "shorter than its header"},
      {"cut inside a property", [] { Bytes b = Record(TintoraProperties()); b.erase(b.end() - 3, b.end()); return b; },
       "ends inside property 15 of 15"},
      {"one property too many announced",
       [] { Bytes b = Record(TintoraProperties()); b[6] = 16; return b; }, "ends inside property 16"},
      {"bytes after the last property", [] { Bytes b = Record(TintoraProperties()); b.push_back(0); return b; },
       "1 bytes after its last property"},
      {"huge length", [] { Bytes b = Record(TintoraProperties()); b[10 + 12 + 3] = 0x7F; return b; },
       "ends inside property 1"},
      {"not an effect", [=] { Bytes k; AppendCode(k, "eXYZ"); return replaced("kind", k); }, "does not describe an effect"},
      {"no match name", [=] { return without("eMNA"); }, "no 'eMNA' property"},
      {"counted text longer than its data", [=] { return replaced("name", Bytes{200, 'T'}); }, "'name' property is damaged"},
      {"entry point without its zero", [=] { return replaced("8664", Bytes{'M', 'a', 'i', 'n'}); }, "'8664' property is damaged"},
      {"entry points that disagree", [=] { return replaced("ma64", Counted("OtherMain")); }, "different entry points"},
      {"no flags", [=] { return without("eGL2"); }, "lacks the effect version or a flag word"},
  };
  for (const Damage& damage : damages) {
    host::RegistrationRecord record;
    std::string error;
    // make runs only here, so each case builds fresh bytes from the expected properties.
    EXPECT_FALSE(host::ParseRegistrationRecord(damage.make(), record, error)) << damage.what;
    EXPECT_NE(error.find(damage.message), std::string::npos) << damage.what << ": " << error;
  }
}

TEST(RegistrationRecord, ALibraryWithoutARecordIsNotLoaded) {
  // This test program is an ELF file without a registration record.
  host::Host host;
  std::string error;
  // /proc/self/exe is this test binary on Linux.
  EXPECT_FALSE(host.Load("/proc/self/exe", error));
  EXPECT_NE(error.find("no .pipl section"), std::string::npos) << error;
  // The generated file holds only record bytes, so Load must refuse it as neither kind of library.
  EXPECT_FALSE(host.Load(TINTORA_REGISTRATION_FILE, error));
  EXPECT_NE(error.find("neither an ELF shared object nor a Windows DLL"), std::string::npos) << error;
}

TEST(RegistrationRecord, GlobalSetUpMustDeclareWhatTheRecordSays) {
  host::RegistrationRecord record;
  std::string error;
  ASSERT_TRUE(host::LoadRegistrationRecord(TINTORA_LIBRARY_PATH, record, error)) << error;
  // The empty braces zero every field, so only the three values set next are compared.
  PF_OutData declared{};
  declared.my_version = 0x000A2801;
  declared.out_flags = 0x06408444;
  declared.out_flags2 = 0x08001408;
  EXPECT_TRUE(host::CapabilityMismatches(record, declared).empty());
  // OR-ing 0x100 turns 0x06408444 into 0x06408544, and my_version 1 differs from 0x000A2801.
  // out_flags2 still agrees, so exactly two mismatches are listed, version first.
  declared.out_flags |= 0x100;
  declared.my_version = 1;
  const std::vector<std::string> mismatches = host::CapabilityMismatches(record, declared);
  ASSERT_EQ(mismatches.size(), 2u);
  EXPECT_EQ(mismatches[0],
            "global set-up declared my_version 0x00000001 but the registration record's 'eVER' says 0x000A2801");
  EXPECT_EQ(mismatches[1],
            "global set-up declared out_flags 0x06408544 but the registration record's 'eGLO' says 0x06408444");
}

TEST(RegistrationRecord, TheRealEffectDeclaresWhatItsRecordSays) {
  // The same library is loaded under both application ids. Set-up and then set-down must each
  // report no misuse from the host.
  for (const A_long host_id : {PF_APPL_ID_AFTER_EFFECTS, PF_APPL_ID_PREMIERE}) {
    host::HostConfig config;
    config.appl_id = host_id;
    host::Host host(config);
    std::string error;
    ASSERT_TRUE(host.Load(TINTORA_LIBRARY_PATH, error)) << error;
    EXPECT_TRUE(host.Run(PF_Cmd_GLOBAL_SETUP).misuses.empty());
    EXPECT_TRUE(host.Run(PF_Cmd_GLOBAL_SETDOWN).misuses.empty());
  }
}

}  // namespace
