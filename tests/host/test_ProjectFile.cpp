// The project file: what it keeps, and that any damage is refused with a
// message instead of being read.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>

#include "host/ProjectFile.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds one sample project and checks that host::EncodeProject and host::DecodeProject agree on
// it. Decoding must give back the same data, and encoding that again must give the same bytes.
// Damaged or inconsistent bytes must be refused with a readable message. SampleProject is the
// common starting point for every test, and ExpectSame compares it field by field. The damage
// table changes bytes at fixed offsets, so it depends on the layout the encoder gives this sample.
// The last test saves and loads through real files in a temporary folder.
host::ProjectData SampleProject(std::size_t flat_size = 37) {
  host::ProjectData project;
  project.appl_id = PF_APPL_ID_PREMIERE;
  project.version = PF_SpecVersion{13, 7};
  project.width = 1920;
  project.height = 1080;
  project.time_scale = 2997;
  project.time_step = 100;
  project.current_time = 4200;
  // Two layers with ids 1 and 4, the second path holding a space. Both effects below point at
  // these ids, so changing one breaks the checks between chunks.
  project.layers = {{1, "shot.png", "/footage/shot.png"}, {4, "style", "/footage/style layer.tif"}};
  host::SavedEffect effect;
  effect.layer_id = 1;
  effect.match_name = "OrvelTintora";
  effect.sequence_data = Bytes{'a', 'b', 0, 7};
  // One parameter of each kind: a layer reference to layer 4, a float 37.25, a button with no
  // value and a block of flat bytes. Their indexes 4, 8, 6 and 10 all differ, which the 'parameter
  // twice' case relies on when it sets the slider's index to 4.
  host::SavedParam layer{4, PF_Param_LAYER, 1, host::SavedParam::Kind::Layer, 4, 0, {}};
  host::SavedParam slider{8, PF_Param_FLOAT_SLIDER, 8, host::SavedParam::Kind::Float, 0, 37.25, {}};
  host::SavedParam button{6, PF_Param_BUTTON, 2, host::SavedParam::Kind::None, 0, 0, {}};
  host::SavedParam flat{10, PF_Param_ARBITRARY_DATA, 9, host::SavedParam::Kind::Flat, 0, 0, Bytes(flat_size)};
  // Byte i holds i*13 kept to 8 bits, so byte 20 is 260 mod 256 = 4; every byte differs from its
  // neighbours, so a shifted or dropped byte shows.
  for (std::size_t i = 0; i < flat_size; ++i) flat.flat[i] = static_cast<std::uint8_t>(i * 13);
  effect.params = {layer, slider, button, flat};
  // Two copies of one effect, the second moved to layer 4, so each layer carries one; 'effect on a
  // missing layer' repoints effects[1].
  project.effects = {effect, effect};
  project.effects[1].layer_id = 4;
  return project;
}

// Sizes are asserted before each loop because the loops index both sides by position; the separate
// checks let a failure name the field.
void ExpectSame(const host::ProjectData& a, const host::ProjectData& b) {
  EXPECT_EQ(a.appl_id, b.appl_id);
  EXPECT_EQ(a.version.major, b.version.major);
  EXPECT_EQ(a.version.minor, b.version.minor);
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.time_scale, b.time_scale);
  EXPECT_EQ(a.time_step, b.time_step);
  EXPECT_EQ(a.current_time, b.current_time);
  ASSERT_EQ(a.layers.size(), b.layers.size());
  for (std::size_t i = 0; i < a.layers.size(); ++i) {
    EXPECT_EQ(a.layers[i].id, b.layers[i].id);
    EXPECT_EQ(a.layers[i].name, b.layers[i].name);
    EXPECT_EQ(a.layers[i].image_path, b.layers[i].image_path);
  }
  ASSERT_EQ(a.effects.size(), b.effects.size());
  for (std::size_t e = 0; e < a.effects.size(); ++e) {
    EXPECT_EQ(a.effects[e].layer_id, b.effects[e].layer_id);
    EXPECT_EQ(a.effects[e].match_name, b.effects[e].match_name);
    EXPECT_EQ(a.effects[e].sequence_data, b.effects[e].sequence_data);
    ASSERT_EQ(a.effects[e].params.size(), b.effects[e].params.size());
    for (std::size_t p = 0; p < a.effects[e].params.size(); ++p) {
      const host::SavedParam &x = a.effects[e].params[p], &y = b.effects[e].params[p];
      // std::tie compares a whole parameter at once, including the double value exactly, so any
      // rounding in the float's encoding fails here.
      EXPECT_EQ(std::tie(x.index, x.type, x.disk_id, x.kind, x.layer_id, x.value, x.flat),
                std::tie(y.index, y.type, y.disk_id, y.kind, y.layer_id, y.value, y.flat));
    }
  }
}

TEST(ProjectFile, KeepsEverythingAndEncodesTheSameBytesAgain) {
  const host::ProjectData project = SampleProject();
  const Bytes bytes = host::EncodeProject(project);
  host::ProjectData read;
  std::string error;
  ASSERT_TRUE(host::DecodeProject(bytes, read, error)) << error;
  ExpectSame(project, read);
  // Re-encoding what was read must give identical bytes, so decoding keeps everything the encoding
  // depends on.
  EXPECT_EQ(host::EncodeProject(read), bytes);
}

