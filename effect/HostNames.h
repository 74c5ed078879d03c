#pragma once

// Texts of the host's command numbers and result codes, for the log. The
// tables are built during static initialisation and never change, so any
// thread may use these lookups without a lock.

#include <cstdint>
#include <string>

#include "AE_Effect.h"

// "PF_Cmd_ABOUT" ... "PF_Cmd_NUM_CMDS" for 0 ... 34; "PF_Cmd?UNKNOWN (<n>)"
// for any other value.
std::string CommandName(PF_Cmd cmd);

// Name of any host result code: the effect table first, then the host-API
// table, then the suite-layer table, else "UNKNOWN_ERROR (<n>)".
std::string ErrorName(std::int32_t code);

// The per-table lookups ErrorName is built on.
std::string PfErrName(std::int32_t code);  // "<name> (<decimal>)" / "PF_Err?UNKNOWN (<decimal>)"
std::string AErrName(std::int32_t code);   // "<name> (<decimal>)" / "A_Err?UNKNOWN (<decimal>)"
std::string SpErrName(std::int32_t code);  // "<name> ('<four chars>')" / "SPErr?UNKNOWN ('...')"
