/*
 * Runs one project command end to end. RunProjectCommand takes the host identity from the project
 * file, or from --host for create. It refuses a render target that cannot be replaced, then starts
 * the effect session and opens the project. It checks outputs against inputs, then dispatches to
 * Create, Render, Set, a resave or Info, and finally reports host misuses. The exit status is 2
 * for a refused command. It is 1 for a render whose effect returned an error or a session left
 * unclean, and 0 otherwise.
 */
#include "ProjectCommands.h"

#include <cctype>
#include <cmath>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "CompanionServer.h"
#include "EffectSession.h"
#include "Numbers.h"
#include "host/OutputClash.h"
#include "host/ProjectFile.h"
#include "host/RegularFile.h"
#include "platform/OutputFile.h"
#include "render/CubeFile.h"

namespace cli {

namespace {

// ------------------------------------------------------- stored state

// Reads a .cube file of a 32-point table into the stored state record's
// table; a file it cannot take leaves the table as it was.
bool ReadCubeFile(const std::string& path, render::LutStrip& lut, std::string& error) {
  // A folder or a missing path gets its own message before any attempt to open it.
  if (!host::IsRegularFile(path, error)) return false;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot read " + path;
    return false;
  }
  // ReadCube returns a failure to describe, or nullopt when the table was read.
  if (const std::optional<render::CubeReadFailure> failure = render::ReadCube(file, lut)) {
    error = path + ": " + failure->Message();
    return false;
  }
  return true;
}

// ----------------------------------------------------------------- output

const char* TypeName(PF_ParamType type) {
  switch (type) {
    case PF_Param_LAYER: return "layer";
    case PF_Param_FLOAT_SLIDER: return "float slider";
    case PF_Param_NO_DATA: return "custom panel";
    case PF_Param_ARBITRARY_DATA: return "arbitrary data";
    case PF_Param_BUTTON: return "button";
    default: return "other";
  }
}

void PrintEffect(host::Host& host, host::Project& project, host::ProjectEffect& effect, std::size_t number) {
  host::EffectInstance& instance = *effect.instance;
  std::printf("effect %zu on layer %d\n", number, static_cast<int>(effect.layer_id));
  // Starts at 1 because slot 0 of an After Effects parameter list is the effect's input layer, not
  // a control.
  for (std::size_t i = 1; i < instance.params.size(); ++i) {
    const PF_ParamDef& param = instance.params[i];
    const auto index = static_cast<PF_ParamIndex>(i);
    // Buttons without a name show their label.
    const std::string name = param.name[0] == '\0' && param.param_type == PF_Param_BUTTON &&
                                     param.u.button_d.u.namesptr != nullptr
                                 ? std::string("[") + param.u.button_d.u.namesptr + "]"
                                 : std::string(param.name, strnlen(param.name, sizeof param.name));
    std::printf("  %2zu %-28s %-14s %s %s", i, name.c_str(), TypeName(param.param_type),
                (param.ui_flags & PF_PUI_INVISIBLE) ? "hidden " : "visible",
                (param.ui_flags & PF_PUI_DISABLED) ? "disabled" : "enabled ");
    // count is checked before operator[], so a parameter without stream flags gains no default
    // entry in the map.
    if (instance.stream_flags.count(index) != 0) {
      std::printf(" stream %s", instance.stream_flags[index].hidden ? "hidden" : "shown");
    }
    if (param.param_type == PF_Param_FLOAT_SLIDER) std::printf(" value %g", param.u.fs_d.value);
    if (param.param_type == PF_Param_LAYER) {
      // Prints 0 for a layer parameter that has no layer id recorded.
      std::printf(" layer %d", instance.layer_ids.count(index) ? static_cast<int>(instance.layer_ids[index]) : 0);
    }
    std::printf("\n");
  }
  // The record stays locked for the rest of the function. When get gives null, no stored-state
  // line is printed.
  LockedRecord record(host, project, effect);
  if (StoredStateRecord* state = record.get()) {
    std::printf(
        "  stored state: preview-ready %d, style-selected %d, pending style change %d, LUT-valid %d, "
        "black frame %d, error \"%.*s\"\n",
        state->preview_ready, state->style_selected, state->pending_style_change, state->lut_valid,
        state->black_frame, static_cast<int>(strnlen(state->error_text, kErrorTextCapacity)),
        state->error_text);
  }
}

// ---------------------------------------------------------------- commands

int Fail(const std::string& error) {
  std::fprintf(stderr, "tintora-host: %s\n", error.c_str());
  // 2 is the status of a command that could not run.
  return 2;
}

// A new project is made for the host --host names; an existing one opens in
// the host it was saved from.
host::HostConfig ConfigFor(const ProjectArguments& arguments, std::string& error, bool& ok) {
  host::HostConfig config;
  ok = true;
  if (arguments.command != "create") {
    // For existing projects the file is read here only for its application id and version. Open
    // reads it again later.
    host::ProjectData data;
    ok = host::ReadProjectFile(arguments.project, data, error);
    config.appl_id = data.appl_id;
    config.version = data.version;
  } else if (arguments.host) {
    // Any value other than "premiere" picks After Effects. HostApplication already limits --host
    // to ae or premiere.
    config.appl_id = *arguments.host == "premiere" ? PF_APPL_ID_PREMIERE : PF_APPL_ID_AFTER_EFFECTS;
  }
  return config;
}

int Create(host::Project& project, const ProjectArguments& arguments) {
  std::string error;
  A_long layer = 0, style = 0;
  std::size_t effect = 0;
  if (!project.AddLayer(arguments.image, layer, error)) return Fail(error);
  // style stays 0 without a style picture, which also skips choosing a style layer below.
  if (!arguments.style_image.empty() && !project.AddLayer(arguments.style_image, style, error)) {
    return Fail(error);
  }
  if (!project.ApplyEffect(layer, effect, error)) return Fail(error);
  if (style != 0) {
    // The style layer is chosen on the new effect and its controls refreshed before the save, so
    // the saved project holds both.
    project.SetLayerParam(project.Effects()[effect], PARAM_STYLE_LAYER, style, error);
    project.UpdateParamsUi(project.Effects()[effect]);
  }
  if (!project.Save(arguments.project, error)) return Fail(error);
  std::printf("Created %s: layer %d", arguments.project.c_str(), static_cast<int>(layer));
  if (style != 0) std::printf(", style layer %d", static_cast<int>(style));
  std::printf(", the effect on layer %d\n", static_cast<int>(layer));
  return 0;
}

int Render(EffectSession& session, host::Project& project, const ProjectArguments& arguments) {
  // render and set act only on the project's first effect.
  if (project.Effects().empty()) return Fail("the project has no effect to render");
  host::ProjectEffect& effect = project.Effects().front();
  // The Intensity change lasts only for this frame, since render never saves the project.
  if (arguments.intensity) project.SetFloatParam(effect, PARAM_INTENSITY, *arguments.intensity);
  host::FrameRequest request;
  request.smart = !arguments.classic;
  // Times are whole units of the composition's time scale in an A_long.
  if (arguments.time) request.time = static_cast<A_long>(std::lround(*arguments.time * session.Host().Config().time_scale));
  std::string error;
  host::FrameResult frame;
  if (!project.Render(effect, arguments.bits, request, frame, error)) return Fail(error);
  std::printf("%s frame at %d bits -> %s%s\n", request.smart ? "Smart" : "Classic", arguments.bits,
              ErrorName(frame.result).c_str(), (frame.out_flags & PF_OutFlag_REFRESH_UI) ? " (refresh UI)" : "");
  // The picture is written whatever the effect returned; the exit status alone reports a non-NONE
  // result.
  const host::RgbaImage picture = host::ImageFromWorld(frame.output.World(), frame.output.Format());
  if (!host::WriteImageFile(*arguments.out, picture, arguments.bits, error)) return Fail(error);
  return frame.result == PF_Err_NONE ? 0 : 1;
}

int Set(EffectSession& session, host::Project& project, const ProjectArguments& arguments) {
  if (project.Effects().empty()) return Fail("the project has no effect");
  host::ProjectEffect& effect = project.Effects().front();
  std::string error;
  if (arguments.intensity) project.SetFloatParam(effect, PARAM_INTENSITY, *arguments.intensity);
  if (arguments.style_layer &&
      !project.SetLayerParam(effect, PARAM_STYLE_LAYER, *arguments.style_layer, error)) {
    return Fail(error);
  }
  // The record is locked only when one of its fields is to change.
  if (arguments.lut || arguments.clear_lut || arguments.error_text) {
    LockedRecord record(session.Host(), project, effect);
    StoredStateRecord* state = record.get();
    if (state == nullptr) return Fail("the effect holds no stored state record");
    if (arguments.lut) {
      if (!ReadCubeFile(*arguments.lut, state->lut, error)) return Fail(error);
      // Marked valid only after the whole table was read.
      state->lut_valid = 1;
    }
    // Applied after --lut, so giving both leaves the new table stored but marked invalid.
    if (arguments.clear_lut) state->lut_valid = 0;
    if (arguments.error_text) {
      const std::string& text = *arguments.error_text;
      // Zeroes the buffer and copies at most capacity minus one bytes, so the text always ends in
      // a zero; longer text is cut.
      std::memset(state->error_text, 0, sizeof state->error_text);
      std::memcpy(state->error_text, text.data(), std::min(text.size(), sizeof state->error_text - 1));
    }
  }
  // Controls are refreshed after every change and before the save, so the saved project reflects
  // them.
  project.UpdateParamsUi(effect);
  if (!project.Save(arguments.project, error)) return Fail(error);
  return 0;
}

int Info(EffectSession& session, host::Project& project) {
  std::printf("composition %dx%d, %s\n", static_cast<int>(project.Width()), static_cast<int>(project.Height()),
              session.Host().Config().appl_id == PF_APPL_ID_PREMIERE ? "Premiere Pro" : "After Effects");
  for (const host::ProjectLayer& layer : project.Layers()) {
    std::printf("layer %d \"%s\" %dx%d from %s\n", static_cast<int>(layer.id), layer.name.c_str(), layer.image.width,
                layer.image.height, layer.image_path.c_str());
  }
  for (std::size_t i = 0; i < project.Effects().size(); ++i) {
    PrintEffect(session.Host(), project, project.Effects()[i], i + 1);
  }
  return 0;
}

// The file a command writes and the files it reads, compared before it
// writes. A project is read whole before it is saved again, so "set" and
// "resave" may write it over itself; a layer's picture is never overwritten.
std::string OutputClash(const host::Project& project, const ProjectArguments& arguments) {
  std::vector<host::RunFile> inputs, outputs;
  // create reads the pictures and writes the project.
  if (arguments.command == "create") {
    inputs = {{"the picture", arguments.image}};
    if (!arguments.style_image.empty()) inputs.push_back({"the style picture", arguments.style_image});
    outputs = {{"the project", arguments.project}};
  } else if (arguments.command == "render" || arguments.command == "resave") {
    // Only render lists the project as an input, so a frame cannot overwrite it. resave may write
    // over its own project because the project was read whole.
    if (arguments.command == "render") inputs = {{"the project", arguments.project}};
    for (const host::ProjectLayer& layer : project.Layers()) {
      inputs.push_back({"the picture of layer " + std::to_string(layer.id), layer.image_path});
    }
    outputs = {arguments.command == "render" ? host::RunFile{"the rendered frame", *arguments.out}
                                             : host::RunFile{"the new project", arguments.new_project}};
  }
  return host::FindOutputClash(inputs, outputs);
}

}  // namespace

