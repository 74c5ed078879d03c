/*
 * Finds and parses the registration record a plug-in library carries, either as a named ELF
 * section or as a PE resource. ReadRegistrationBytes looks at the file's first bytes and
 * dispatches to ElfSection or PeResource. Both read through the Bytes class at absolute,
 * bounds-checked offsets without loading the whole library. ParseRegistrationRecord splits the
 * bytes into properties keyed by four-character codes and requires an effect kind, names, a
 * consistent entry point and three numeric words. CapabilityMismatches compares those words with
 * what the effect declares at global set-up, and LoadRegistrationRecord chains reading and
 * parsing.
 */
#include "host/RegistrationRecord.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

namespace host {

namespace {

// Little-endian reads at absolute offsets of a buffer or of a file (a
// library is not read whole: only its headers and the record), refused
// when they would leave it.
class Bytes {
 public:
  // Only a pointer to the vector is kept, so the vector must outlive this object.
  explicit Bytes(const std::vector<std::uint8_t>& data) : data_(&data), size_(data.size()) {}
  // size is supplied by the caller, not measured from the stream.
  Bytes(std::ifstream& file, std::uint64_t size) : file_(&file), size_(size) {}

  bool Has(std::uint64_t offset, std::uint64_t length) const {
    // Written as length <= size - offset so offset + length cannot wrap; with size 100, offset 90
    // and length 20 it refuses, since only 10 bytes remain.
    return offset <= size_ && length <= size_ - offset;
  }
  bool Copy(std::uint64_t offset, std::uint64_t length, void* out) const {
    if (!Has(offset, length)) return false;
    if (data_ != nullptr) {
      if (length != 0) std::memcpy(out, data_->data() + offset, static_cast<std::size_t>(length));
      return true;
    }
    // clear() drops eof or fail flags left by an earlier read, which would otherwise make seekg
    // and read fail.
    file_->clear();
    file_->seekg(static_cast<std::streamoff>(offset));
    return static_cast<bool>(file_->read(static_cast<char*>(out), static_cast<std::streamsize>(length)));
  }
  bool Span(std::uint64_t offset, std::uint64_t length, std::vector<std::uint8_t>& out) const {
    if (!Has(offset, length)) return false;
    // The bounds check comes before resize, so an out-of-range length never allocates.
    out.resize(static_cast<std::size_t>(length));
    return Copy(offset, length, out.data());
  }
  bool U16(std::uint64_t offset, std::uint16_t& value) const { return Read(offset, 2, value); }
  bool U32(std::uint64_t offset, std::uint32_t& value) const { return Read(offset, 4, value); }
  bool U64(std::uint64_t offset, std::uint64_t& value) const { return Read(offset, 8, value); }
  std::uint64_t Size() const { return size_; }

