/*
 * Serialises a project into a chunked little-endian byte format and reads it back with bounds,
 * checksum and consistency checks. EncodeProject writes an 8-byte magic, a format version and a
 * chunk count, then one COMP chunk for the composition, one LAYR chunk per layer and one EFCT
 * chunk per effect, each closed by its own CRC-32 through the Writer class. DecodeProject walks
 * the same layout with Reader. It requires COMP first, exactly the announced number of chunks and
 * no trailing bytes, then hands the result to CheckConsistency. WriteProjectFile and
 * ReadProjectFile wrap the two in file I/O and prefix errors with the path.
 */
#include "host/ProjectFile.h"

#include <zlib.h>

#include <cstring>
#include <fstream>
#include <set>
#include <system_error>

#include "platform/OutputFile.h"

namespace host {

namespace {

constexpr char kMagic[8] = {'T', 'N', 'T', 'R', 'P', 'R', 'O', 'J'};
constexpr std::uint32_t kFormatVersion = 1;
// Upper bound of 2^30 bytes (1 GiB) on a project file, checked in ReadProjectFile before
// allocating and again in DecodeProject.
constexpr std::uint64_t kMaxFileSize = std::uint64_t{1} << 30;
// Caps the header's chunk count, as kMaxText caps each text and kMaxParams each effect's parameter
// list, so a damaged count cannot force a huge allocation.
constexpr std::uint32_t kMaxChunks = 65536;
constexpr std::uint32_t kMaxText = 4096;
constexpr std::uint32_t kMaxParams = 1024;

// ----------------------------------------------------------------- writing

class Writer {
 public:
  // Each value is appended to this Writer's own buffer; Blob and Text write a 32-bit length before
  // the bytes, the layout Reader::Blob and Reader::Text expect.
  void U8(std::uint8_t v) { bytes_.push_back(v); }
  void U16(std::uint16_t v) { Raw(&v, 2); }
  void U32(std::uint32_t v) { Raw(&v, 4); }
  void I32(std::int32_t v) { Raw(&v, 4); }
  void F64(double v) { Raw(&v, 8); }
  void Blob(const std::vector<std::uint8_t>& blob) {
    U32(static_cast<std::uint32_t>(blob.size()));
    bytes_.insert(bytes_.end(), blob.begin(), blob.end());
  }
  void Text(const std::string& text) {
    U32(static_cast<std::uint32_t>(text.size()));
    bytes_.insert(bytes_.end(), text.begin(), text.end());
  }
  // Appends a finished chunk: type, length, data, CRC-32 of all three.
  void Chunk(const char type[4], const Writer& data) {
    // start marks where the chunk begins so the CRC covers type and length as well as data, the
    // same 8 + length bytes DecodeProject rechecks. A chunk with 10 data bytes occupies 4 + 4 + 10
    // + 4 = 22 bytes.
    const std::size_t start = bytes_.size();
    Raw(type, 4);
    U32(static_cast<std::uint32_t>(data.bytes_.size()));
    bytes_.insert(bytes_.end(), data.bytes_.begin(), data.bytes_.end());
    U32(Crc(bytes_.data() + start, bytes_.size() - start));
  }
  // Non-const access lets EncodeProject move the buffer out instead of copying it.
  std::vector<std::uint8_t>& Bytes() { return bytes_; }

  static std::uint32_t Crc(const std::uint8_t* data, std::size_t size) {
    // crc32(0, Z_NULL, 0) yields zlib's initial value, so each call computes a fresh CRC-32 over
    // just this span.
    return static_cast<std::uint32_t>(crc32(crc32(0L, Z_NULL, 0), data, static_cast<uInt>(size)));
  }

