/*
 * Holds layers and effect instances and drives each instance through the host's commands:
 * parameter set-up, sequence set-up or re-setup, UI updates, rendering and set-down. Layer
 * pictures are float images turned lazily into pixel worlds, cached per layer id and bit depth.
 * Replacing or taking a picture evicts those worlds and tells the host to forget them. Misuses
 * reported by commands and by arbitrary-data callbacks are appended to misuses_. Save flattens
 * parameter values into ProjectData, and Open closes the current project before rebuilding layers
 * and effects from a file.
 */
#include "host/Project.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "host/ArbitraryData.h"
#include "host/ProjectFile.h"

namespace host {

namespace {

bool IsPremiere(Host& host) { return host.Config().appl_id == PF_APPL_ID_PREMIERE; }

// Reads at most 32 characters of the name, so a name that fills its buffer with no terminating
// null is still cut off there; index must be a valid parameter.
std::string ParamLabel(const EffectInstance& instance, PF_ParamIndex index) {
  const char* name = instance.params[static_cast<std::size_t>(index)].name;
  return "parameter " + std::to_string(index) + " (\"" + std::string(name, strnlen(name, 32)) + "\")";
}

}  // namespace

// Commands go through here so that their misuses collect in the project's list; the outcome itself
// reaches the caller unchanged.
CommandOutcome Project::Run(PF_Cmd cmd, EffectInstance& instance, void* extra) {
  CommandArgs args;
  args.instance = &instance;
  args.extra = extra;
  CommandOutcome outcome = host_.Run(cmd, args);
  for (const std::string& misuse : outcome.misuses) misuses_.push_back(misuse);
  return outcome;
}

std::vector<PF_ParamIndex> Project::ArbitraryParams(const EffectInstance& instance) const {
  std::vector<PF_ParamIndex> indices;
  // Starts at 1 because NewInstance puts the input layer at index 0.
  for (std::size_t i = 1; i < instance.params.size(); ++i) {
    if (instance.params[i].param_type == PF_Param_ARBITRARY_DATA) indices.push_back(static_cast<PF_ParamIndex>(i));
  }
  return indices;
}

// A new instance with its parameters declared (values still unset).
std::unique_ptr<EffectInstance> Project::NewInstance(std::string& error) {
  auto instance = std::make_unique<EffectInstance>();
  // The input layer is pushed before PARAMS_SETUP, so the parameters the effect declares follow
  // from index 1.
  PF_ParamDef input{};
  input.param_type = PF_Param_LAYER;
  instance->params.push_back(input);
  const CommandOutcome setup = Run(PF_Cmd_PARAMS_SETUP, *instance);
  if (setup.result != PF_Err_NONE) {
    error = "the effect's parameter set-up failed (" + std::to_string(setup.result) + ")";
    // The instance is dropped on failure, so the defaults of any arbitrary parameters declared so
    // far are disposed here.
    for (PF_ParamIndex index : ArbitraryParams(*instance)) {
      ArbitraryData(host_, *instance, index).Dispose(instance->params[static_cast<std::size_t>(index)].u.arb_d.dephault);
    }
    return nullptr;
  }
  return instance;
}

// Sequence (re-)set-up and the first UI update.
bool Project::StartInstance(EffectInstance& instance, bool resetup, std::string& error) {
  // OpenEffect passes resetup because it restores saved sequence data; ApplyEffect and
  // DuplicateEffect start a fresh sequence.
  const CommandOutcome sequence = Run(resetup ? PF_Cmd_SEQUENCE_RESETUP : PF_Cmd_SEQUENCE_SETUP, instance);
  if (sequence.result != PF_Err_NONE) {
    error = "the effect's sequence set-up failed (" + std::to_string(sequence.result) + ")";
    return false;
  }
  // The UI update's result is not checked; Run records only its misuses.
  Run(PF_Cmd_UPDATE_PARAMS_UI, instance);
  return true;
}

CommandOutcome Project::UpdateParamsUi(ProjectEffect& effect) {
  return Run(PF_Cmd_UPDATE_PARAMS_UI, *effect.instance);
}

void Project::TakeDown(ProjectEffect& effect) {
  EffectInstance& instance = *effect.instance;
  // Sequence set-down runs while the arbitrary values still exist; they are disposed afterwards.
  Run(PF_Cmd_SEQUENCE_SETDOWN, instance);
  for (PF_ParamIndex index : ArbitraryParams(instance)) {
    PF_ArbitraryDef& def = instance.params[static_cast<std::size_t>(index)].u.arb_d;
    ArbitraryData values(host_, instance, index);
    values.Dispose(def.value);
    values.Dispose(def.dephault);
    // Nulled so that a later save skips this parameter, because Save flattens only non-null
    // arbitrary values.
    def.value = def.dephault = nullptr;
    for (const std::string& misuse : values.Misuses()) misuses_.push_back(misuse);
  }
}

void Project::Close() {
  // Effects are taken down before the layer worlds go, so the set-down commands still run while
  // those worlds are held.
  for (ProjectEffect& effect : effects_) TakeDown(effect);
  effects_.clear();
  layers_.clear();
  // The host forgets each cached world before the map destroys it.
  for (const auto& [key, world] : layer_worlds_) host_.ForgetWorld(&world.World());
  layer_worlds_.clear();
  width_ = height_ = 0;
}

bool Project::LoadLayer(ProjectLayer& layer, std::string& error) {
  if (!ReadImageFile(layer.image_path, layer.image, error)) return false;
  // Only the first layer sets the project size; later layers of another size are still accepted.
  if (layers_.empty()) {
    width_ = layer.image.width;
    height_ = layer.image.height;
  }
  return true;
}

bool Project::AddLayer(const std::filesystem::path& image, A_long& layer_id, std::string& error) {
  ProjectLayer layer;
  std::error_code ignored;
  // The path is made absolute so it saves independently of the current folder; if absolute fails,
  // its error is ignored.
  layer.image_path = std::filesystem::absolute(image, ignored).string();
  layer.name = image.filename().string();
  if (!LoadLayer(layer, error)) return false;
  layer_id = AddLayer(std::move(layer));
  return true;
}

A_long Project::AddLayer(RgbaImage image, const std::string& name) {
  if (layers_.empty()) {
    width_ = image.width;
    height_ = image.height;
  }
  // Pictures given in memory have no file, so they are saved with an empty path.
  return AddLayer(ProjectLayer{0, name, "", std::move(image)});
}

A_long Project::AddLayer(ProjectLayer layer) {
  // Ids are one more than the largest in use, starting at 1: with layers 1 and 4 the new layer
  // gets 5.
  A_long next = 1;
  for (const ProjectLayer& existing : layers_) next = std::max(next, existing.id + 1);
  layer.id = next;
  layers_.push_back(std::move(layer));
  return next;
}

// The layer whose picture is replaced by one of width x height.
ProjectLayer* Project::LayerToChange(A_long layer_id, int width, int height, std::string& error) {
  // A replacement must keep the layer's width and height; a missing layer or another size fails
  // with an error.
  auto layer = std::find_if(layers_.begin(), layers_.end(), [&](const ProjectLayer& l) { return l.id == layer_id; });
  if (layer == layers_.end()) {
    error = "the project has no layer " + std::to_string(layer_id);
    return nullptr;
  }
  if (width != layer->image.width || height != layer->image.height) {
    error = "the new picture of layer " + std::to_string(layer_id) + " has another size";
    return nullptr;
  }
  return &*layer;
}

// The worlds made from the old picture go; the next render makes new ones.
void Project::ForgetLayerWorlds(A_long layer_id) {
  for (auto world = layer_worlds_.begin(); world != layer_worlds_.end();) {
    // Keys are (layer id, bits), so worlds of every depth of this layer go; erase returns the
    // following iterator, which the loop continues from.
    if (world->first.first == layer_id) {
      host_.ForgetWorld(&world->second.World());
      world = layer_worlds_.erase(world);
    } else {
      ++world;
    }
  }
}

bool Project::ReplaceLayerImage(A_long layer_id, RgbaImage image, std::string& error) {
  ProjectLayer* layer = LayerToChange(layer_id, image.width, image.height, error);
  if (layer == nullptr) return false;
  layer->image = std::move(image);
  ForgetLayerWorlds(layer_id);
  return true;
}

bool Project::ReplaceLayerWorld(A_long layer_id, OwnedWorld& world, int bits, std::string& error) {
  ProjectLayer* layer = LayerToChange(layer_id, world.World().width, world.World().height, error);
  if (layer == nullptr) return false;
  // The world must already be in the format the host uses for this depth; it is not converted.
  const PF_PixelFormat format = PixelFormatForBits(bits, IsPremiere(host_));
  if (world.Format() != format) {
    error = "the new picture of layer " + std::to_string(layer_id) + " is not a world of " + std::to_string(bits) +
            " bits per channel";
    return false;
  }
  // The world is the picture now; LayerWorld makes the float picture again
  // from it if another depth is asked for.
  const auto key = std::make_pair(layer_id, bits);
  // The world held at this depth is moved out before ForgetLayerWorlds destroys it, then handed
  // back through world, so the caller owns the old picture. It is an empty world if none was
  // cached.
  OwnedWorld previous;
  if (auto held = layer_worlds_.find(key); held != layer_worlds_.end()) previous = std::move(held->second);
  ForgetLayerWorlds(layer_id);
  layer->image.rgba = std::vector<float>();  // its memory too, not only its size
  OwnedWorld& placed = layer_worlds_.emplace(key, std::move(world)).first->second;
  // The host learns the format of the placed world, as LayerWorld does for the worlds it makes.
  host_.SetWorldFormat(&placed.World(), format);
  world = std::move(previous);
  return true;
}

OwnedWorld Project::TakeLayerWorld(A_long layer_id, int bits) {
  const auto held = layer_worlds_.find(std::make_pair(layer_id, bits));
  // An empty world is returned when nothing is cached for this layer and depth.
  if (held == layer_worlds_.end()) return {};
  // The host forgets the world before its ownership moves to the caller.
  host_.ForgetWorld(&held->second.World());
  // Instances given this world keep its size, no longer its pixels.
  for (ProjectEffect& effect : effects_) {
    for (auto& [index, world] : effect.instance->layer_worlds) {
      if (world.data == held->second.World().data) world.data = nullptr;
    }
  }
  OwnedWorld taken = std::move(held->second);
  layer_worlds_.erase(held);
  return taken;
}

PF_PixelFormat Project::WorldFormat(int bits) const { return PixelFormatForBits(bits, IsPremiere(host_)); }

const ProjectLayer* Project::FindLayer(A_long layer_id) const {
  for (const ProjectLayer& layer : layers_) {
    if (layer.id == layer_id) return &layer;
  }
  return nullptr;
}

bool Project::ApplyEffect(A_long layer_id, std::size_t& effect, std::string& error) {
  if (FindLayer(layer_id) == nullptr) {
    error = "the project has no layer " + std::to_string(layer_id);
    return false;
  }
  // NewInstance leaves arbitrary values unset, so each gets a fresh value from New before sequence
  // set-up.
  std::unique_ptr<EffectInstance> instance = NewInstance(error);
  if (!instance) return false;
  for (PF_ParamIndex index : ArbitraryParams(*instance)) {
    ArbitraryData values(host_, *instance, index);
    instance->params[static_cast<std::size_t>(index)].u.arb_d.value = values.New();
    for (const std::string& misuse : values.Misuses()) misuses_.push_back(misuse);
  }
  effects_.push_back(ProjectEffect{layer_id, std::move(instance)});
  // The effect is stored and its index set before StartInstance, so a failed sequence set-up still
  // leaves the effect in effects_.
  effect = effects_.size() - 1;
  return StartInstance(*effects_.back().instance, false, error);
}

bool Project::DuplicateEffect(std::size_t source, std::size_t& copy, std::string& error) {
  if (source >= effects_.size()) {
    error = "the project has no effect " + std::to_string(source);
    return false;
  }
  std::unique_ptr<EffectInstance> instance = NewInstance(error);
  if (!instance) return false;
  const EffectInstance& original = *effects_[source].instance;
  // Only indices that both instances have are copied, and only arbitrary and float slider values;
  // the copy's later parameters keep what NewInstance left them.
  for (std::size_t i = 1; i < std::min(instance->params.size(), original.params.size()); ++i) {
    PF_ParamDef& param = instance->params[i];
    if (param.param_type == PF_Param_ARBITRARY_DATA) {
      ArbitraryData values(host_, *instance, static_cast<PF_ParamIndex>(i));
      param.u.arb_d.value = values.Copy(original.params[i].u.arb_d.value);
      for (const std::string& misuse : values.Misuses()) misuses_.push_back(misuse);
    } else if (param.param_type == PF_Param_FLOAT_SLIDER) {
      param.u.fs_d.value = original.params[i].u.fs_d.value;
    }
  }
  // Layer choices are copied whole, by index, from the original.
  instance->layer_ids = original.layer_ids;
  effects_.push_back(ProjectEffect{effects_[source].layer_id, std::move(instance)});
  copy = effects_.size() - 1;
  return StartInstance(*effects_.back().instance, false, error);
}

void Project::SetFloatParam(ProjectEffect& effect, PF_ParamIndex index, double value) {
  // at throws std::out_of_range for an index past the parameters; the parameter's type is not
  // checked.
  effect.instance->params.at(static_cast<std::size_t>(index)).u.fs_d.value = value;
}

bool Project::SetLayerParam(ProjectEffect& effect, PF_ParamIndex index, A_long layer_id, std::string& error) {
  // Layer id 0 means no layer and is always accepted.
  if (layer_id != 0 && FindLayer(layer_id) == nullptr) {
    error = "the project has no layer " + std::to_string(layer_id);
    return false;
  }
  // operator[] adds the index if it had no layer before.
  effect.instance->layer_ids[index] = layer_id;
  return true;
}

PF_Handle Project::ArbValue(const ProjectEffect& effect, PF_ParamIndex index) const {
  const PF_ParamDef& param = effect.instance->params.at(static_cast<std::size_t>(index));
  // Non-arbitrary parameters give a null handle rather than reading another union member.
  return param.param_type == PF_Param_ARBITRARY_DATA ? param.u.arb_d.value : nullptr;
}

const OwnedWorld* Project::LayerWorld(A_long layer_id, int bits) {
  auto layer = std::find_if(layers_.begin(), layers_.end(), [&](const ProjectLayer& l) { return l.id == layer_id; });
  if (layer == layers_.end()) return nullptr;
  const auto key = std::make_pair(layer_id, bits);
  auto found = layer_worlds_.find(key);
  // A world cached for this layer and depth is returned as is.
  if (found != layer_worlds_.end()) return &found->second;
  // A picture given as a world (ReplaceLayerWorld) becomes a float picture
  // again for the other depths.
  if (layer->image.rgba.empty()) {
    // The first world found for the layer is used as the source picture.
    for (const auto& [held, world] : layer_worlds_) {
      if (held.first == layer_id) {
        layer->image = ImageFromWorld(world.World(), world.Format());
        break;
      }
    }
  }
  // A layer whose world was taken out (TakeLayerWorld) with no picture
  // besides has no pixels to give until its next picture comes.
  if (layer->image.rgba.size() != static_cast<std::size_t>(layer->image.width) * layer->image.height * 4) {
    return nullptr;
  }
  const PF_PixelFormat format = PixelFormatForBits(bits, IsPremiere(host_));
  // The new world is cached under (layer id, bits), so later calls at this depth return it.
  found = layer_worlds_.emplace(key, WorldFromImage(layer->image, format)).first;
  host_.SetWorldFormat(&found->second.World(), format);
  return &found->second;
}

bool Project::PrepareLayerWorlds(ProjectEffect& effect, int bits, std::string& error) {
  // Only these three depths are accepted; any other value fails before anything is touched.
  if (bits != 8 && bits != 16 && bits != 32) {
    error = "frames render at 8, 16 or 32 bits per channel, not " + std::to_string(bits);
    return false;
  }
  const PF_PixelFormat format = PixelFormatForBits(bits, IsPremiere(host_));
  if (IsPremiere(host_)) {
    // Premiere Pro sends only the formats the effect declared.
    const std::vector<PrPixelFormat>& declared = host_.DefaultInstance().supported_pixel_formats;
    if (std::find(declared.begin(), declared.end(), format) == declared.end()) {
      error = "the effect did not declare the " + std::to_string(bits) +
              "-bit pixel format, so Premiere Pro would not send it such frames";
      return false;
    }
  }
  EffectInstance& instance = *effect.instance;
  // Cleared first so that no world from an earlier depth or an earlier layer choice stays behind.
  instance.layer_worlds.clear();
  const OwnedWorld* input = LayerWorld(effect.layer_id, bits);
  if (input == nullptr) {
    error = "the effect's layer " + std::to_string(effect.layer_id) + " is missing";
    return false;
  }
  // Index 0 is the effect's own layer, the input pushed by NewInstance.
  instance.layer_worlds[0] = input->World();
  for (const auto& [index, layer_id] : instance.layer_ids) {
    // Parameters set to layer 0, or naming a layer with no pixels, get no world.
    if (const OwnedWorld* world = layer_id != 0 ? LayerWorld(layer_id, bits) : nullptr) {
      instance.layer_worlds[index] = world->World();
    }
  }
  return true;
}

bool Project::Render(ProjectEffect& effect, int bits, const FrameRequest& request, FrameResult& frame,
                     std::string& error) {
  if (!PrepareLayerWorlds(effect, bits, error)) return false;
  // PrepareLayerWorlds has just cached this world, so LayerWorld finds it and does not return null
  // here.
  RenderFrame(effect, *LayerWorld(effect.layer_id, bits), request, frame);
  return true;
}

bool Project::RenderBands(ProjectEffect& effect, int bits, const FrameRequest& request, A_long band_rows,
                          FrameResult& band, const BandTaker& take, std::string& error) {
  if (!PrepareLayerWorlds(effect, bits, error)) return false;
  // Wraps take so that each band's misuses are recorded before the caller receives that band.
  const BandTaker kept = [&](const FrameResult& rendered, A_long top) {
    for (const std::string& misuse : rendered.misuses) misuses_.push_back(misuse);
    return take(rendered, top);
  };
  const bool rendered =
      RenderEffectBands(host_, *effect.instance, *LayerWorld(effect.layer_id, bits), request, band_rows, band, kept);
  // When the result is an error, the misuses left in band are recorded too.
  if (band.result != PF_Err_NONE) {
    for (const std::string& misuse : band.misuses) misuses_.push_back(misuse);
  }
  return rendered;
}

bool Project::RenderOver(ProjectEffect& effect, int bits, const OwnedWorld& input, const FrameRequest& request,
                         FrameResult& frame, std::string& error) {
  // The caller's world replaces the layer as input, so only its format is checked;
  // PrepareLayerWorlds does not run, so extra layer parameters keep the worlds prepared last.
  if (input.Format() != PixelFormatForBits(bits, IsPremiere(host_))) {
    error = "the frame to render is not a world of " + std::to_string(bits) + " bits per channel";
    return false;
  }
  RenderFrame(effect, input, request, frame);
  return true;
}

void Project::RenderFrame(ProjectEffect& effect, const OwnedWorld& input, const FrameRequest& request,
                          FrameResult& frame) {
  RenderEffectFrame(host_, *effect.instance, input, request, frame);
  for (const std::string& misuse : frame.misuses) misuses_.push_back(misuse);
}

// ------------------------------------------------------------ save / open

bool Project::Save(const std::filesystem::path& path, std::string& error) {
  ProjectData data;
  const HostConfig& config = host_.Config();
  data.appl_id = config.appl_id;
  data.version = config.version;
  data.width = width_;
  data.height = height_;
  data.time_scale = config.time_scale;
  data.time_step = config.time_step;
  data.current_time = config.current_time;
  for (const ProjectLayer& layer : layers_) data.layers.push_back({layer.id, layer.name, layer.image_path});
  // Every effect is saved under the match name of the registered effect, or an empty one with no
  // registration.
  const std::string match_name = host_.Registration() ? host_.Registration()->match_name : "";
  for (ProjectEffect& effect : effects_) {
    EffectInstance& instance = *effect.instance;
    SavedEffect saved;
    saved.layer_id = effect.layer_id;
    saved.match_name = match_name;
    // When Peek yields no bytes, the saved sequence data stays empty.
    if (const unsigned char* bytes = host_.Handles().Peek(instance.sequence_data)) {
      saved.sequence_data.assign(bytes, bytes + host_.Handles().Size(instance.sequence_data));
    }
    // Index 0, the input layer, is not saved; every other parameter keeps its disk id and type,
    // with a value only for layer, slider and non-null arbitrary ones.
    for (std::size_t i = 1; i < instance.params.size(); ++i) {
      const PF_ParamDef& param = instance.params[i];
      SavedParam value;
      value.index = static_cast<PF_ParamIndex>(i);
      value.type = param.param_type;
      value.disk_id = instance.disk_ids[value.index];
      if (param.param_type == PF_Param_LAYER) {
        value.kind = SavedParam::Kind::Layer;
        // count keeps this from adding an entry to layer_ids; no entry is saved as layer 0.
        value.layer_id = instance.layer_ids.count(value.index) ? instance.layer_ids[value.index] : 0;
      } else if (param.param_type == PF_Param_FLOAT_SLIDER) {
        value.kind = SavedParam::Kind::Float;
        value.value = param.u.fs_d.value;
      } else if (param.param_type == PF_Param_ARBITRARY_DATA && param.u.arb_d.value != nullptr) {
        ArbitraryData values(host_, instance, value.index);
        std::optional<std::vector<std::uint8_t>> flat = values.Flatten(param.u.arb_d.value);
        for (const std::string& misuse : values.Misuses()) misuses_.push_back(misuse);
        // A failed flatten stops the whole save before any file is written.
        if (!flat) {
          error = "the effect gave no flat form of " + ParamLabel(instance, value.index);
          return false;
        }
        value.kind = SavedParam::Kind::Flat;
        value.flat = std::move(*flat);
      }
      saved.params.push_back(std::move(value));
    }
    data.effects.push_back(std::move(saved));
  }
  return WriteProjectFile(path, data, error);
}

namespace {

// The instance's parameter a saved value belongs to: same disk id and type.
PF_ParamIndex MatchingParam(const EffectInstance& instance, const SavedParam& saved) {
  // Returns -1 when no parameter has both the saved disk id and type, as for one the effect no
  // longer declares or declares with another type.
  for (const auto& [index, disk_id] : instance.disk_ids) {
    if (disk_id == saved.disk_id && instance.params[static_cast<std::size_t>(index)].param_type == saved.type) {
      return index;
    }
  }
  return -1;
}

// A saved picture path: absolute as saved; a relative one (written by hand)
// is taken from the project file's folder, never the current one.
std::string PicturePath(const std::filesystem::path& project_file, const std::string& saved) {
  const std::filesystem::path picture(saved);
  // An empty path stays empty rather than becoming the project's folder.
  if (picture.is_absolute() || saved.empty()) return saved;
  std::error_code ignored;
  return std::filesystem::absolute(project_file.parent_path() / picture, ignored).lexically_normal().string();
}

// A saved slider value as the slider can hold it: inside its valid range,
// the default when the value is not a number.
double SliderValue(const PF_FloatSliderDef& slider, double saved) {
  // std::clamp would return a NaN unchanged, so it is caught first; otherwise, with a range of 0
  // to 100, a saved 150 becomes 100.
  if (std::isnan(saved)) return slider.dephault;
  return std::clamp(saved, static_cast<double>(slider.valid_min), static_cast<double>(slider.valid_max));
}

}  // namespace

bool Project::Open(const std::filesystem::path& path, std::string& error) {
  // The current project is closed first, so a failed open leaves an empty project, not the old
  // one.
  Close();
  ProjectData data;
  if (!ReadProjectFile(path, data, error)) return false;
  HostConfig& config = host_.Config();
  // Only the application id must match; the time settings are taken from the file.
  if (data.appl_id != config.appl_id) {
    error = path.string() + " was made in another host (application id " + std::to_string(data.appl_id) + ")";
    return false;
  }
  config.time_scale = data.time_scale;
  config.time_step = data.time_step;
  config.current_time = data.current_time;
  for (const SavedLayer& saved : data.layers) {
    ProjectLayer layer{saved.id, saved.name, PicturePath(path, saved.image_path), {}};
    if (!LoadLayer(layer, error)) {
      Close();
      return false;
    }
    layers_.push_back(std::move(layer));
  }
  // The saved size replaces the one LoadLayer took from the first picture.
  width_ = data.width;
  height_ = data.height;
  const std::string match_name = host_.Registration() ? host_.Registration()->match_name : "";
  for (std::size_t e = 0; e < data.effects.size(); ++e) {
    if (!OpenEffect(data.effects[e], match_name, error)) {
      // Effects are numbered from 1 in the message; Close then takes down every effect opened so
      // far.
      error = path.string() + ", effect " + std::to_string(e + 1) + ": " + error;
      Close();
      return false;
    }
  }
  return true;
}

bool Project::OpenEffect(const SavedEffect& saved, const std::string& match_name, std::string& error) {
  // With no registered match name, any saved name is accepted.
  if (!match_name.empty() && saved.match_name != match_name) {
    error = "the project uses the effect \"" + saved.match_name + "\", not the loaded \"" + match_name + "\"";
    return false;
  }
  std::unique_ptr<EffectInstance> instance = NewInstance(error);
  if (!instance) return false;
  // The effect is stored before its values are restored, so after an early return Close in Open
  // takes it down and disposes its values.
  effects_.push_back(ProjectEffect{saved.layer_id, std::move(instance)});
  EffectInstance& opened = *effects_.back().instance;
  for (const SavedParam& value : saved.params) {
    const PF_ParamIndex index = MatchingParam(opened, value);
    if (index < 0) continue;  // a parameter this version of the effect no longer has
    PF_ParamDef& param = opened.params[static_cast<std::size_t>(index)];
    if (value.kind == SavedParam::Kind::Layer) {
      if (!SetLayerParam(effects_.back(), index, value.layer_id, error)) return false;
    } else if (value.kind == SavedParam::Kind::Float) {
      // Saved slider values are clamped to the slider's valid range, and a NaN becomes the
      // slider's default.
      param.u.fs_d.value = SliderValue(param.u.fs_d, value.value);
    } else if (value.kind == SavedParam::Kind::Flat) {
      ArbitraryData values(host_, opened, index);
      param.u.arb_d.value = values.Unflatten(value.flat);
      for (const std::string& misuse : values.Misuses()) misuses_.push_back(misuse);
      // A null handle from Unflatten means the effect rejected the saved bytes; the open fails.
      if (param.u.arb_d.value == nullptr) {
        error = "the effect did not accept the saved value of " + ParamLabel(opened, index) + " (" +
                std::to_string(value.flat.size()) + " bytes)";
        return false;
      }
    }
  }
  // Values the project did not save start as defaults.
  for (PF_ParamIndex index : ArbitraryParams(opened)) {
    PF_ArbitraryDef& def = opened.params[static_cast<std::size_t>(index)].u.arb_d;
    // Values restored from the file are kept; only the parameters still unset get a value from
    // New.
    if (def.value != nullptr) continue;
    ArbitraryData values(host_, opened, index);
    def.value = values.New();
  }
  // The saved sequence data goes back to the effect, which may replace it.
  opened.sequence_data = host_.Handles().New(saved.sequence_data.size());
  if (!saved.sequence_data.empty()) {
    void* bytes = host_.Handles().Lock(opened.sequence_data);
    std::memcpy(bytes, saved.sequence_data.data(), saved.sequence_data.size());
    host_.Handles().Unlock(opened.sequence_data);
  }
  // Re-setup rather than set-up, because the sequence data comes from a saved project.
  return StartInstance(opened, true, error);
}

}  // namespace host
