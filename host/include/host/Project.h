#pragma once

// A project in the stand-in host: a composition of picture layers and the
// effect instances applied to them, saved to and opened from a project file
// (host/ProjectFile.h). It leads each instance through its life as the
// hosts do:
//   apply      PF_Cmd_PARAMS_SETUP, NEW for every arbitrary-data value,
//              PF_Cmd_SEQUENCE_SETUP, PF_Cmd_UPDATE_PARAMS_UI;
//   duplicate  the same, with COPY of the values instead of NEW;
//   save       FLAT_SIZE and FLATTEN of every arbitrary-data value;
//   open       PF_Cmd_PARAMS_SETUP, UNFLATTEN of the saved values,
//              PF_Cmd_SEQUENCE_RESETUP with the saved sequence data, a UI
//              update;
//   close      PF_Cmd_SEQUENCE_SETDOWN, DISPOSE of values and defaults.
// The host must have loaded the effect and run its global set-up first, and
// the project must be closed (destroyed) before the global set-down.
//
//   host::Project project(host);
//   project.AddLayer("shot.png", layer, error);
//   project.ApplyEffect(layer, effect, error);
//   host::FrameResult frame = project.Render(project.Effects()[effect], 16, {}, error);
//   project.Save("shot.tntproj", error);

#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/FrameRender.h"
#include "host/Host.h"
#include "host/Images.h"
#include "host/ProjectFile.h"

namespace host {

struct ProjectLayer {
  A_long id = 0;
  std::string name;
  std::string image_path;
  RgbaImage image;
};

struct ProjectEffect {
  A_long layer_id = 0;
  std::unique_ptr<EffectInstance> instance;
};

class Project {
 public:
  explicit Project(Host& host) : host_(host) {}
  ~Project() { Close(); }
  Project(const Project&) = delete;
  Project& operator=(const Project&) = delete;

  // Replaces this project with the file's. On failure the project is empty
  // and `error` says what was wrong.
  bool Open(const std::filesystem::path& path, std::string& error);
  bool Save(const std::filesystem::path& path, std::string& error);
  // Takes every effect instance down; the project is empty afterwards.
  void Close();

  // Adds a picture layer; the first one gives the composition its size.
  bool AddLayer(const std::filesystem::path& image, A_long& layer_id, std::string& error);
  // The same for a picture in memory (a project holding one cannot be
  // opened again: its layer has no file).
  A_long AddLayer(RgbaImage image, const std::string& name);
  // Gives a layer another picture of the same size (the next frame of a
  // clip); frames rendered afterwards see it.
  bool ReplaceLayerImage(A_long layer_id, RgbaImage image, std::string& error);
  // The same with the new picture already in a world of one depth (a clip
  // decoded straight into worlds skips the float picture): frames at
  // that depth render from this world; another depth's world is made from
  // it when a frame asks for one. The layer's world and `world` trade
  // places: afterwards `world` holds the previous one (empty if there was
  // none), to be filled with the next frame.
  bool ReplaceLayerWorld(A_long layer_id, OwnedWorld& world, int bits, std::string& error);
  // Takes the layer's world of one depth out of the project (empty if it has
  // none), so that the layer's next picture can be written into it and given
  // back with ReplaceLayerWorld: a clip's frames then pass through one world
  // rather than two. Until then the layer renders from no world of that depth.
  OwnedWorld TakeLayerWorld(A_long layer_id, int bits);
  // The pixel format of the layers' worlds at `bits` (8, 16 or 32) in this
  // host.
  PF_PixelFormat WorldFormat(int bits) const;
  // Applies the effect to a layer; `effect` is its index in Effects().
  bool ApplyEffect(A_long layer_id, std::size_t& effect, std::string& error);
  // A copy of an instance on the same layer (values copied with COPY).
  bool DuplicateEffect(std::size_t source, std::size_t& copy, std::string& error);

