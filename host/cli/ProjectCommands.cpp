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

#include "CommandLine.h"
#include "EffectSession.h"
#include "Numbers.h"
#include "host/OutputClash.h"
#include "host/ProjectFile.h"
#include "host/RegularFile.h"
#include "render/CubeFile.h"

namespace {

// ------------------------------------------------------------- arguments

// What a project command was given; options not given stay empty.
struct Arguments {
  std::string command;
  std::string project, new_project;
  std::string library;
  std::string image, style_image;
  std::optional<std::string> host;
  std::optional<std::string> out;
  int bits = 8;
  std::optional<double> intensity;
  std::optional<double> time;
  bool classic = false;
  std::optional<A_long> style_layer;
  std::optional<std::string> lut;
  bool clear_lut = false;
  std::optional<std::string> error_text;
};

// ------------------------------------------------------- stored state

// Reads a .cube file of a 32-point table into the stored state record's
// table; a file it cannot take leaves the table as it was.
bool ReadCubeFile(const std::string& path, render::LutStrip& lut, std::string& error) {
  if (!host::IsRegularFile(path, error)) return false;
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    error = "cannot read " + path;
    return false;
  }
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
    if (instance.stream_flags.count(index) != 0) {
      std::printf(" stream %s", instance.stream_flags[index].hidden ? "hidden" : "shown");
    }
    if (param.param_type == PF_Param_FLOAT_SLIDER) std::printf(" value %g", param.u.fs_d.value);
    if (param.param_type == PF_Param_LAYER) {
      std::printf(" layer %d", instance.layer_ids.count(index) ? static_cast<int>(instance.layer_ids[index]) : 0);
    }
    std::printf("\n");
  }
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
  return 2;
}

// A new project is made for the host --host names; an existing one opens in
// the host it was saved from.
host::HostConfig ConfigFor(const Arguments& arguments, std::string& error, bool& ok) {
  host::HostConfig config;
  ok = true;
  if (arguments.command != "create") {
    host::ProjectData data;
    ok = host::ReadProjectFile(arguments.project, data, error);
    config.appl_id = data.appl_id;
    config.version = data.version;
  } else if (arguments.host) {
    config.appl_id = *arguments.host == "premiere" ? PF_APPL_ID_PREMIERE : PF_APPL_ID_AFTER_EFFECTS;
  }
  return config;
}

int Create(host::Project& project, const Arguments& arguments) {
  std::string error;
  A_long layer = 0, style = 0;
  std::size_t effect = 0;
  if (!project.AddLayer(arguments.image, layer, error)) return Fail(error);
  if (!arguments.style_image.empty() && !project.AddLayer(arguments.style_image, style, error)) {
    return Fail(error);
  }
  if (!project.ApplyEffect(layer, effect, error)) return Fail(error);
  if (style != 0) {
    project.SetLayerParam(project.Effects()[effect], PARAM_STYLE_LAYER, style, error);
    project.UpdateParamsUi(project.Effects()[effect]);
  }
  if (!project.Save(arguments.project, error)) return Fail(error);
  std::printf("Created %s: layer %d", arguments.project.c_str(), static_cast<int>(layer));
  if (style != 0) std::printf(", style layer %d", static_cast<int>(style));
  std::printf(", the effect on layer %d\n", static_cast<int>(layer));
  return 0;
}

int Render(EffectSession& session, host::Project& project, const Arguments& arguments) {
  if (project.Effects().empty()) return Fail("the project has no effect to render");
  host::ProjectEffect& effect = project.Effects().front();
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
  const host::RgbaImage picture = host::ImageFromWorld(frame.output.World(), frame.output.Format());
  if (!host::WriteImageFile(*arguments.out, picture, arguments.bits, error)) return Fail(error);
  return frame.result == PF_Err_NONE ? 0 : 1;
}

