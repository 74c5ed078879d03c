#pragma once

// The stored state record: the value of the hidden arbitrary-data parameter
// "ArbData". The host copies it to and from the project byte for byte, so
// this layout is a file format: change nothing here without a new record.
//
// Integers and floats are little-endian (the only byte order the effect is
// built for); floats are IEEE 754 32-bit.
//
// Who writes what: the capture fills the image buffers and the preview and
// sets preview_ready; Match Here writes the LUT, lut_valid, black_frame and
// error_text; the style layer change keeps style_selected and
// pending_style_change; the UI update keeps style_selected and black_frame
// in After Effects. Render, the panel and the export only read.
//
// The record has no lock: command handlers write it while render threads
// read it. Writers store the whole LUT before they set lut_valid.

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "render/LutKernel.h"

inline constexpr int kCaptureSize = 256;   // captured pictures: 256 x 256
inline constexpr int kPreviewWidth = 300;  // the panel's preview picture
inline constexpr int kPreviewHeight = 130;
inline constexpr std::size_t kProductIdCapacity = 129;  // 127 characters, a zero, a spare
inline constexpr std::size_t kErrorTextCapacity = 256;  // 255 characters and a zero

// Packed to 4 bytes: no member needs more, and the fields are ordered so
// that none needs padding, so the record is its declared fields byte for
// byte. The static_asserts below pin every offset.
#pragma pack(push, 4)
struct StoredStateRecord {
  // Header (bytes 0 .. 139), written by WriteRecordHeader.
  std::uint8_t initialised;             // 1 once written
  char product_id[kProductIdCapacity];  // "Tintora": tells this record from older ones
  std::uint16_t version_major;          // written, never read
  std::uint16_t version_minor;
  std::uint16_t version_patch;
  std::uint8_t reserved_header;
  std::uint8_t header_padding[3];

  // Captured pictures: 256 x 256 samples of red, green, blue.
  float reference_image[kCaptureSize * kCaptureSize * 3];
  float style_image[kCaptureSize * kCaptureSize * 3];
  // The panel's preview: 300 x 130 pixels of blue, green, red bytes.
  std::uint8_t preview[kPreviewWidth * kPreviewHeight * 3];
  // The look-up table render applies.
  render::LutStrip lut;

  // Workflow flags: a flag is set when its byte is not 0.
  std::uint8_t preview_ready;
  std::uint8_t style_selected;
  std::uint8_t pending_style_change;
  std::uint8_t lut_valid;
  std::uint8_t black_frame;
  std::uint8_t reserved_flag;
  std::uint16_t reserved_word;

  // The companion's last error; empty after a successful Match Here.
  char error_text[kErrorTextCapacity];
};
#pragma pack(pop)

inline constexpr std::size_t kStoredStateRecordSize = 2083484;

static_assert(std::is_standard_layout_v<StoredStateRecord>);
static_assert(std::is_trivially_copyable_v<StoredStateRecord>);
static_assert(sizeof(StoredStateRecord) == kStoredStateRecordSize);
static_assert(offsetof(StoredStateRecord, initialised) == 0);
static_assert(offsetof(StoredStateRecord, product_id) == 1);
static_assert(offsetof(StoredStateRecord, version_major) == 130);
static_assert(offsetof(StoredStateRecord, version_minor) == 132);
static_assert(offsetof(StoredStateRecord, version_patch) == 134);
static_assert(offsetof(StoredStateRecord, reserved_header) == 136);
static_assert(offsetof(StoredStateRecord, header_padding) == 137);
static_assert(offsetof(StoredStateRecord, reference_image) == 140);
static_assert(offsetof(StoredStateRecord, style_image) == 786572);
static_assert(offsetof(StoredStateRecord, preview) == 1573004);
static_assert(offsetof(StoredStateRecord, lut) == 1690004);
static_assert(offsetof(StoredStateRecord, preview_ready) == 2083220);
static_assert(offsetof(StoredStateRecord, style_selected) == 2083221);
static_assert(offsetof(StoredStateRecord, pending_style_change) == 2083222);
static_assert(offsetof(StoredStateRecord, lut_valid) == 2083223);
static_assert(offsetof(StoredStateRecord, black_frame) == 2083224);
static_assert(offsetof(StoredStateRecord, reserved_flag) == 2083225);
static_assert(offsetof(StoredStateRecord, reserved_word) == 2083226);
static_assert(offsetof(StoredStateRecord, error_text) == 2083228);
static_assert(sizeof(StoredStateRecord::lut) == 393216);

// The legacy record of earlier versions (parameter "ArbData_Old1"): opaque,
// carried along and never read. A new one is zeros with one marker byte.
inline constexpr std::size_t kLegacyRecordSize = 608666;
inline constexpr std::size_t kLegacyRecordMarkerOffset = 510218;

// How the arbitrary-data callbacks tell the two parameters apart.
inline void* const kStoredStateRefcon = reinterpret_cast<void*>(std::uintptr_t{0xDEEEBEEEDEEEBEEEull});
inline void* const kLegacyRecordRefcon = reinterpret_cast<void*>(std::uintptr_t{0xDEADBEEFDEADBEEFull});
