/*
 * Registers the create, render, set, resave and info subcommands on a CLI11 app, all filling one
 * shared ProjectArguments. Each subcommand's callback stores its name in arguments.command, which
 * is how the caller learns which one ran. Optional fields are filled through function options, so
 * an option that is not given leaves its std::optional empty. Numbers pass range validators. The
 * callbacks hold references to `arguments`, so it must outlive parsing.
 */
#include "ProjectCommandLine.h"

#include <limits>

#include "host/HostIdentity.h"

namespace cli {

namespace {

// The command, its project, --library and --keep-server, which every
// project command takes (each runs the effect, whose render may start the
// companion server).
CLI::App* AddCommand(CLI::App& app, const std::string& name, const std::string& description,
                     ProjectArguments& arguments) {
  CLI::App* command = app.add_subcommand(name, description);
  command->add_option("PROJECT", arguments.project, "the project file (.tntproj)")->type_name("FILE")->required();
  command->add_option("--library", arguments.library, "the effect library to load")->type_name("PATH");
  command->add_flag("--keep-server", arguments.keep_server, kKeepServerHelp);
  // `name` is captured by value because the caller's string is a temporary. `arguments` is
  // captured by reference because it is filled in place.
  command->callback([&arguments, name] { arguments.command = name; });
  return command;
}

CLI::Validator PictureFileName(const PictureNameCheck& is_picture_name) {
  return CLI::Validator(
      [is_picture_name](std::string& text) -> std::string {
        return is_picture_name(text)
                   ? std::string()
                   : "\"" + text + "\" needs the extension of a picture format (.png, .tif, .exr, .dpx, .jpg, ...)";
      },
      "");
}

void AddIntensity(CLI::App& command, ProjectArguments& arguments, const std::string& what) {
  // A function option sets intensity only when --intensity is given, leaving it empty otherwise.
  // DecimalIn refuses values outside 0 to 200.
  command
      .add_option_function<double>(
          "--intensity", [&arguments](double value) { arguments.intensity = value; }, what)
      ->type_name("PERCENT")
      ->check(DecimalIn(0, 200, "a percentage from 0 to 200"));
}

}  // namespace

void AddProjectCommands(CLI::App& app, const std::string& default_library, ProjectArguments& arguments,
                        const PictureNameCheck& is_picture_name) {
  // The default is stored before parsing, so --library replaces it only when given.
  arguments.library = default_library;
  // Builds a setter for any optional string member through a pointer-to-member, so that one helper
  // serves --host, --out, --lut and --error-text.
  const auto text = [&arguments](std::optional<std::string> ProjectArguments::*field) {
    return [&arguments, field](const std::string& value) { arguments.*field = value; };
  };

  CLI::App* create = AddCommand(app, "create",
                                "Makes a project with the picture as layer 1 (and the style picture as layer 2, "
                                "chosen as the style layer), the effect applied to layer 1, and saves it.",
                                arguments);
  create->add_option("--image", arguments.image, "the picture of layer 1 (JPEG, PNG, TIFF, EXR, DPX, ...)")
      ->type_name("FILE")
      ->required();
  create->add_option("--style-image", arguments.style_image, "the picture of the style layer")->type_name("FILE");
  create->add_option_function<std::string>("--host", text(&ProjectArguments::host), "the host the project is made in")
      ->type_name("ae|premiere")
      ->check(HostApplication());

  CLI::App* render = AddCommand(app, "render",
                                "Renders one frame of the project's first effect into a picture in the format its "
                                "extension names, with samples of --bits where the format holds them.",
                                arguments);
  render->add_option_function<std::string>("--out", text(&ProjectArguments::out), "the picture to write")
      ->type_name("FILE")
      ->required()
      ->check(PictureFileName(is_picture_name));
  render->add_option("--bits", arguments.bits, "bits per channel of the frame (default 8)")
      ->type_name("8|16|32")
      ->check(BitsPerChannel());
  AddIntensity(*render, arguments, "the Intensity of this frame only (0 to 200)");
  // The largest A_long tick count divided by the default time scale, so that a time in range still
  // fits an A_long once it is turned back into ticks.
  const double latest = std::numeric_limits<A_long>::max() / static_cast<double>(host::kDefaultTimeScale);
  render
      ->add_option_function<double>(
          "--time", [&arguments](double seconds) { arguments.time = seconds; }, "the frame's time")
      ->type_name("SECONDS")
      ->check(DecimalIn(0, latest, "a number of seconds from 0 to " + std::to_string(static_cast<long>(latest))));
  render->add_flag("--classic", arguments.classic, "render with PF_Cmd_RENDER instead of Smart Render");

  CLI::App* set = AddCommand(app, "set", "Changes the effect's values and saves the project.", arguments);
  AddIntensity(*set, arguments, "the Intensity (0 to 200)");
  // Parsed as long long and then narrowed. The validator caps the value at the A_long maximum, so
  // the cast cannot overflow.
  set->add_option_function<long long>(
         "--style-layer", [&arguments](long long layer) { arguments.style_layer = static_cast<A_long>(layer); },
         "the style layer's id (0 for none)")
      ->type_name("ID")
      ->check(WholeNumberIn(0, std::numeric_limits<A_long>::max(), "a layer id (0 for none)"));
  // No check is attached here; the file is opened and read as a .cube only when set runs.
  set->add_option_function<std::string>(
         "--lut", text(&ProjectArguments::lut),
         "a 32-point .cube table stored in the effect's stored state record and marked valid")
      ->type_name("FILE.cube");
  set->add_flag("--clear-lut", arguments.clear_lut, "marks the stored table invalid");
  set->add_option_function<std::string>("--error-text", text(&ProjectArguments::error_text),
                                        "a companion error text stored in the record")
      ->type_name("TEXT");

  CLI::App* resave = AddCommand(app, "resave", "Opens the project and saves it under another name.", arguments);
  resave->add_option("NEW_PROJECT", arguments.new_project, "the file to save it as")->type_name("FILE")->required();

  // info takes only the options every project command shares.
  AddCommand(app, "info",
             "Prints the layers, the controls with their visibility and enabled state, and the stored "
             "state's flags.",
             arguments);
}

}  // namespace cli
