#include "MatchHere.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "FrameCapture.h"
#include "HostCallChain.h"
#include "HostNames.h"
#include "Params.h"
#include "ProductIdentity.h"
#include "SequenceData.h"
#include "StoredState.h"
#include "StyleLayerStream.h"
#include "Suites.h"
#include "Log.h"
#include "qln/Call.h"
#include "qln/Error.h"
#include "qln/Image.h"
#include "render/CubeFile.h"

namespace {

constexpr std::size_t kImageFloats = static_cast<std::size_t>(kCaptureSize) * kCaptureSize * 3;
constexpr std::size_t kLutNumbers = render::kLutFloatCount;  // 98,304
constexpr std::size_t kInfoLineCapacity = 256;               // 255 characters and a zero

float Seconds(const A_Time& time) {
  return time.scale == 0 ? 0.0f : static_cast<float>(time.value) / static_cast<float>(time.scale);
}

// Render threads read the flag while this thread writes the table: the
// table's stores must be visible before the flag is.
void SetLutValid(StoredStateRecord& state, bool valid) {
  std::atomic_ref<std::uint8_t>(state.lut_valid).store(valid ? 1 : 0, std::memory_order_release);
}

void StoreErrorText(StoredStateRecord& state, const std::string& text) {
  const std::size_t length = std::min(text.size(), kErrorTextCapacity - 1);
  std::memcpy(state.error_text, text.data(), length);
  state.error_text[length] = '\0';
}

bool HoldsImage(const float* image) {
  // A NaN is not 0 either.
  return std::any_of(image, image + kImageFloats, [](float value) { return value != 0.0f; });
}

QLN::Value ImageValue(const float* samples) {
  QLN::Image image(kCaptureSize, kCaptureSize, 3, 16, 1.0f, kCaptureSize * 3 * sizeof(float), 1.0f);
  image.set_pixels(QLN::Image::FloatSamples(samples, samples + kImageFloats));
  return QLN::to_value(std::move(image));
}

int KindNumber(const QLN::Value& value) { return static_cast<int>(value.kind()); }

// The "error" text of a dictionary, when it has one.
std::optional<std::string> ErrorEntry(const QLN::Value& value) {
  const QLN::Value& error = value.get("error");
  if (!error.is(QLN::ValueKind::String)) return std::nullopt;
  return error.string_value();
}

constexpr const char* kInvalidLut = "Invalid LUT from the companion: ";

// A number of the answer's LUT as stored; only called on elements that
// LutFault has accepted.
float LutNumber(const QLN::Value& element) {
  if (element.is(QLN::ValueKind::Int)) return static_cast<float>(element.int_value());
  return static_cast<float>(element.float_value());
}

// Why `numbers` cannot be stored as the LUT, or nothing when it can: it must
// hold exactly 98,304 numbers (integers or floats, however they were
// encoded), each finite once narrowed to the stored 32 bits.
std::optional<std::string> LutFault(const QLN::Value::List& numbers) {
  if (numbers.size() != kLutNumbers) {
    return std::to_string(numbers.size()) + " numbers instead of " + std::to_string(kLutNumbers);
  }
  for (std::size_t k = 0; k < numbers.size(); ++k) {
    const QLN::Value& element = numbers[k];
    if (element.is(QLN::ValueKind::Int)) continue;  // every 64-bit integer is a finite float
    if (!element.is(QLN::ValueKind::Float)) return "element " + std::to_string(k) + " is " + element.repr() + ", not a number";
    if (!std::isfinite(static_cast<float>(element.float_value()))) {
      return "element " + std::to_string(k) + " is " + element.repr() + ", not a finite number";
    }
  }
  return std::nullopt;
}

// The answer's numbers are in cube order (render/CubeFile.h), the order the
// record's table is converted from.
void StoreLut(const QLN::Value::List& numbers, StoredStateRecord& state) {
  std::vector<float> cube(kLutNumbers);
  std::transform(numbers.begin(), numbers.end(), cube.begin(), LutNumber);
  render::StripFromCubeOrder(std::span<const float, kLutNumbers>(cube.data(), kLutNumbers), state.lut);
}

// One level of an answer without a LUT: a level that is not a dictionary
// is logged with `context` (what holds it); an "error" text in it is
// logged and taken unless a non-empty one was taken before.
void ReadLevelError(const QLN::Value& level, const char* level_name, const char* error_label,
                    const char* context_label, const QLN::Value& context, std::optional<std::string>& taken) {
  if (!level.is(QLN::ValueKind::Dict)) {
    LogStatement(LogLevel::err) << level_name << " is not a Dict, type: " << KindNumber(level);
    LogStatement(LogLevel::err) << context_label << context.repr();
    return;
  }
  if (const auto error = ErrorEntry(level)) {
    LogStatement(LogLevel::err) << error_label << *error;
    if (!taken || taken->empty()) taken = error;
  }
}

// Without a LUT in the answer: the first non-empty error text found at any
// level, or a generic one. Every level that is not what it should be is
// logged.
std::string ErrorTextWithoutLut(const QLN::Value& answer, const QLN::Value& outer, const QLN::Value& inner) {
  std::optional<std::string> taken;
  if (answer.is(QLN::ValueKind::Dict)) {
    if (const auto error = ErrorEntry(answer)) {
      LogStatement(LogLevel::err) << "Python error: " << *error;
      taken = error;
    }
  }
  ReadLevelError(outer, "outer_result", "Python error (outer): ", "Full result: ", answer, taken);
  ReadLevelError(inner, "inner_result", "Python error (inner): ", "outer_result: ", outer, taken);
  if (!taken || taken->empty()) return "Unknown error: invalid response from Python plugin";
  return *taken;
}

// The workflow flags as they were before Match Here cleared them; a press
// that stores nothing new puts them back.
struct EarlierFlags {
  std::uint8_t preview_ready;
  std::uint8_t lut_valid;
};

// The companion's answer into the record. `host_result` is what a stored
// LUT returns. A LUT that cannot be stored leaves the stored one, and its
// flag as it was before the press.
PF_Err StoreMatchAnswer(const QLN::Value& answer, StoredStateRecord& state, const EarlierFlags& earlier,
                        PF_Err host_result) {
  const std::string error = answer.error();
  if (!error.empty()) {
    LogStatement(LogLevel::err) << "Error from Python plugin: " << error;
    StoreErrorText(state, error);
    return PF_Err_NONE;
  }
  state.error_text[0] = '\0';
  const QLN::Value& outer = answer.get("result");
  const QLN::Value& inner = outer.get("result");
  const QLN::Value& lut = inner.get("lut");
  if (lut.is(QLN::ValueKind::List)) {
    if (lut.size() != kLutNumbers) {
      LogStatement(LogLevel::err) << "LUT array size (" << lut.size() << ") does not match expected size ("
                                  << kLutNumbers << ")";
    }
    if (const std::optional<std::string> fault = LutFault(lut.list())) {
      LogStatement(LogLevel::err) << kInvalidLut << *fault;
      StoreErrorText(state, kInvalidLut + *fault);
      SetLutValid(state, earlier.lut_valid != 0);
      return PF_Err_INTERNAL_STRUCT_DAMAGED;
    }
    StoreLut(lut.list(), state);
    SetLutValid(state, true);
    return host_result;
  }
  LogStatement(LogLevel::err) << "LUT data is not an array. Received type: " << KindNumber(lut);
  StoreErrorText(state, ErrorTextWithoutLut(answer, outer, inner));
  return PF_Err_NONE;
}

// What the user is told when the companion client gave up: one line for
// the error card, saying what happened.
std::string CompanionFailureText(const QLN::QLNErr& failure) {
  switch (failure.code) {
    case QLN::ErrorCode::ConnectionFailed: {
      // The transport's note ends with the last try's own failure.
      constexpr std::string_view kLast = "Last failure: ";
      const std::size_t at = failure.details.find(kLast);
      const std::string cause = at == std::string::npos ? failure.message : failure.details.substr(at + kLast.size());
      return "QUILLON did not answer (" + cause + ")";
    }
    case QLN::ErrorCode::MessageDecodeError:
      return "Unreadable answer from QUILLON: " + failure.message;
    case QLN::ErrorCode::TimeoutExceeded:
      return "QUILLON did not finish the match within " + failure.message;
    case QLN::ErrorCode::PluginException:
      return failure.message;  // the companion's own error text
    default:
      return "QUILLON failed: " + failure.message + (failure.details.empty() ? "" : " (" + failure.details + ")");
  }
}

// Nothing new was captured: the pictures in the record are an earlier
// press's, and must not be matched again as if they were this one's.
void ReportNoCapture(StoredStateRecord& state, const EarlierFlags& earlier, PF_Err host_result) {
  const std::string text =
      host_result != PF_Err_NONE
          ? "No pictures captured: the host refused a frame (" + ErrorName(host_result) + ")"
          : std::string("No pictures captured: pick a Color Style Image layer that has pixels");
  LogStatement(LogLevel::err) << "Match Here sends nothing. " << text;
  StoreErrorText(state, text);
  state.preview_ready = earlier.preview_ready;
  SetLutValid(state, earlier.lut_valid != 0);
}

// The instance id kept in the sequence data; empty when there is none.
std::string InstanceId(PF_InData* in_data, PF_OutData* out_data) {
  PF_Handle sequence_data = in_data->sequence_data;
  if (!IsPremiere(in_data)) {
    ScopedSuite<PF_EffectSequenceDataSuite1> sequences(in_data, out_data);
    PF_ConstHandle const_data = nullptr;
    if (LogHostError(sequences->PF_GetConstSequenceData(in_data->effect_ref, &const_data)) != PF_Err_NONE) {
      return {};
    }
    // Read only; the host's lock callback takes a plain handle.
    sequence_data = const_cast<PF_Handle>(reinterpret_cast<const PF_OpaqueHandle*>(const_data));
  }
  if (sequence_data == nullptr) return {};
  const auto* text = static_cast<const char*>(in_data->utils->host_lock_handle(sequence_data));
  if (text == nullptr) return {};
  std::string id(text, strnlen(text, kSequenceDataSize));
  in_data->utils->host_unlock_handle(sequence_data);
  return id;
}

// Premiere Pro: both frames at the current time, refused when black.
// Returns false when the request must not be made; `result` then holds
// what the handler returns.
bool CapturePremiereFrames(PF_InData* in_data, PF_OutData* out_data, StoredStateRecord& state,
                           HostCallChain& calls, PF_Err& result) {
  bool style_not_black = false;
  bool ref_not_black = false;
  PF_Err err = IsWorldNotBlack(in_data, out_data, PARAM_STYLE_LAYER, style_not_black);
  if (err == PF_Err_NONE && style_not_black) err = IsWorldNotBlack(in_data, out_data, PARAM_INPUT, ref_not_black);
  if (err != PF_Err_NONE || !style_not_black || !ref_not_black) {
    state.black_frame = 1;
    out_data->out_flags |= PF_OutFlag_REFRESH_UI;
    result = err;
    return false;
  }
  state.black_frame = 0;
  calls.Keep(CaptureFramesNow(in_data, out_data, state));
  if (strncmp(state.product_id, kRecordProductId, sizeof state.product_id) != 0) {
    LogStatement(LogLevel::info) << "1.1 or older version of SequenceData detected; updating version";
    WriteRecordHeader(state);
  }
  return true;
}

// After Effects: each layer's frame from its own current time; the frame
// numbers go to the Info panel. Failures are logged and kept in `calls`.
void CaptureAfterEffectsFrames(PF_InData* in_data, PF_OutData* out_data, GlobalData& global,
                               StoredStateRecord& state, AEGP_EffectRefH effect, HostCallChain& calls) {
  SuiteCache suites(in_data->pica_basicP);
  const auto* interface_suite = suites.Get<AEGP_PFInterfaceSuite1>();
  const auto* layers = suites.Get<AEGP_LayerSuite11>();
  const auto* streams = suites.Get<AEGP_StreamSuite7>();
  const auto* comps = suites.Get<AEGP_CompSuite9>();

  AEGP_LayerH effect_layer = nullptr;
  AEGP_CompH comp = nullptr;
  calls.Check(interface_suite->AEGP_GetEffectLayer(in_data->effect_ref, &effect_layer));
  if (calls.ok()) calls.Check(layers->AEGP_GetLayerParentComp(effect_layer, &comp));
  // Held until the frames are captured; disposed of on the way out.
  const StyleLayerStream chosen(*streams, global.plugin_id, effect, calls);
  if (chosen.has_value() && chosen.layer_id() < 1) {
    LogStatement(LogLevel::err)
        << "We've reached a point we shouldn't have. Please report this unexpected behavior.";
  } else if (chosen.has_value()) {
    A_FpLong fps = 0.0;
    AEGP_LayerH style_layer = nullptr;
    A_Time offset{0, 1};
    calls.Check(comps->AEGP_GetCompFramerate(comp, &fps));
    if (calls.ok()) calls.Check(layers->AEGP_GetLayerFromLayerID(comp, chosen.layer_id(), &style_layer));
    if (calls.ok()) calls.Check(layers->AEGP_GetLayerOffset(effect_layer, &offset));
    const double offset_frames = Seconds(offset) * fps;
    double style_frame = 0.0;
    double ref_frame = 0.0;
    if (calls.ok()) {
      PF_Err err = PF_Err_NONE;
      std::tie(err, style_frame) = LayerFrame(*layers, style_layer, fps, offset_frames);
      calls.Keep(err);
    }
    if (calls.ok()) {
      PF_Err err = PF_Err_NONE;
      std::tie(err, ref_frame) = LayerFrame(*layers, effect_layer, fps, offset_frames);
      calls.Keep(err);
    }
    char current[kInfoLineCapacity];
    char reference[kInfoLineCapacity];
    char style[kInfoLineCapacity];
    const float now = static_cast<float>(in_data->current_time) / static_cast<float>(in_data->time_scale);
    in_data->utils->ansi.sprintf(current, "Current frame: %.2f", now * fps);
    in_data->utils->ansi.sprintf(reference, "Reference layer frame: %.2f", ref_frame);
    in_data->utils->ansi.sprintf(style, "Style layer frame: %.2f", style_frame);
    if (calls.ok()) calls.Check(suites.Get<PF_AdvAppSuite2>()->PF_InfoDrawText3(current, reference, style));
    if (calls.ok()) {
      // std::round takes halves away from zero.
      const auto ref_time = static_cast<A_long>(std::round(ref_frame) * in_data->time_step);
      const auto style_time = static_cast<A_long>(std::round(style_frame) * in_data->time_step);
      calls.Keep(CaptureFrames(in_data, out_data, state, ref_time, style_time));
    }
  }
}

bool BuffersHoldImages(const StoredStateRecord& state) {
  const bool ref_held = HoldsImage(state.reference_image);
  const bool style_held = HoldsImage(state.style_image);
  if (!ref_held || !style_held) {
    LogStatement(LogLevel::err) << "No valid image data in buffers. Ref data: " << (ref_held ? "YES" : "NO")
                                << ", Style data: " << (style_held ? "YES" : "NO");
  }
  return ref_held && style_held;
}

PF_Err RequestMatch(PF_InData* in_data, PF_OutData* out_data, GlobalData& global, StoredStateRecord& state,
                    const EarlierFlags& earlier, PF_Err host_result) {
  const std::shared_ptr<QLN::Rest> client = global.client->Acquire();
  const std::string instance_id = InstanceId(in_data, out_data);

  if (!BuffersHoldImages(state)) {
    StoreErrorText(state, "Nothing sent: the reference or the style frame is all black");
    return PF_Err_INTERNAL_STRUCT_DAMAGED;
  }
  try {
    QLN::Value args;
    args["instance_id"] = instance_id;
    args["params"]["ref_image"] = ImageValue(state.reference_image);
    args["params"]["style_image"] = ImageValue(state.style_image);
    const QLN::Value answer = QLN::call_plugin(*client, "match", args);
    return StoreMatchAnswer(answer, state, earlier, host_result);
  } catch (const QLN::QLNErr& failure) {
    LogStatement(LogLevel::err) << "QLN Error in HandleMatchHereButton: " << failure.message << " ["
                                << failure.details << "]";
    StoreErrorText(state, CompanionFailureText(failure));
  } catch (const std::exception& failure) {
    LogStatement(LogLevel::err) << "Failed to extract LUT data from result: " << failure.what();
  }
  return PF_Err_INTERNAL_STRUCT_DAMAGED;
}

}  // namespace