  // Parameter values as the user sets them. A layer parameter names a
  // layer of the project or none (0).
  void SetFloatParam(ProjectEffect& effect, PF_ParamIndex index, double value);
  bool SetLayerParam(ProjectEffect& effect, PF_ParamIndex index, A_long layer_id, std::string& error);
  // PF_Cmd_UPDATE_PARAMS_UI for an instance.
  CommandOutcome UpdateParamsUi(ProjectEffect& effect);

  // One frame of an instance at 8, 16 or 32 bits per channel, over its
  // layer's picture. False when the frame cannot be set up (a depth
  // Premiere Pro would not send the effect, for example); the render's own
  // result is in the FrameResult. A FrameResult rendered into again keeps
  // its output world when the frame fits it.
  bool Render(ProjectEffect& effect, int bits, const FrameRequest& request, FrameResult& frame,
              std::string& error);
  // The same frame rendered in bands of `band_rows` rows, each handed to
  // `take` (RenderEffectBands). False with `error` when the frame cannot be
  // set up (as Render), or with `error` left as it was when a band's render
  // failed (its result in `band`) or `take` refused it.
  bool RenderBands(ProjectEffect& effect, int bits, const FrameRequest& request, A_long band_rows, FrameResult& band,
                   const BandTaker& take, std::string& error);
  // The same over `input` in place of the layer's picture (a band of the
  // layer's rows, in the depth's format); the layers' worlds must have been
  // prepared at that depth (PrepareLayerWorlds).
  bool RenderOver(ProjectEffect& effect, int bits, const OwnedWorld& input, const FrameRequest& request,
                  FrameResult& frame, std::string& error);
  // Gives the instance the worlds of its layers at a depth (input layer and
  // chosen layers), as a render at that depth sees them. Render does it
  // itself; frames rendered directly (RenderEffectFrame) need it first.
  bool PrepareLayerWorlds(ProjectEffect& effect, int bits, std::string& error);
  // The world of a layer's picture at a depth.
  const OwnedWorld* LayerWorld(A_long layer_id, int bits);

  // An arbitrary-data parameter's value handle (null when it has none).
  PF_Handle ArbValue(const ProjectEffect& effect, PF_ParamIndex index) const;

  std::vector<ProjectEffect>& Effects() { return effects_; }
  const std::vector<ProjectLayer>& Layers() const { return layers_; }
  const ProjectLayer* FindLayer(A_long layer_id) const;
  A_long Width() const { return width_; }
  A_long Height() const { return height_; }
  // Rule breaks of every command the project ran.
  std::vector<std::string>& Misuses() { return misuses_; }

 private:
  std::unique_ptr<EffectInstance> NewInstance(std::string& error);
  bool StartInstance(EffectInstance& instance, bool resetup, std::string& error);
  CommandOutcome Run(PF_Cmd cmd, EffectInstance& instance, void* extra = nullptr);
  void TakeDown(ProjectEffect& effect);
  // One frame over `input` (a layer's world or a band of its rows), its
  // rule breaks kept with the project's.
  void RenderFrame(ProjectEffect& effect, const OwnedWorld& input, const FrameRequest& request, FrameResult& frame);
  std::vector<PF_ParamIndex> ArbitraryParams(const EffectInstance& instance) const;
  bool LoadLayer(ProjectLayer& layer, std::string& error);
  ProjectLayer* LayerToChange(A_long layer_id, int width, int height, std::string& error);
  void ForgetLayerWorlds(A_long layer_id);
  A_long AddLayer(ProjectLayer layer);
  bool OpenEffect(const SavedEffect& saved, const std::string& match_name, std::string& error);

  Host& host_;
  A_long width_ = 0;
  A_long height_ = 0;
  std::vector<ProjectLayer> layers_;
  std::vector<ProjectEffect> effects_;
  std::map<std::pair<A_long, int>, OwnedWorld> layer_worlds_;
  std::vector<std::string> misuses_;
};

}  // namespace host