int RunProjectCommand(const ProjectArguments& arguments) {
  std::string error;
  bool ok = false;
  const host::HostConfig config = ConfigFor(arguments, error, ok);
  if (!ok) return Fail(error);
  // A frame that could not be written is refused before the effect loads
  // and renders it.
  if (arguments.command == "render" && !platform::OutputFile::CanReplace(*arguments.out, error)) {
    return Fail(error);
  }

  // Declared first, so that the effect is gone before the server it
  // started is stopped.
  const LaunchedServer server(arguments.keep_server);
  EffectSession session(config);
  if (!session.Start(arguments.library, error)) return Fail(error);
  int status = 0;
  {
    host::Project project(session.Host());
    const bool creates = arguments.command == "create";
    // create starts from an empty project; every other command opens the existing one.
    if (!creates && !project.Open(arguments.project, error)) return Fail(error);
    // Checked after Open, because render and resave compare against the layers' picture paths,
    // which come from the project.
    if (const std::string clash = OutputClash(project, arguments); !clash.empty()) return Fail(clash);
    if (creates) {
      status = Create(project, arguments);
    } else if (arguments.command == "render") {
      status = Render(session, project, arguments);
    } else if (arguments.command == "set") {
      status = Set(session, project, arguments);
    } else if (arguments.command == "resave") {
      status = project.Save(arguments.new_project, error) ? 0 : Fail(error);
    } else {
      status = Info(session, project);
    }
    session.Report(project.Misuses());
    project.Misuses().clear();
  }
  // A command that succeeded still exits with 1 when the session did not end clean; a failure
  // keeps its own status.
  return status == 0 && !session.Clean() ? 1 : status;
}

}  // namespace cli
