#pragma once

// Draws an effect's custom control in the effect panel as the host does:
// PF_Cmd_EVENT with a draw event for the control area of a parameter,
// the Drawbot suites drawing with cairo onto a picture of the control's
// size, written as a PNG.
//
//   host::PanelDrawing panel = host::DrawEffectPanel(host, instance, 5, 300, 130);
//   if (panel.drawn) panel.WritePng("panel.png", error);

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "host/Host.h"

namespace host {

struct PanelDrawing {
  CommandOutcome outcome;  // the event command's result and misuses
  bool handled = false;    // the effect set PF_EO_HANDLED_EVENT
  int width = 0, height = 0;
  // The picture as red, green, blue bytes, rows from the top.
  std::vector<std::uint8_t> rgb;

  bool WritePng(const std::filesystem::path& path, std::string& error) const;
  // Red, green and blue at (x, y).
  const std::uint8_t* At(int x, int y) const { return &rgb[(static_cast<std::size_t>(y) * width + x) * 3]; }
};

// Sends the draw event for parameter `index`'s control area (at the
// picture's top-left corner) to `instance` and returns what was drawn.
// Drawbot objects the effect did not release are reported as misuses.
// Call before drawing text with cairo anywhere in the process: fontconfig's
// caches are then given back at exit (when no Drawbot object is alive), so a
// leak checker sees none.
void ReleaseFontsAtExit();

PanelDrawing DrawEffectPanel(Host& host, EffectInstance& instance, PF_ParamIndex index, int width,
                             int height);

}  // namespace host