 private:
  template <typename T>
  bool Read(std::uint64_t offset, int length, T& value) const {
    std::uint8_t raw[8];
    if (!Copy(offset, static_cast<std::uint64_t>(length), raw)) return false;
    value = 0;
    // Bytes are combined from the highest address down, giving a little-endian value whatever the
    // host order: bytes 34 12 yield 0x1234.
    for (int i = length - 1; i >= 0; --i) value = static_cast<T>((value << 8) | raw[i]);
    return true;
  }
  const std::vector<std::uint8_t>* data_ = nullptr;
  std::ifstream* file_ = nullptr;
  std::uint64_t size_;
};

// ------------------------------------------------------------------- ELF

constexpr char kElfMagic[] = {'\x7f', 'E', 'L', 'F'};  // a file's first four bytes
constexpr const char* kElfSection = ".pipl";

bool ElfSection(const Bytes& file, std::vector<std::uint8_t>& bytes, std::string& error) {
  // ident[4] is the ELF class byte and ident[5] the data encoding; only the 64-bit little-endian
  // layout is parsed, and the 64-byte check covers the header fields read next.
  constexpr std::uint8_t kClass64 = 2, kLittleEndian = 1;
  std::uint8_t ident[16];
  if (!file.Copy(0, sizeof ident, ident) || !file.Has(0, 64) || ident[4] != kClass64 ||
      ident[5] != kLittleEndian) {
    error = "not a 64-bit little-endian ELF file";
    return false;
  }
  std::uint64_t section_table = 0;
  std::uint16_t entry_size = 0, count = 0, names_index = 0;
  // 64-bit ELF header fields: section table offset, entry size, entry count and the index of the
  // section holding section names. These reads cannot fail after the 64-byte check.
  file.U64(40, section_table);
  file.U16(58, entry_size);
  file.U16(60, count);
  file.U16(62, names_index);
  std::uint64_t names_offset = 0, names_size = 0;
  // The names section's offset and size sit 24 and 32 bytes into its table entry; an entry shorter
  // than 64 bytes cannot hold those fields.
  if (entry_size < 64 || names_index >= count ||
      !file.U64(section_table + std::uint64_t{names_index} * entry_size + 24, names_offset) ||
      !file.U64(section_table + std::uint64_t{names_index} * entry_size + 32, names_size) ||
      !file.Has(names_offset, names_size)) {
    error = "damaged ELF section table";
    return false;
  }
  // Comparing strlen + 1 bytes includes the terminating zero, so a name that merely starts with
  // .pipl does not match.
  const std::size_t wanted_length = std::strlen(kElfSection) + 1;
  std::vector<std::uint8_t> names;
  if (!file.Span(names_offset, names_size, names)) {
    error = "damaged ELF section table";
    return false;
  }
  for (std::uint16_t i = 0; i < count; ++i) {
    const std::uint64_t header = section_table + std::uint64_t{i} * entry_size;
    std::uint32_t name = 0;
    std::uint64_t offset = 0, size = 0;
    if (!file.U32(header, name) || !file.U64(header + 24, offset) || !file.U64(header + 32, size)) {
      error = "damaged ELF section table";
      return false;
    }
    // The name offset and all compared bytes must lie within the names section read above.
    if (name >= names_size || names_size - name < wanted_length ||
        std::memcmp(names.data() + name, kElfSection, wanted_length) != 0) {
      continue;
    }
    // The first section with the wanted name wins, and its contents are copied into bytes.
    if (!file.Span(offset, size, bytes)) {
      error = "the .pipl section lies outside the file";
      return false;
    }
    return true;
  }
  error = "no .pipl section: the library carries no registration record";
  return false;
}

// ------------------------------------------------------------------- PE

struct PeSection {
  std::uint32_t virtual_address, virtual_size, raw_size, raw_offset;
};

// A resource directory entry's name (type names are texts) or id.
struct ResourceEntry {
  bool named;
  std::string name;
  std::uint32_t id;
  bool subdirectory;
  std::uint32_t offset;  // from the start of the resource section
};

// Reads one resource directory at base + directory: named and id entry counts at +12 and +14, then
// 8-byte entries of a name word and a target word. In each word the top bit is a flag (named,
// subdirectory) and the low 31 bits an offset or id.
bool ResourceEntries(const Bytes& file, std::uint64_t base, std::uint64_t directory,
                     std::vector<ResourceEntry>& entries) {
  std::uint16_t named = 0, ids = 0;
  if (!file.U16(base + directory + 12, named) || !file.U16(base + directory + 14, ids)) return false;
  for (std::uint32_t i = 0; i < std::uint32_t{named} + ids; ++i) {
    std::uint32_t name = 0, target = 0;
    const std::uint64_t entry = base + directory + 16 + std::uint64_t{i} * 8;
    if (!file.U32(entry, name) || !file.U32(entry + 4, target)) return false;
    ResourceEntry parsed{(name & 0x80000000u) != 0, "", name, (target & 0x80000000u) != 0,
                         target & 0x7FFFFFFFu};
    if (parsed.named) {
      std::uint16_t length = 0;
      const std::uint64_t text = base + (name & 0x7FFFFFFFu);
      // A name is a 16-bit length followed by that many 16-bit units; the range check covers all
      // units at once, so the unit reads below stay in bounds.
      if (!file.U16(text, length) || !file.Has(text + 2, std::uint64_t{length} * 2)) return false;
      for (std::uint16_t c = 0; c < length; ++c) {
        std::uint16_t unit = 0;
        file.U16(text + 2 + std::uint64_t{c} * 2, unit);
        // Units above 127 become '?', so only ASCII names such as PIPL can match exactly.
        parsed.name += unit < 128 ? static_cast<char>(unit) : '?';
      }
    }
    // Entries are appended, so each level gets a fresh vector from the caller.
    entries.push_back(parsed);
  }
  return true;
}

// The entry of `directory` matching by name or id, or null.
const ResourceEntry* FindEntry(const std::vector<ResourceEntry>& entries, const char* name,
                               std::uint32_t id) {
  for (const ResourceEntry& entry : entries) {
    // A null name matches unnamed entries by id; a non-null name matches only named entries.
    if (name != nullptr ? entry.named && entry.name == name : !entry.named && entry.id == id) {
      return &entry;
    }
  }
  return nullptr;
}

bool PeResource(const Bytes& file, std::vector<std::uint8_t>& bytes, std::string& error) {
  // Preset so every structural failure that returns false below reports this text.
  error = "damaged PE file";
  std::uint32_t pe = 0, signature = 0;
  std::uint16_t section_count = 0, optional_size = 0, magic = 0;
  // The header's offset is read at 0x3C, then its signature, section count at +6 and
  // optional-header size at +20.
  if (!file.U32(0x3C, pe) || !file.U32(pe, signature) || signature != 0x00004550u ||
      !file.U16(pe + 6, section_count) || !file.U16(pe + 20, optional_size)) {
    return false;
  }
  const std::uint64_t optional = std::uint64_t{pe} + 24;
  if (!file.U16(optional, magic) || (magic != 0x20b && magic != 0x10b)) return false;
  // The data directory table starts at a different offset for the two optional-header kinds; the
  // resource directory is its third 8-byte entry, whose first word is the RVA.
  const std::uint64_t directories = optional + (magic == 0x20b ? 112 : 96);
  std::uint32_t resource_rva = 0;
  if (!file.U32(directories + 2 * 8, resource_rva) || resource_rva == 0) {
    error = "the DLL has no resources: no registration record";
    return false;
  }
  std::vector<PeSection> sections;
  for (std::uint16_t i = 0; i < section_count; ++i) {
    // Section headers follow the optional header, 40 bytes each.
    const std::uint64_t header = optional + optional_size + std::uint64_t{i} * 40;
    PeSection s{};
    if (!file.U32(header + 8, s.virtual_size) || !file.U32(header + 12, s.virtual_address) ||
        !file.U32(header + 16, s.raw_size) || !file.U32(header + 20, s.raw_offset)) {
      return false;
    }
    sections.push_back(s);
  }
  // Maps an RVA to a file offset through the section that contains it, using the larger of virtual
  // and raw size. For a section at RVA 0x2000 with raw offset 0x600, RVA 0x2010 maps to 0x610; an
  // RVA outside every section fails.
  auto file_offset = [&sections](std::uint32_t rva, std::uint64_t& offset) {
    for (const PeSection& s : sections) {
      const std::uint32_t extent = std::max(s.virtual_size, s.raw_size);
      if (rva >= s.virtual_address && rva - s.virtual_address < extent) {
        offset = std::uint64_t{s.raw_offset} + (rva - s.virtual_address);
        return true;
      }
    }
    return false;
  };
  std::uint64_t base = 0;
  // Every resource directory offset below is relative to this file offset.
  if (!file_offset(resource_rva, base)) return false;

  // Three levels: type "PIPL", id 16000, language 1033.
  std::vector<ResourceEntry> types, ids, languages;
  const ResourceEntry* type = nullptr;
  const ResourceEntry* id = nullptr;
  const ResourceEntry* language = nullptr;
  if (!ResourceEntries(file, base, 0, types)) return false;
  // Each level but the last must be a subdirectory; the language entry must instead point at a
  // data entry.
  if ((type = FindEntry(types, "PIPL", 0)) == nullptr || !type->subdirectory ||
      !ResourceEntries(file, base, type->offset, ids) ||
      (id = FindEntry(ids, nullptr, 16000)) == nullptr || !id->subdirectory ||
      !ResourceEntries(file, base, id->offset, languages) ||
      (language = FindEntry(languages, nullptr, 1033)) == nullptr || language->subdirectory) {
    error = "no PIPL resource 16000 (language 1033): the DLL carries no registration record";
    return false;
  }
  std::uint32_t data_rva = 0, data_size = 0;
  std::uint64_t data = 0;
  // The data entry holds the data's RVA and size; the RVA is mapped again and the data copied.
  if (!file.U32(base + language->offset, data_rva) || !file.U32(base + language->offset + 4, data_size) ||
      !file_offset(data_rva, data) || !file.Span(data, data_size, bytes)) {
    return false;
  }
  return true;
}

// ------------------------------------------------------------ the record

// A four-character code stored as a little-endian integer, first character
// first.
std::string FourCharCode(const std::uint8_t* bytes) {
  // Stored bytes 'T', 'K', 'F', 'e' read back as "eFKT".
  return std::string{static_cast<char>(bytes[3]), static_cast<char>(bytes[2]),
                     static_cast<char>(bytes[1]), static_cast<char>(bytes[0])};
}

bool CountedText(const std::vector<std::uint8_t>& data, std::string& text) {
  // The first byte is the length and must not exceed the bytes after it: {3,'a','b','c'} gives
  // "abc", {5,'a'} is refused.
  if (data.empty() || data[0] > data.size() - 1) return false;
  text.assign(data.begin() + 1, data.begin() + 1 + data[0]);
  return true;
}

bool ZeroTerminatedText(const std::vector<std::uint8_t>& data, std::string& text) {
  const auto end = std::find(data.begin(), data.end(), std::uint8_t{0});
  // Data without a zero byte is refused; anything after the first zero is ignored.
  if (end == data.end()) return false;
  text.assign(data.begin(), end);
  return true;
}

std::optional<std::uint32_t> Word(const std::map<std::string, std::vector<std::uint8_t>>& properties,
                                  const std::string& key) {
  const auto found = properties.find(key);
  // Values shorter than four bytes count as absent; extra bytes are ignored.
  if (found == properties.end() || found->second.size() < 4) return std::nullopt;
  const std::vector<std::uint8_t>& d = found->second;
  return static_cast<std::uint32_t>(d[0] | (d[1] << 8) | (d[2] << 16) | (std::uint32_t{d[3]} << 24));
}

bool TextProperty(const RegistrationRecord& record, const std::string& key, bool counted,
                  std::string& text, std::string& error) {
  const auto found = record.properties.find(key);
  if (found == record.properties.end()) {
    error = "the registration record has no '" + key + "' property";
    return false;
  }
  // An empty text counts as damaged, so a present but blank property still fails.
  if (!(counted ? CountedText(found->second, text) : ZeroTerminatedText(found->second, text)) ||
      text.empty()) {
    error = "the registration record's '" + key + "' property is damaged or empty";
    return false;
  }
  return true;
}

bool CheckEntryPoints(RegistrationRecord& record, std::string& error) {
  // '8664' is required and zero-terminated; 'mi64' and 'ma64' are optional and counted, and when
  // present they must equal it.
  if (!TextProperty(record, "8664", false, record.entry_point, error)) return false;
  for (const char* key : {"mi64", "ma64"}) {
    std::string other;
    if (record.properties.count(key) != 0 &&
        (!TextProperty(record, key, true, other, error) || other != record.entry_point)) {
      error = "the registration record names different entry points ('8664' \"" + record.entry_point +
              "\", '" + key + "' \"" + other + "\")";
      return false;
    }
  }
  return true;
}

}  // namespace

bool ReadRegistrationBytes(const std::filesystem::path& library, std::vector<std::uint8_t>& bytes,
                           std::string& error) {
  std::error_code code;
  const std::uintmax_t size = std::filesystem::file_size(library, code);
  // Both file_size and the stream are checked together; the system text is added only when
  // file_size set a code.
  std::ifstream stream(library, std::ios::binary);
  if (code || !stream) {
    error = "cannot read " + library.string() + (code ? ": " + code.message() : "");
    return false;
  }
  const Bytes file(stream, size);
  char magic[4] = {};
  // Only min(size, 4) bytes are read; the rest of magic stays zero.
  file.Copy(0, std::min<std::uint64_t>(size, 4), magic);
  bool found = false;
  if (std::memcmp(magic, kElfMagic, sizeof kElfMagic) == 0) {
    found = ElfSection(file, bytes, error);
  } else if (std::memcmp(magic, "MZ", 2) == 0) {
    found = PeResource(file, bytes, error);
  } else {
    error = "neither an ELF shared object nor a Windows DLL";
  }
  // The path prefix is added only on failure.
  if (!found) error = library.string() + ": " + error;
  return found;
}

bool ParseRegistrationRecord(const std::vector<std::uint8_t>& bytes, RegistrationRecord& record,
                             std::string& error) {
  // Reset first so nothing from an earlier parse remains.
  record = RegistrationRecord{};
  const Bytes data(bytes);
  std::uint32_t reserved = 0, count = 0;
  // A 10-byte header: 16-bit format version, 32-bit reserved word, 32-bit property count.
  if (!data.U16(0, record.format_version) || !data.U32(2, reserved) || !data.U32(6, count)) {
    error = "the registration record is shorter than its header";
    return false;
  }
  std::uint64_t at = 10;
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t length = 0;
    // Each property is a 16-byte header, with its code at +4 and data length at +12, then the
    // data; a 5-byte property at offset 10 moves at to 31.
    if (!data.Has(at, 16) || !data.U32(at + 12, length) || !data.Has(at + 16, length)) {
      error = "the registration record ends inside property " + std::to_string(i + 1) + " of " +
              std::to_string(count);
      return false;
    }
    std::uint8_t code[4];
    data.Copy(at + 4, 4, code);
    // operator[] creates or reuses the entry, so when a code repeats, the later property's data
    // replaces the earlier.
    data.Span(at + 16, length, record.properties[FourCharCode(code)]);
    at += 16 + std::uint64_t{length};
  }
  // The properties must fill the record exactly.
  if (at != data.Size()) {
    error = "the registration record has " + std::to_string(data.Size() - at) +
            " bytes after its last property";
    return false;
  }
  const auto kind = record.properties.find("kind");
  // kind is stored before the comparison, so record.kind holds it even when it is not eFKT.
  if (kind == record.properties.end() || kind->second.size() < 4 ||
      (record.kind = FourCharCode(kind->second.data())) != "eFKT") {
    error = "the registration record does not describe an effect ('kind' is not 'eFKT')";
    return false;
  }
  if (!TextProperty(record, "name", true, record.name, error) ||
      !TextProperty(record, "eMNA", true, record.match_name, error) ||
      !CheckEntryPoints(record, error)) {
    return false;
  }
  // A missing or damaged 'catg' is ignored, and the error text it set is cleared on the next line.
  TextProperty(record, "catg", true, record.category, error);  // optional
  error.clear();
  record.effect_version = Word(record.properties, "eVER");
  record.out_flags = Word(record.properties, "eGLO");
  record.out_flags2 = Word(record.properties, "eGL2");
  // All three words are required; Word returns nullopt for a missing or short property.
  if (!record.effect_version || !record.out_flags || !record.out_flags2) {
    error = "the registration record lacks the effect version or a flag word ('eVER', 'eGLO', 'eGL2')";
    return false;
  }
  return true;
}

