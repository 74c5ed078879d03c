#include "ProjectCommands.h"

#include <cctype>
#include <cmath>
#include <filesystem>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "EffectSession.h"
#include "Numbers.h"
#include "host/ProjectFile.h"
#include "host/RegularFile.h"
#include "render/CubeFile.h"

const char* const kProjectUsage =
    "usage of the project commands:\n"
    "  tintora-host create PROJECT --image FILE [--style-image FILE] [--host ae|premiere]\n"
    "  tintora-host render PROJECT --out FILE [--bits 8|16|32] [--intensity PERCENT]\n"
    "                      [--time SECONDS] [--classic]\n"
    "  tintora-host set PROJECT [--intensity PERCENT] [--style-layer ID] [--lut FILE.cube]\n"
    "                   [--clear-lut] [--error-text TEXT]\n"
    "  tintora-host resave PROJECT NEW_PROJECT\n"
    "  tintora-host info PROJECT\n"
    "  Every command also takes --library PATH (the effect library to load).\n"
    "  Pictures: any format OpenImageIO reads (JPEG, PNG, TIFF, OpenEXR, DPX, ...); --out writes\n"
    "  the format its extension names, at --bits where the format holds them.\n";

namespace {

// ------------------------------------------------------------- arguments

struct Arguments {
  std::string command;
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // "--name" -> value ("" for switches)
};

const std::set<std::string> kSwitches = {"--classic", "--clear-lut"};
const std::set<std::string> kOptions = {"--image",     "--style-image", "--host", "--out",  "--bits",
                                        "--intensity", "--time",        "--style-layer", "--lut",
                                        "--error-text", "--library"};

std::optional<Arguments> Parse(int argc, char** argv, std::string& error) {
  Arguments arguments;
  arguments.command = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string word = argv[i];
    if (kSwitches.count(word) != 0) {
      arguments.options[word] = "";
    } else if (kOptions.count(word) != 0) {
      if (i + 1 >= argc) {
        error = word + " needs a value";
        return std::nullopt;
      }
      arguments.options[word] = argv[++i];
    } else if (word.rfind("--", 0) == 0) {
      error = "unknown option " + word;
      return std::nullopt;
    } else {
      arguments.positional.push_back(word);
    }
  }
  return arguments;
}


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
    std::printf("  stored state: preview-ready %d, style-selected %d, pending style change %d, LUT-valid %d, "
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

// A value the command line got wrong: the reason, then how the commands
// are used.
int BadArgument(const std::string& error) { return Fail(error + "\n" + kProjectUsage); }

std::optional<double> IntensityOption(const Arguments& arguments) {
  return cli::ParseDecimal(arguments.options.at("--intensity"), 0, 200);
}

host::HostConfig ConfigFor(const Arguments& arguments, const std::string& project_file, std::string& error,
                           bool& ok) {
  host::HostConfig config;
  ok = true;
  if (!project_file.empty()) {
    host::ProjectData data;
    ok = host::ReadProjectFile(project_file, data, error);
    config.appl_id = data.appl_id;
    config.version = data.version;
  } else if (arguments.options.count("--host") != 0) {
    const std::string& which = arguments.options.at("--host");
    ok = which == "ae" || which == "premiere";
    if (!ok) error = "--host is ae or premiere";
    config.appl_id = which == "premiere" ? PF_APPL_ID_PREMIERE : PF_APPL_ID_AFTER_EFFECTS;
  }
  return config;
}

int Create(host::Project& project, const Arguments& arguments) {
  std::string error;
  if (arguments.options.count("--image") == 0) return Fail("create needs --image FILE");
  A_long layer = 0, style = 0;
  std::size_t effect = 0;
  if (!project.AddLayer(arguments.options.at("--image"), layer, error)) return Fail(error);
  if (arguments.options.count("--style-image") != 0 &&
      !project.AddLayer(arguments.options.at("--style-image"), style, error)) {
    return Fail(error);
  }
  if (!project.ApplyEffect(layer, effect, error)) return Fail(error);
  if (style != 0) {
    project.SetLayerParam(project.Effects()[effect], PARAM_STYLE_LAYER, style, error);
    project.UpdateParamsUi(project.Effects()[effect]);
  }
  if (!project.Save(arguments.positional[0], error)) return Fail(error);
  std::printf("Created %s: layer %d", arguments.positional[0].c_str(), static_cast<int>(layer));
  if (style != 0) std::printf(", style layer %d", static_cast<int>(style));
  std::printf(", the effect on layer %d\n", static_cast<int>(layer));
  return 0;
}

int Render(EffectSession& session, host::Project& project, const Arguments& arguments) {
  if (arguments.options.count("--out") == 0) return Fail("render needs --out FILE");
  if (project.Effects().empty()) return Fail("the project has no effect to render");
  host::ProjectEffect& effect = project.Effects().front();
  const std::optional<long long> bits =
      cli::ParseWholeNumber(arguments.options.count("--bits") ? arguments.options.at("--bits") : "8", 8, 32);
  if (!bits || (*bits != 8 && *bits != 16 && *bits != 32)) return BadArgument("--bits is 8, 16 or 32");
  if (arguments.options.count("--intensity") != 0) {
    const std::optional<double> intensity = IntensityOption(arguments);
    if (!intensity) return BadArgument("--intensity is a percentage from 0 to 200");
    project.SetFloatParam(effect, PARAM_INTENSITY, *intensity);
  }
  host::FrameRequest request;
  request.smart = arguments.options.count("--classic") == 0;
  if (arguments.options.count("--time") != 0) {
    // Times are whole units of the composition's time scale in an A_long.
    const double scale = session.Host().Config().time_scale;
    const double latest = std::numeric_limits<A_long>::max() / scale;
    const std::optional<double> seconds = cli::ParseDecimal(arguments.options.at("--time"), 0, latest);
    if (!seconds) return BadArgument("--time is a number of seconds from 0 to " + std::to_string(static_cast<long>(latest)));
    request.time = static_cast<A_long>(std::lround(*seconds * scale));
  }
  // The file's format follows its extension; refused before rendering.
  if (!host::IsPictureFileName(arguments.options.at("--out"))) {
    return BadArgument("--out needs the extension of a picture format (.png, .tif, .exr, .dpx, .jpg, ...)");
  }
  std::string error;
  host::FrameResult frame;
  if (!project.Render(effect, static_cast<int>(*bits), request, frame, error)) return Fail(error);
  std::printf("%s frame at %d bits -> %s%s\n", request.smart ? "Smart" : "Classic", static_cast<int>(*bits),
              ErrorName(frame.result).c_str(), (frame.out_flags & PF_OutFlag_REFRESH_UI) ? " (refresh UI)" : "");
  const host::RgbaImage picture = host::ImageFromWorld(frame.output.World(), frame.output.Format());
  if (!host::WriteImageFile(arguments.options.at("--out"), picture, static_cast<int>(*bits), error)) {
    return Fail(error);
  }
  return frame.result == PF_Err_NONE ? 0 : 1;
}

int Set(EffectSession& session, host::Project& project, const Arguments& arguments) {
  if (project.Effects().empty()) return Fail("the project has no effect");
  host::ProjectEffect& effect = project.Effects().front();
  std::string error;
  if (arguments.options.count("--intensity") != 0) {
    const std::optional<double> intensity = IntensityOption(arguments);
    if (!intensity) return BadArgument("--intensity is a percentage from 0 to 200");
    project.SetFloatParam(effect, PARAM_INTENSITY, *intensity);
  }
  if (arguments.options.count("--style-layer") != 0) {
    const std::optional<long long> layer =
        cli::ParseWholeNumber(arguments.options.at("--style-layer"), 0, std::numeric_limits<A_long>::max());
    if (!layer) return BadArgument("--style-layer is a layer id (0 for none)");
    if (!project.SetLayerParam(effect, PARAM_STYLE_LAYER, static_cast<A_long>(*layer), error)) return Fail(error);
  }
  const bool edits_record = arguments.options.count("--lut") || arguments.options.count("--clear-lut") ||
                            arguments.options.count("--error-text");
  if (edits_record) {
    LockedRecord record(session.Host(), project, effect);
    StoredStateRecord* state = record.get();
    if (state == nullptr) return Fail("the effect holds no stored state record");
    if (arguments.options.count("--lut") != 0) {
      if (!ReadCubeFile(arguments.options.at("--lut"), state->lut, error)) return Fail(error);
      state->lut_valid = 1;
    }
    if (arguments.options.count("--clear-lut") != 0) state->lut_valid = 0;
    if (arguments.options.count("--error-text") != 0) {
      const std::string& text = arguments.options.at("--error-text");
      std::memset(state->error_text, 0, sizeof state->error_text);
      std::memcpy(state->error_text, text.data(), std::min(text.size(), sizeof state->error_text - 1));
    }
  }
  project.UpdateParamsUi(effect);
  if (!project.Save(arguments.positional[0], error)) return Fail(error);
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

}  // namespace

bool IsProjectCommand(const std::string& word) {
  return word == "create" || word == "render" || word == "set" || word == "resave" || word == "info";
}

int RunProjectCommand(int argc, char** argv, const std::string& default_library) {
  std::string error;
  const std::optional<Arguments> arguments = Parse(argc, argv, error);
  if (!arguments) return Fail(error + "\n" + kProjectUsage);
  const std::size_t wanted = arguments->command == "resave" ? 2 : 1;
  if (arguments->positional.size() != wanted) return Fail(std::string("wrong arguments\n") + kProjectUsage);
  const bool creates = arguments->command == "create";
  const std::string& project_file = arguments->positional[0];
  bool ok = false;
  const host::HostConfig config = ConfigFor(*arguments, creates ? "" : project_file, error, ok);
  if (!ok) return Fail(error);

  EffectSession session(config);
  const std::string library =
      arguments->options.count("--library") ? arguments->options.at("--library") : default_library;
  if (!session.Start(library, error)) return Fail(error);
  int status = 0;
  {
    host::Project project(session.Host());
    if (!creates && !project.Open(project_file, error)) return Fail(error);
    if (creates) {
      status = Create(project, *arguments);
    } else if (arguments->command == "render") {
      status = Render(session, project, *arguments);
    } else if (arguments->command == "set") {
      status = Set(session, project, *arguments);
    } else if (arguments->command == "resave") {
      status = project.Save(arguments->positional[1], error) ? 0 : Fail(error);
    } else {
      status = Info(session, project);
    }
    session.Report(project.Misuses());
    project.Misuses().clear();
  }
  return status == 0 && !session.Clean() ? 1 : status;
}