int Set(EffectSession& session, host::Project& project, const Arguments& arguments) {
  if (project.Effects().empty()) return Fail("the project has no effect");
  host::ProjectEffect& effect = project.Effects().front();
  std::string error;
  if (arguments.intensity) project.SetFloatParam(effect, PARAM_INTENSITY, *arguments.intensity);
  if (arguments.style_layer &&
      !project.SetLayerParam(effect, PARAM_STYLE_LAYER, *arguments.style_layer, error)) {
    return Fail(error);
  }
  if (arguments.lut || arguments.clear_lut || arguments.error_text) {
    LockedRecord record(session.Host(), project, effect);
    StoredStateRecord* state = record.get();
    if (state == nullptr) return Fail("the effect holds no stored state record");
    if (arguments.lut) {
      if (!ReadCubeFile(*arguments.lut, state->lut, error)) return Fail(error);
      state->lut_valid = 1;
    }
    if (arguments.clear_lut) state->lut_valid = 0;
    if (arguments.error_text) {
      const std::string& text = *arguments.error_text;
      std::memset(state->error_text, 0, sizeof state->error_text);
      std::memcpy(state->error_text, text.data(), std::min(text.size(), sizeof state->error_text - 1));
    }
  }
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
std::string OutputClash(const host::Project& project, const Arguments& arguments) {
  std::vector<host::RunFile> inputs, outputs;
  if (arguments.command == "create") {
    inputs = {{"the picture", arguments.image}};
    if (!arguments.style_image.empty()) inputs.push_back({"the style picture", arguments.style_image});
    outputs = {{"the project", arguments.project}};
  } else if (arguments.command == "render" || arguments.command == "resave") {
    if (arguments.command == "render") inputs = {{"the project", arguments.project}};
    for (const host::ProjectLayer& layer : project.Layers()) {
      inputs.push_back({"the picture of layer " + std::to_string(layer.id), layer.image_path});
    }
    outputs = {arguments.command == "render" ? host::RunFile{"the rendered frame", *arguments.out}
                                             : host::RunFile{"the new project", arguments.new_project}};
  }
  return host::FindOutputClash(inputs, outputs);
}

int RunProjectCommand(const Arguments& arguments) {
  std::string error;
  bool ok = false;
  const host::HostConfig config = ConfigFor(arguments, error, ok);
  if (!ok) return Fail(error);

  EffectSession session(config);
  if (!session.Start(arguments.library, error)) return Fail(error);
  int status = 0;
  {
    host::Project project(session.Host());
    const bool creates = arguments.command == "create";
    if (!creates && !project.Open(arguments.project, error)) return Fail(error);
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
  return status == 0 && !session.Clean() ? 1 : status;
}

// --------------------------------------------------------- command line

// The command, its project and --library, which every project command takes.
CLI::App* AddCommand(CLI::App& app, const std::string& name, const std::string& description,
                     const std::shared_ptr<Arguments>& arguments, cli::CommandRun& run) {
  CLI::App* command = app.add_subcommand(name, description);
  command->add_option("PROJECT", arguments->project, "the project file (.tntproj)")->type_name("FILE")->required();
  command->add_option("--library", arguments->library, "the effect library to load")->type_name("PATH");
  command->callback([arguments, name, &run] {
    arguments->command = name;
    run = [arguments] { return RunProjectCommand(*arguments); };
  });
  return command;
}

CLI::Validator PictureFileName() {
  return CLI::Validator(
      [](std::string& text) -> std::string {
        return host::IsPictureFileName(text)
                   ? std::string()
                   : "\"" + text + "\" needs the extension of a picture format (.png, .tif, .exr, .dpx, .jpg, ...)";
      },
      "");
}

void AddIntensity(CLI::App& command, const std::shared_ptr<Arguments>& arguments, const std::string& what) {
  command
      .add_option_function<double>(
          "--intensity", [arguments](double value) { arguments->intensity = value; }, what)
      ->type_name("PERCENT")
      ->check(cli::DecimalIn(0, 200, "a percentage from 0 to 200"));
}

}  // namespace

void AddProjectCommands(CLI::App& app, const std::string& default_library, cli::CommandRun& run) {
  const auto arguments = std::make_shared<Arguments>();
  arguments->library = default_library;
  const auto text = [arguments](std::optional<std::string> Arguments::*field) {
    return [arguments, field](const std::string& value) { (*arguments).*field = value; };
  };

  CLI::App* create = AddCommand(app, "create",
                                "Makes a project with the picture as layer 1 (and the style picture as layer 2, "
                                "chosen as the style layer), the effect applied to layer 1, and saves it.",
                                arguments, run);
  create->add_option("--image", arguments->image, "the picture of layer 1 (JPEG, PNG, TIFF, EXR, DPX, ...)")
      ->type_name("FILE")
      ->required();
  create->add_option("--style-image", arguments->style_image, "the picture of the style layer")->type_name("FILE");
  create->add_option_function<std::string>("--host", text(&Arguments::host), "the host the project is made in")
      ->type_name("ae|premiere")
      ->check(cli::HostApplication());

  CLI::App* render = AddCommand(app, "render",
                                "Renders one frame of the project's first effect into a picture in the format its "
                                "extension names, with samples of --bits where the format holds them.",
                                arguments, run);
  render->add_option_function<std::string>("--out", text(&Arguments::out), "the picture to write")
      ->type_name("FILE")
      ->required()
      ->check(PictureFileName());
  render->add_option("--bits", arguments->bits, "bits per channel of the frame (default 8)")
      ->type_name("8|16|32")
      ->check(cli::BitsPerChannel());
  AddIntensity(*render, arguments, "the Intensity of this frame only (0 to 200)");
  const double latest = std::numeric_limits<A_long>::max() / static_cast<double>(host::HostConfig{}.time_scale);
  render
      ->add_option_function<double>(
          "--time", [arguments](double seconds) { arguments->time = seconds; }, "the frame's time")
      ->type_name("SECONDS")
      ->check(cli::DecimalIn(0, latest,
                             "a number of seconds from 0 to " + std::to_string(static_cast<long>(latest))));
  render->add_flag("--classic", arguments->classic, "render with PF_Cmd_RENDER instead of Smart Render");

  CLI::App* set = AddCommand(app, "set", "Changes the effect's values and saves the project.", arguments, run);
  AddIntensity(*set, arguments, "the Intensity (0 to 200)");
  set->add_option_function<long long>(
         "--style-layer", [arguments](long long layer) { arguments->style_layer = static_cast<A_long>(layer); },
         "the style layer's id (0 for none)")
      ->type_name("ID")
      ->check(cli::WholeNumberIn(0, std::numeric_limits<A_long>::max(), "a layer id (0 for none)"));
  set->add_option_function<std::string>(
         "--lut", text(&Arguments::lut),
         "a 32-point .cube table stored in the effect's stored state record and marked valid")
      ->type_name("FILE.cube");
  set->add_flag("--clear-lut", arguments->clear_lut, "marks the stored table invalid");
  set->add_option_function<std::string>("--error-text", text(&Arguments::error_text),
                                        "a companion error text stored in the record")
      ->type_name("TEXT");

  CLI::App* resave = AddCommand(app, "resave", "Opens the project and saves it under another name.", arguments, run);
  resave->add_option("NEW_PROJECT", arguments->new_project, "the file to save it as")->type_name("FILE")->required();

  AddCommand(app, "info",
             "Prints the layers, the controls with their visibility and enabled state, and the stored "
             "state's flags.",
             arguments, run);
}
