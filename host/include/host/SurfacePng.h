#pragma once

// A cairo picture written as a PNG file through platform::OutputFile:
// complete under its name or not there at all, every write checked.

#include <filesystem>
#include <string>

typedef struct _cairo_surface cairo_surface_t;

namespace host {

// False with the reason ("no space left on the disk writing <file>", ...)
// when the file could not be written; an earlier file at `path` then stays.
bool WriteSurfacePng(cairo_surface_t* surface, const std::filesystem::path& path, std::string& error);

}  // namespace host