std::pair<PF_Err, double> LayerFrame(const AEGP_LayerSuite11& layers, AEGP_LayerH layer, double fps,
                                     double offset_frames) {
  HostCallChain calls;
  A_Time current{0, 1};
  A_Time in_point{0, 1};
  A_Time duration{0, 1};
  calls.Check(layers.AEGP_GetLayerCurrentTime(layer, AEGP_LTimeMode_LayerTime, &current));
  if (calls.ok()) calls.Check(layers.AEGP_GetLayerInPoint(layer, AEGP_LTimeMode_LayerTime, &in_point));
  if (calls.ok()) calls.Check(layers.AEGP_GetLayerDuration(layer, AEGP_LTimeMode_LayerTime, &duration));
  const float t = Seconds(current);
  const float in = Seconds(in_point);
  const float out = in + Seconds(duration);

  // The current time held between the in and out points.
  const float held = std::min(out, std::max(t, in));
  A_Time held_time{static_cast<A_long>(held * static_cast<float>(current.scale)), current.scale};
  A_Time comp_time{0, 1};
  if (calls.ok()) calls.Check(layers.AEGP_ConvertLayerToCompTime(layer, &held_time, &comp_time));
  double frames = Seconds(comp_time) * fps;
  // The out point is the first time the layer no longer shows: from it on,
  // the last frame that shows is taken.
  if (t >= out) frames -= 1.0;
  if (t < in) frames += 0.5;
  return {calls.result(), frames - offset_frames};
}

PF_Err HandleMatchHereButton(PF_InData* in_data, PF_OutData* out_data, PF_ParamDef* /*params*/[],
                             GlobalData* global, StoredStateRecord* state, AEGP_EffectRefH effect) {
  LOG_SOURCE(LogLevel::debug) << "=== HandleMatchHereButton called ===";
  const EarlierFlags earlier{state->preview_ready, state->lut_valid};
  state->preview_ready = 0;
  SetLutValid(*state, false);

  HostCallChain calls;
  if (IsPremiere(in_data)) {
    PF_Err refused = PF_Err_NONE;
    if (!CapturePremiereFrames(in_data, out_data, *state, calls, refused)) return refused;
  } else {
    CaptureAfterEffectsFrames(in_data, out_data, *global, *state, effect, calls);
  }
  // A capture that ran sets preview-ready; without it nothing is sent.
  if (state->preview_ready == 0) {
    ReportNoCapture(*state, earlier, calls.result());
    if (!BuffersHoldImages(*state)) return PF_Err_INTERNAL_STRUCT_DAMAGED;
    return calls.result();
  }
  return RequestMatch(in_data, out_data, *global, *state, earlier, calls.result());
}