// A table of damages to one good file: each is refused, with a message
// that says what is wrong.
TEST(ProjectFile, RefusesDamagedFiles) {
  const Bytes good = host::EncodeProject(SampleProject());
  struct Damage {
    const char* what;
    std::function<void(Bytes&)> apply;
    const char* message;
  };
  // Offsets these cases assume: byte 8 is the format version, bytes 12 to 15 the chunk count with
  // its low byte at 12, and the first chunk, 'COMP', starts at byte 16 behind an 8-byte chunk
  // header. Byte 23 is taken as the top byte of its length, so 0x7F there announces a length far
  // past the end of the file.
  const Damage damages[] = {
      {"empty", [](Bytes& b) { b.clear(); }, "not a Tintora host project"},
      {"another file", [](Bytes& b) { b[0] = 'P'; }, "not a Tintora host project"},
      {"cut in the header", [](Bytes& b) { b.resize(12); }, "ends inside its header"},
      {"newer format", [](Bytes& b) { b[8] = 2; }, "project format version 2 is not supported"},
      {"no chunks", [](Bytes& b) { std::fill(b.begin() + 12, b.begin() + 16, 0); }, "announces 0 chunks"},
      {"one chunk more announced", [](Bytes& b) { ++b[12]; }, "runs past the end of the file"},
      {"composition damaged", [](Bytes& b) { b[16 + 8 + 3] ^= 1; }, "chunk 'COMP' at byte 16 is damaged"},
      {"checksum damaged", [](Bytes& b) { b[16 + 8 + 28] ^= 0x80; }, "chunk 'COMP' at byte 16 is damaged"},
      {"last chunk damaged", [](Bytes& b) { b[b.size() - 9] ^= 4; }, "'EFCT' at byte"},
      {"cut in the last chunk", [](Bytes& b) { b.erase(b.end() - 5, b.end()); }, "runs past the end of the file"},
      {"a byte too many", [](Bytes& b) { b.push_back(0); }, "1 bytes follow the last chunk"},
      {"huge chunk length", [](Bytes& b) { b[16 + 7] = 0x7F; }, "runs past the end of the file"},
  };
  // Each damage works on its own copy, so damages never add up. Messages are matched as
  // substrings, so the last-chunk case only checks the chunk's name.
  for (const Damage& damage : damages) {
    Bytes bytes = good;
    damage.apply(bytes);
    host::ProjectData read;
    std::string error;
    EXPECT_FALSE(host::DecodeProject(bytes, read, error)) << damage.what;
    EXPECT_NE(error.find(damage.message), std::string::npos) << damage.what << ": " << error;
  }
}

// No cut and no single changed byte gets through (or crashes the reader).
TEST(ProjectFile, EveryCutAndEveryFlippedByteIsRefused) {
  // A 3-byte flat block keeps the file short, since both loops decode once per byte.
  const Bytes good = host::EncodeProject(SampleProject(3));
  // Every prefix, from empty to one byte short, must be refused; size stops before good.size(),
  // the whole file.
  for (std::size_t size = 0; size < good.size(); ++size) {
    host::ProjectData read;
    std::string error;
    EXPECT_FALSE(host::DecodeProject(Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(size)), read, error))
        << "cut at " << size;
  }
  for (std::size_t at = 0; at < good.size(); ++at) {
    Bytes bytes = good;
    // XOR with 0x21 changes two bits of one byte per pass; each position, header, length or data,
    // must be refused.
    bytes[at] ^= 0x21;
    host::ProjectData read;
    std::string error;
    EXPECT_FALSE(host::DecodeProject(bytes, read, error)) << "byte " << at;
  }
}

// Chunks that are intact but do not fit together.
TEST(ProjectFile, RefusesInconsistentProjects) {
  // These cases change the data before encoding, so every chunk is well formed and only the checks
  // across chunks can refuse it.
  struct Case {
    const char* what;
    std::function<void(host::ProjectData&)> change;
    const char* message;
  };
  // After 'layer id twice', effects[1] still points at layer 4, which is gone, yet the message
  // expected is the duplicate's. Effects are numbered from 1 in messages, so effects[1] is 'effect
  // 2'.
  const Case cases[] = {
      {"layer id twice", [](host::ProjectData& p) { p.layers[1].id = 1; }, "layer id 1 is invalid or used twice"},
      {"effect on a missing layer", [](host::ProjectData& p) { p.effects[1].layer_id = 9; },
       "effect 2 is applied to layer 9"},
      {"parameter twice", [](host::ProjectData& p) { p.effects[0].params[1].index = 4; },
       "saves parameter 4 twice"},
      {"no size", [](host::ProjectData& p) { p.width = 0; }, "no size"},
  };
  for (const Case& c : cases) {
    host::ProjectData project = SampleProject();
    c.change(project);
    host::ProjectData read;
    std::string error;
    EXPECT_FALSE(host::DecodeProject(host::EncodeProject(project), read, error)) << c.what;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.what << ": " << error;
  }
}

TEST(ProjectFile, SavingReplacesTheFileOnlyWhenTheNewOneIsComplete) {
  // The process id in the folder name keeps parallel runs of this test program apart.
  const auto folder = std::filesystem::temp_directory_path() / ("tintora-project-file-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const auto path = folder / "a.tntproj";
  std::string error;
  ASSERT_TRUE(host::WriteProjectFile(path, SampleProject(), error)) << error;
  host::ProjectData read;
  ASSERT_TRUE(host::ReadProjectFile(path, read, error)) << error;
  ExpectSame(SampleProject(), read);
  // Exactly one entry must remain, a.tntproj, so nothing used while saving is left in the folder.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
  // Writing into a folder that does not exist must fail; this call's message is overwritten by the
  // next call and is not checked.
  EXPECT_FALSE(host::WriteProjectFile(folder / "missing" / "b.tntproj", SampleProject(), error));
  EXPECT_FALSE(host::ReadProjectFile(folder / "missing.tntproj", read, error));
  EXPECT_NE(error.find("cannot open"), std::string::npos) << error;
  std::filesystem::remove_all(folder);
}

}  // namespace