 private:
  // The file is little-endian, as the machines it is made on.
  void Raw(const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    bytes_.insert(bytes_.end(), p, p + size);
  }
  std::vector<std::uint8_t> bytes_;
};

// Writes index, type and disk id, a one-byte kind tag, then only the payload that kind uses;
// DecodeParam reads the fields in this same order.
void EncodeParam(Writer& out, const SavedParam& param) {
  out.I32(param.index);
  out.I32(param.type);
  out.I32(param.disk_id);
  out.U8(static_cast<std::uint8_t>(param.kind));
  switch (param.kind) {
    case SavedParam::Kind::Layer:
      out.I32(param.layer_id);
      break;
    case SavedParam::Kind::Float:
      out.F64(param.value);
      break;
    case SavedParam::Kind::Flat:
      out.Blob(param.flat);
      break;
    case SavedParam::Kind::None:
      break;
  }
}

// ----------------------------------------------------------------- reading

// Reads little-endian values from a span; the first read past its end
// makes it fail, and every later read fails too.
class Reader {
 public:
  Reader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool U8(std::uint8_t& v) { return Raw(&v, 1); }
  bool U16(std::uint16_t& v) { return Raw(&v, 2); }
  bool U32(std::uint32_t& v) { return Raw(&v, 4); }
  bool I32(std::int32_t& v) { return Raw(&v, 4); }
  bool I16(std::int16_t& v) { return Raw(&v, 2); }
  bool F64(double& v) { return Raw(&v, 8); }
  // The length prefix must fit both the caller's limit and the bytes left, so a corrupt length
  // fails before anything is allocated.
  bool Blob(std::vector<std::uint8_t>& blob, std::uint32_t limit) {
    std::uint32_t size = 0;
    if (!U32(size) || size > limit || size > Left()) return Fail();
    blob.assign(data_ + at_, data_ + at_ + size);
    at_ += size;
    return true;
  }
  bool Text(std::string& text) {
    std::vector<std::uint8_t> bytes;
    // Texts share Blob's format, with a fixed cap of kMaxText bytes.
    if (!Blob(bytes, kMaxText)) return false;
    text.assign(bytes.begin(), bytes.end());
    return true;
  }
  std::size_t Left() const { return size_ - at_; }
  std::size_t At() const { return at_; }

