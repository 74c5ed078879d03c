#pragma once

// The command lines of tintora-host's project commands (ProjectCommands.h
// runs them): create, render, set, resave, info.

#include <functional>
#include <optional>
#include <string>

#include "AE_Effect.h"
#include "CommandLine.h"

namespace cli {

// What a project command was given; options not given stay empty.
struct ProjectArguments {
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
  bool keep_server = false;  // the companion server the effect started runs on after the command
};

// Whether a file name has the extension of a picture format the host
// writes (render --out).
using PictureNameCheck = std::function<bool(const std::string&)>;

// Adds the project commands to the command line; the one given fills
// `arguments`.
void AddProjectCommands(CLI::App& app, const std::string& default_library, ProjectArguments& arguments,
                        const PictureNameCheck& is_picture_name);

}  // namespace cli
