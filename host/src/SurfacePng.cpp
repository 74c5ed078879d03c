/*
 * Writes a cairo surface as a PNG through an OutputFile. The file is committed only after both the
 * file and cairo report success.
 */
#include "host/SurfacePng.h"

#include <cairo.h>

#include "platform/OutputFile.h"

namespace host {

namespace {

cairo_status_t WriteToOutput(void* closure, const unsigned char* data, unsigned int length) {
  return static_cast<platform::OutputFile*>(closure)->Write(data, length) ? CAIRO_STATUS_SUCCESS
                                                                          : CAIRO_STATUS_WRITE_ERROR;
}

}  // namespace

bool WriteSurfacePng(cairo_surface_t* surface, const std::filesystem::path& path, std::string& error) {
  platform::OutputFile file;
  if (!file.Open(path, error)) return false;
  const cairo_status_t status = cairo_surface_write_to_png_stream(surface, WriteToOutput, &file);
  // The file's own error is checked first so that a failed write is reported with the system's
  // reason.
  if (file.ErrorNumber() != 0) {
    error = platform::WriteFailureText(file.ErrorNumber(), path);
    return false;
  }
  if (status != CAIRO_STATUS_SUCCESS) {
    error = "cannot write " + path.string() + ": " + cairo_status_to_string(status);
    return false;
  }
  return file.Commit(error);
}

}  // namespace host
