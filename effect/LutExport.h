#pragma once

// "Save LUT": writes the stored table as a 3D Cube LUT file (".cube") at a
// place the user picks in the system's save dialog.

#include <string>

#include "AE_Effect.h"
#include "StoredStateRecord.h"
#include "render/LutKernel.h"

// Asks for a file name (offering the effect layer's name, or "LUT" in
// Premiere Pro, followed by ".cube") and writes the stored table there. A
// cancelled dialog writes nothing and returns 0; a failing host call is
// logged, still lets the dialog open, writes nothing and is returned. A file
// that cannot be written is returned too, with the reason shown to the user
// (out_data return_msg, PF_OutFlag_DISPLAY_ERROR_MESSAGE).
PF_Err HandleExportLUTButton(PF_InData* in_data, PF_OutData* out_data, StoredStateRecord* state);

// Writes `lut` as a Cube file: title, size 32, domain 0 .. 1, then one grid
// point per line (red fastest, then green, then blue), each value with six
// decimals and a space after it. The file is written whole or not at all
// (platform/OutputFile.h). Returns 0, or PF_Err_INTERNAL_STRUCT_DAMAGED when
// the file cannot be opened or not be written completely, with the reason
// in the user's words in `failure` ("no space left on the disk writing ...").
PF_Err WriteCubeFile(const render::LutStrip* lut, const std::string& path, std::string* failure = nullptr);
