/*
 * Registers the match subcommand with CLI11 and binds its options to the fields of MatchOptions.
 * --reference, --style and --out are required. --match-frame and --host are turned into fields by
 * callbacks. --intensity and --bits are held to their ranges by check validators. Validators run
 * before callbacks, so the unchecked dereference in the --match-frame callback only ever sees text
 * ParseFramePick accepted. The library default is stored before --library is added, so it holds
 * unless the option is given.
 */
#include "MatchCommandLine.h"

namespace cli {

void AddMatchCommand(CLI::App& app, const std::string& default_library, MatchOptions& options) {
  options.library = default_library;
  CLI::App* match = app.add_subcommand(
      "match",
      "Matches the reference's colour look to the style with the companion server (started by the effect "
      "when it is not running) on one frame, grades every frame with that one LUT and writes the graded "
      "frames (numbered pictures in FOLDER, or a clip when --out names one: .mp4, .mov, .mkv, ... with the "
      "source's size, frame rate and audio), the .cube, panel.png and compare.png (reference, style and "
      "graded side by side, the panel, graded frames over time). Progress goes to standard error when it "
      "is a terminal. With several references (or an @LIST) every shot is graded to the style in one run "
      "(see --out), with a summary table and shots.png at the end.");
  match
      ->add_option("--reference", options.references,
                   "a picture (JPEG, PNG, TIFF, EXR, DPX, ...), a folder of them or a video clip; several (or @LIST, "
                   "a file naming them one a line, relative to its folder) grade a set of shots to the style")
      ->type_name("PICTURE|FOLDER|CLIP|@LIST")
      ->required();
  match->add_option("--style", options.style, "the style picture")->type_name("PICTURE")->required();
  match->add_option("--out", options.out,
                    "a folder for graded pictures, or a clip to write; for a set of shots a folder that receives "
                    "each shot's graded clip or frames and .cube, named after it, and shots.png")
      ->type_name("FOLDER|CLIP")
      ->required();
  // "24" sets frame 24 and "1.5s" sets 1.5 seconds; without the option, match_frame keeps whatever
  // MatchOptions starts with.
  match
      ->add_option_function<std::string>(
          "--match-frame", [&options](const std::string& text) { options.match_frame = *ParseFramePick(text); },
          "the frame to match on: a frame number from 0, or a time such as 1.5s (default: the first)")
      ->type_name("N|SECONDSs")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            return ParseFramePick(text) ? std::string()
                                        : "\"" + text + "\" is not a frame number from 0 (24) or a time in seconds (1.5s)";
          },
          ""));
  match->add_option("--intensity", options.intensity, "the Intensity of the graded frames (default 100)")
      ->type_name("PERCENT")
      ->check(DecimalIn(0, 200, "a percentage from 0 to 200"));
  match->add_option("--bits", options.bits, "bits per channel of the render (default 8)")
      ->type_name("8|16|32")
      ->check(BitsPerChannel());
  // premiere is true only for "premiere"; any other accepted value leaves After Effects.
  match
      ->add_option_function<std::string>(
          "--host", [&options](const std::string& which) { options.premiere = which == "premiere"; },
          "the host the effect is told it runs in")
      ->type_name("ae|premiere")
      ->check(HostApplication());
  match->add_option("--library", options.library, "the effect library to load")->type_name("PATH");
  // Flags are set to true when present and keep their defaults otherwise.
  match->add_flag("--one-lut", options.one_lut,
                  "a set of shots graded through one LUT: the first shot's match, saved as shots.cube");
  match->add_flag("--quiet", options.quiet, "no progress on standard error");
  match->add_flag("--keep-server", options.keep_server, kKeepServerHelp);
  // The exit status, then the rule for numbers every command shows.
  match->footer(
      "Exit status: 0 when everything was graded; 2 when the command could not run (a bad argument, an output "
      "that would overwrite an input, an unreadable style, a match that failed for the one reference); 3 when "
      "some shots of a set failed (the summary says why; the other shots' results are written).\n\n" +
      match->get_footer());
}

}  // namespace cli