 private:
  bool Raw(void* out, std::size_t size) {
    if (failed_ || size > Left()) return Fail();
    std::memcpy(out, data_ + at_, size);
    at_ += size;
    return true;
  }
  bool Fail() {
    failed_ = true;
    return false;
  }
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
  bool failed_ = false;
};

// Reads the composition fields in EncodeProject's order. The comma expressions store the converted
// appl_id and time_scale mid-chain, only after their reads succeed. The version halves are written
// as U16 and read as I16, which reinterprets the same two bytes.
bool DecodeComposition(Reader& in, ProjectData& project) {
  std::uint32_t appl_id = 0, time_scale = 0;
  return in.U32(appl_id) && (project.appl_id = static_cast<A_long>(appl_id), true) &&
         in.I16(project.version.major) && in.I16(project.version.minor) && in.I32(project.width) &&
         in.I32(project.height) && in.U32(time_scale) && (project.time_scale = time_scale, true) &&
         in.I32(project.time_step) && in.I32(project.current_time);
}

// Layer id, then name and image path, each a length-prefixed text.
bool DecodeLayer(Reader& in, SavedLayer& layer) {
  return in.I32(layer.id) && in.Text(layer.name) && in.Text(layer.image_path);
}

bool DecodeParam(Reader& in, SavedParam& param) {
  std::uint8_t kind = 0;
  if (!in.I32(param.index) || !in.I32(param.type) || !in.I32(param.disk_id) || !in.U8(kind)) return false;
  // The tag is cast without a range check; a value no case matches falls through the switch to the
  // false below.
  param.kind = static_cast<SavedParam::Kind>(kind);
  switch (param.kind) {
    case SavedParam::Kind::None:
      return true;
    case SavedParam::Kind::Layer:
      return in.I32(param.layer_id);
    case SavedParam::Kind::Float:
      return in.F64(param.value);
    case SavedParam::Kind::Flat:
      // A flat blob is bounded only by what remains in the chunk.
      return in.Blob(param.flat, static_cast<std::uint32_t>(in.Left()));
  }
  return false;  // an unknown kind
}

// Sequence data may use the rest of the chunk. The parameter count is checked against kMaxParams
// before resize, so a damaged count never grows the vector past 1024 entries.
bool DecodeEffect(Reader& in, SavedEffect& effect) {
  std::uint32_t count = 0;
  if (!in.I32(effect.layer_id) || !in.Text(effect.match_name) ||
      !in.Blob(effect.sequence_data, static_cast<std::uint32_t>(in.Left())) || !in.U32(count) ||
      count > kMaxParams) {
    return false;
  }
  effect.params.resize(count);
  for (SavedParam& param : effect.params) {
    if (!DecodeParam(in, param)) return false;
  }
  return true;
}

std::string ChunkName(const char type[4]) {
  std::string name;
  // Non-printable bytes become '?' so any chunk type can go into an error message; bytes 'C', 'O',
  // 0x01, 'P' give 'CO?P'.
  for (int i = 0; i < 4; ++i) name += (type[i] >= 32 && type[i] < 127) ? type[i] : '?';
  return "'" + name + "'";
}

// Relations the chunks must keep: unique layer ids, effects on existing
// layers, each parameter index once.
bool CheckConsistency(const ProjectData& project, std::string& error) {
  // Runs only after every chunk has decoded, since LAYR and EFCT chunks may come in any order.
  std::set<A_long> layer_ids;
  for (const SavedLayer& layer : project.layers) {
    // Layer ids must be positive; insert's second member is false for a repeated id.
    if (layer.id <= 0 || !layer_ids.insert(layer.id).second) {
      error = "layer id " + std::to_string(layer.id) + " is invalid or used twice";
      return false;
    }
  }
  for (std::size_t e = 0; e < project.effects.size(); ++e) {
    const SavedEffect& effect = project.effects[e];
    if (layer_ids.count(effect.layer_id) == 0) {
      error = "effect " + std::to_string(e + 1) + " is applied to layer " + std::to_string(effect.layer_id) +
              ", which the project does not have";
      return false;
    }
    // Indices must be unique within one effect, not across effects.
    std::set<PF_ParamIndex> indices;
    for (const SavedParam& param : effect.params) {
      if (param.index < 0 || !indices.insert(param.index).second) {
        error = "effect " + std::to_string(e + 1) + " saves parameter " + std::to_string(param.index) +
                " twice or under a negative index";
        return false;
      }
    }
  }
  // A zero width, height or time scale fails here, so a default-constructed composition never
  // passes.
  if (project.width <= 0 || project.height <= 0 || project.time_scale == 0) {
    error = "the composition has no size or no time scale";
    return false;
  }
  return true;
}

}  // namespace

// The count is 1 + layers + effects: one COMP chunk plus one per layer and effect. For 2 layers
// and 3 effects the header says 6.
std::vector<std::uint8_t> EncodeProject(const ProjectData& project) {
  Writer out;
  for (char c : kMagic) out.U8(static_cast<std::uint8_t>(c));
  out.U32(kFormatVersion);
  out.U32(static_cast<std::uint32_t>(1 + project.layers.size() + project.effects.size()));

  Writer comp;
  comp.U32(static_cast<std::uint32_t>(project.appl_id));
  comp.U16(static_cast<std::uint16_t>(project.version.major));
  comp.U16(static_cast<std::uint16_t>(project.version.minor));
  comp.I32(project.width);
  comp.I32(project.height);
  comp.U32(project.time_scale);
  comp.I32(project.time_step);
  comp.I32(project.current_time);
  out.Chunk("COMP", comp);
  for (const SavedLayer& layer : project.layers) {
    Writer chunk;
    chunk.I32(layer.id);
    chunk.Text(layer.name);
    chunk.Text(layer.image_path);
    out.Chunk("LAYR", chunk);
  }
  for (const SavedEffect& effect : project.effects) {
    Writer chunk;
    chunk.I32(effect.layer_id);
    chunk.Text(effect.match_name);
    chunk.Blob(effect.sequence_data);
    chunk.U32(static_cast<std::uint32_t>(effect.params.size()));
    for (const SavedParam& param : effect.params) EncodeParam(chunk, param);
    out.Chunk("EFCT", chunk);
  }
  return std::move(out.Bytes());
}

bool DecodeProject(const std::vector<std::uint8_t>& bytes, ProjectData& project, std::string& error) {
  // Reset first, so on failure the project holds only what was decoded before the error, not the
  // caller's old data.
  project = ProjectData{};
  if (bytes.size() > kMaxFileSize) {
    error = "the file is larger than any project this host writes";
    return false;
  }
  if (bytes.size() < sizeof kMagic || std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0) {
    error = "not a Tintora host project (the file does not start with TNTRPROJ)";
    return false;
  }
  Reader header(bytes.data() + sizeof kMagic, bytes.size() - sizeof kMagic);
  std::uint32_t version = 0, chunks = 0;
  if (!header.U32(version) || !header.U32(chunks)) {
    error = "the file ends inside its header";
    return false;
  }
  if (version != kFormatVersion) {
    error = "project format version " + std::to_string(version) +
            " is not supported (this host reads version " + std::to_string(kFormatVersion) + ")";
    return false;
  }
  if (chunks == 0 || chunks > kMaxChunks) {
    error = "the header announces " + std::to_string(chunks) + " chunks";
    return false;
  }
  // Chunks start after the 8-byte magic, 4-byte version and 4-byte count, at byte 16.
  std::size_t at = sizeof kMagic + 8;
  for (std::uint32_t i = 0; i < chunks; ++i) {
    // Type (4), length (4), data (length), CRC-32 (4).
    const std::size_t left = bytes.size() - at;
    std::uint32_t length = 0;
    // Type, length and CRC need 12 bytes; comparing length with left - 12 cannot overflow. With 30
    // bytes left, a length up to 18 is accepted.
    if (left < 12 || !Reader(bytes.data() + at + 4, 4).U32(length) || length > left - 12) {
      error = "chunk " + std::to_string(i + 1) + " of " + std::to_string(chunks) + " at byte " +
              std::to_string(at) + " runs past the end of the file";
      return false;
    }
    char type[4];
    std::memcpy(type, bytes.data() + at, 4);
    std::uint32_t crc = 0;
    // Cannot fail: the length check above guarantees the four CRC bytes are present.
    Reader(bytes.data() + at + 8 + length, 4).U32(crc);
    if (Writer::Crc(bytes.data() + at, 8 + std::size_t{length}) != crc) {
      error = "chunk " + ChunkName(type) + " at byte " + std::to_string(at) +
              " is damaged (checksum mismatch)";
      return false;
    }
    Reader chunk(bytes.data() + at + 8, length);
    bool decoded = false;
    // COMP is accepted only as the first chunk, and LAYR or EFCT only after it, so a file has
    // exactly one composition, at its start.
    if (std::memcmp(type, "COMP", 4) == 0 && i == 0) {
      decoded = DecodeComposition(chunk, project);
    } else if (std::memcmp(type, "LAYR", 4) == 0 && i > 0) {
      // emplace_back appends the new layer first, and it is then decoded in place.
      decoded = DecodeLayer(chunk, project.layers.emplace_back());
    } else if (std::memcmp(type, "EFCT", 4) == 0 && i > 0) {
      decoded = DecodeEffect(chunk, project.effects.emplace_back());
    } else {
      error = "unexpected chunk " + ChunkName(type) + " at byte " + std::to_string(at) +
              (i == 0 ? " (a project starts with 'COMP')" : "");
      return false;
    }
    // Left() must be 0, so a chunk that decodes but carries extra bytes is rejected too.
    if (!decoded || chunk.Left() != 0) {
      error = "chunk " + ChunkName(type) + " at byte " + std::to_string(at) +
              " does not hold what its type says";
      return false;
    }
    // Moves past type, length, data and CRC to the next chunk.
    at += 12 + std::size_t{length};
  }
  // Bytes after the announced chunks are rejected.
  if (at != bytes.size()) {
    error = std::to_string(bytes.size() - at) + " bytes follow the last chunk";
    return false;
  }
  return CheckConsistency(project, error);
}

bool WriteProjectFile(const std::filesystem::path& path, const ProjectData& project, std::string& error) {
  // The whole file is built in memory before the output file is opened; success is whatever Commit
  // reports.
  const std::vector<std::uint8_t> bytes = EncodeProject(project);
  platform::OutputFile file;
  if (!file.Open(path, error)) return false;
  file.Write(bytes.data(), bytes.size());
  return file.Commit(error);
}

bool ReadProjectFile(const std::filesystem::path& path, ProjectData& project, std::string& error) {
  std::error_code code;
  // The size comes first so an oversize file is refused before allocating; a missing file reports
  // the system's message.
  const std::uintmax_t size = std::filesystem::file_size(path, code);
  if (code) {
    error = "cannot open " + path.string() + ": " + code.message();
    return false;
  }
  if (size > kMaxFileSize) {
    error = path.string() + ": the file is larger than any project this host writes";
    return false;
  }
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
  std::ifstream file(path, std::ios::binary);
  // Reading exactly size bytes fails if the file has become shorter since file_size.
  if (!file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size))) {
    error = "cannot read " + path.string();
    return false;
  }
  if (!DecodeProject(bytes, project, error)) {
    // DecodeProject's messages carry no path, so it is prefixed here.
    error = path.string() + ": " + error;
    return false;
  }
  return true;
}

}  // namespace host
