/*
 * Logs any non-zero host result by name and passes it through unchanged.
 */
#include "HostCallChain.h"

#include "HostNames.h"
#include "Log.h"

PF_Err LogHostError(PF_Err err) {
  if (err != PF_Err_NONE) LogStatement(LogLevel::err) << "Error: " << ErrorName(err);
  return err;
}