// Returns one message per disagreement, empty when all three agree. A word missing from the record
// always mismatches and prints as 0x00000000.
std::vector<std::string> CapabilityMismatches(const RegistrationRecord& record, const PF_OutData& declared) {
  std::vector<std::string> mismatches;
  auto compare = [&mismatches](const char* what, const char* key, std::uint32_t value,
                               const std::optional<std::uint32_t>& registered) {
    if (registered && value == *registered) return;
    char text[160];
    std::snprintf(text, sizeof text,
                  "global set-up declared %s 0x%08X but the registration record's '%s' says 0x%08X", what,
                  value, key, registered.value_or(0));
    mismatches.push_back(text);
  };
  compare("my_version", "eVER", declared.my_version, record.effect_version);
  compare("out_flags", "eGLO", static_cast<std::uint32_t>(declared.out_flags), record.out_flags);
  compare("out_flags2", "eGL2", static_cast<std::uint32_t>(declared.out_flags2), record.out_flags2);
  return mismatches;
}

bool LoadRegistrationRecord(const std::filesystem::path& library, RegistrationRecord& record,
                            std::string& error) {
  std::vector<std::uint8_t> bytes;
  if (!ReadRegistrationBytes(library, bytes, error)) return false;
  // ReadRegistrationBytes already prefixes its own errors with the path, so only parse errors are
  // prefixed here.
  if (!ParseRegistrationRecord(bytes, record, error)) {
    error = library.string() + ": " + error;
    return false;
  }
  return true;
}

}  // namespace host
