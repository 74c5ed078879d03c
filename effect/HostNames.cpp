/*
 * Turns effect command codes, and effect, AEGP and suite-layer result codes, into readable names
 * for the log. Commands are looked up by position in a fixed array. Results go through three
 * code-to-name maps built once, when the library loads. ErrorName tries the maps in a fixed order,
 * so a code held by several maps takes the effect map's name. Anything unmatched still shows its
 * number.
 */
#include "HostNames.h"

#include <array>
#include <initializer_list>
#include <map>
#include <utility>

#include "SPBasic.h"

namespace {

using NameTable = std::map<std::int32_t, std::string>;

// Each entry's index is the command's numeric value, so the order must follow the PF_Cmd
// enumeration; one inserted or missing entry shifts every name after it.
const std::array<const char*, 35> kCommandNames = {
    "PF_Cmd_ABOUT",
    "PF_Cmd_GLOBAL_SETUP",
    "PF_Cmd_UNUSED_0",
    "PF_Cmd_GLOBAL_SETDOWN",
    "PF_Cmd_PARAMS_SETUP",
    "PF_Cmd_SEQUENCE_SETUP",
    "PF_Cmd_SEQUENCE_RESETUP",
    "PF_Cmd_SEQUENCE_FLATTEN",
    "PF_Cmd_SEQUENCE_SETDOWN",
    "PF_Cmd_DO_DIALOG",
    "PF_Cmd_FRAME_SETUP",
    "PF_Cmd_RENDER",
    "PF_Cmd_FRAME_SETDOWN",
    "PF_Cmd_USER_CHANGED_PARAM",
    "PF_Cmd_UPDATE_PARAMS_UI",
    "PF_Cmd_EVENT",
    "PF_Cmd_GET_EXTERNAL_DEPENDENCIES",
    "PF_Cmd_COMPLETELY_GENERAL",
    "PF_Cmd_QUERY_DYNAMIC_FLAGS",
    "PF_Cmd_AUDIO_RENDER",
    "PF_Cmd_AUDIO_SETUP",
    "PF_Cmd_AUDIO_SETDOWN",
    "PF_Cmd_ARBITRARY_CALLBACK",
    "PF_Cmd_SMART_PRE_RENDER",
    "PF_Cmd_SMART_RENDER",
    "PF_Cmd_RESERVED1",
    "PF_Cmd_RESERVED2",
    "PF_Cmd_RESERVED3",
    "PF_Cmd_GET_FLATTENED_SEQUENCE_DATA",
    "PF_Cmd_TRANSLATE_PARAMS_TO_PREFS",
    "PF_Cmd_RESERVED4",
    "PF_Cmd_SMART_RENDER_GPU",
    "PF_Cmd_GPU_DEVICE_SETUP",
    "PF_Cmd_GPU_DEVICE_SETDOWN",
    "PF_Cmd_NUM_CMDS",
};

// Builds a table from pairs in order; a code given twice keeps its first
// name.
NameTable MakeTable(std::initializer_list<std::pair<std::int32_t, const char*>> pairs) {
  NameTable table;
  // std::map::emplace leaves an existing key untouched, and that is what keeps the earlier name.
  for (const auto& [code, name] : pairs) table.emplace(code, name);
  return table;
}

// Effect-level results from PF_ entry points; ErrorName checks this map first.
const NameTable kEffectResults = MakeTable({
    {PF_Err_NONE, "PF_Err_NONE"},
    {PF_Err_OUT_OF_MEMORY, "PF_Err_OUT_OF_MEMORY"},
    {PF_Err_INTERNAL_STRUCT_DAMAGED, "PF_Err_INTERNAL_STRUCT_DAMAGED"},
    {PF_Err_INVALID_INDEX, "PF_Err_INVALID_INDEX"},
    {PF_Err_UNRECOGNIZED_PARAM_TYPE, "PF_Err_UNRECOGNIZED_PARAM_TYPE"},
    {PF_Err_INVALID_CALLBACK, "PF_Err_INVALID_CALLBACK"},
    {PF_Err_BAD_CALLBACK_PARAM, "PF_Err_BAD_CALLBACK_PARAM"},
    {PF_Interrupt_CANCEL, "PF_Interrupt_CANCEL"},
    {PF_Err_CANNOT_PARSE_KEYFRAME_TEXT, "PF_Err_CANNOT_PARSE_KEYFRAME_TEXT"},
});

// AEGP suite results; ErrorName checks this map second.
const NameTable kHostApiResults = MakeTable({
    {A_Err_NONE, "A_Err_NONE"},
    {A_Err_GENERIC, "A_Err_GENERIC"},
    {A_Err_STRUCT, "A_Err_STRUCT"},
    {A_Err_PARAMETER, "A_Err_PARAMETER"},
    {A_Err_ALLOC, "A_Err_ALLOC"},
    {A_Err_WRONG_THREAD, "A_Err_WRONG_THREAD"},
    {A_Err_CONST_PROJECT_MODIFICATION, "A_Err_CONST_PROJECT_MODIFICATION"},
    {A_Err_MISSING_SUITE, "A_Err_MISSING_SUITE"},
    {A_Err_NOT_IN_CACHE_OR_COMPUTE_PENDING, "A_Err_NOT_IN_CACHE_OR_COMPUTE_PENDING"},
    {A_Err_PROJECT_LOAD_FATAL, "A_Err_PROJECT_LOAD_FATAL"},
    {A_Err_EFFECT_APPLY_FATAL, "A_Err_EFFECT_APPLY_FATAL"},
});

// Suite-layer results, checked last by ErrorName; SpErrName prints their codes as four characters
// rather than as a decimal.
const NameTable kSuiteLayerResults = MakeTable({
    {kASNoError, "kASNoError"},
    {kASUnimplementedError, "kASUnimplementedError"},
    {kASUserCanceledError, "kASUserCanceledError"},
    {kSPNoError, "kSPNoError"},
    {kSPUnimplementedError, "kSPUnimplementedError"},
    {kSPUserCanceledError, "kSPUserCanceledError"},
    {kSPOperationInterrupted, "kSPOperationInterrupted"},
    {kSPLogicError, "kSPLogicError"},
    {kSPCantAcquirePluginError, "kSPCantAcquirePluginError"},
    {kSPCantReleasePluginError, "kSPCantReleasePluginError"},
    {kSPPluginAlreadyReleasedError, "kSPPluginAlreadyReleasedError"},
    {kSPAdapterAlreadyExistsError, "kSPAdapterAlreadyExistsError"},
    {kSPBadAdapterListIteratorError, "kSPBadAdapterListIteratorError"},
    {kSPBadParameterError, "kSPBadParameterError"},
    {kSPCantChangeBlockDebugNowError, "kSPCantChangeBlockDebugNowError"},
    {kSPBlockDebugNotEnabledError, "kSPBlockDebugNotEnabledError"},
    {kSPOutOfMemoryError, "kSPOutOfMemoryError"},
    {kSPBlockSizeOutOfRangeError, "kSPBlockSizeOutOfRangeError"},
    {kSPPluginCachesFlushResponse, "kSPPluginCachesFlushResponse"},
    {kSPTroubleAddingFilesError, "kSPTroubleAddingFilesError"},
    {kSPBadFileListIteratorError, "kSPBadFileListIteratorError"},
    {kSPTroubleInitializingError, "kSPTroubleInitializingError"},
    {kHostCanceledStartupPluginsError, "kHostCanceledStartupPluginsError"},
    {kSPNotASweetPeaPluginError, "kSPNotASweetPeaPluginError"},
    {kSPAlreadyInSPCallerError, "kSPAlreadyInSPCallerError"},
    {kSPUnknownAdapterError, "kSPUnknownAdapterError"},
    {kSPBadPluginListIteratorError, "kSPBadPluginListIteratorError"},
    {kSPBadPluginHost, "kSPBadPluginHost"},
    {kSPCantAddHostPluginError, "kSPCantAddHostPluginError"},
    {kSPPluginNotFound, "kSPPluginNotFound"},
    {kSPCorruptPiPLError, "kSPCorruptPiPLError"},
    {kSPBadPropertyListIteratorError, "kSPBadPropertyListIteratorError"},
    {kSPSuiteNotFoundError, "kSPSuiteNotFoundError"},
    {kSPSuiteAlreadyExistsError, "kSPSuiteAlreadyExistsError"},
    {kSPSuiteAlreadyReleasedError, "kSPSuiteAlreadyReleasedError"},
    {kSPBadSuiteListIteratorError, "kSPBadSuiteListIteratorError"},
    {kSPBadSuiteInternalVersionError, "kSPBadSuiteInternalVersionError"},
});

std::string Decimal(std::int32_t code) { return std::to_string(code); }

// "'" + the four bytes, most significant first, written raw + "'".
std::string FourChars(std::int32_t code) {
  // The cast to unsigned makes the right shifts logical, so a negative code still yields four
  // bytes; for example 0x41424344 gives 'ABCD'. Bytes are not filtered, so a zero or control byte
  // goes into the text as it is.
  const auto bits = static_cast<std::uint32_t>(code);
  std::string text = "'";
  for (int shift = 24; shift >= 0; shift -= 8) text += static_cast<char>((bits >> shift) & 0xFFu);
  text += "'";
  return text;
}

// The result is "name (code)" with the table's name, or with the caller's fallback when the code
// is absent, so an unknown code still shows its value.
std::string Named(const NameTable& table, std::int32_t code, const char* unknown,
                  const std::string& code_text) {
  const auto found = table.find(code);
  const std::string name = found != table.end() ? found->second : unknown;
  return name + " (" + code_text + ")";
}

}  // namespace

std::string CommandName(PF_Cmd cmd) {
  // Negative codes are rejected before the cast, since converting them to size_t would wrap to a
  // huge index. For example, 11 gives PF_Cmd_RENDER, 34 gives PF_Cmd_NUM_CMDS, and 35 or -1 give
  // PF_Cmd?UNKNOWN with the number.
  if (cmd >= 0 && static_cast<std::size_t>(cmd) < kCommandNames.size()) return kCommandNames[cmd];
  return "PF_Cmd?UNKNOWN (" + Decimal(cmd) + ")";
}

std::string PfErrName(std::int32_t code) {
  return Named(kEffectResults, code, "PF_Err?UNKNOWN", Decimal(code));
}

std::string AErrName(std::int32_t code) {
  return Named(kHostApiResults, code, "A_Err?UNKNOWN", Decimal(code));
}

// Unlike the other two namers, this one shows a code missing from its table as four characters,
// not as a decimal.
std::string SpErrName(std::int32_t code) {
  return Named(kSuiteLayerResults, code, "SPErr?UNKNOWN", FourChars(code));
}

// Each map is searched twice, once by count and once inside the named lookup. A code found in none
// of them gets UNKNOWN_ERROR with its decimal value, not any of the per-table fallbacks.
std::string ErrorName(std::int32_t code) {
  if (kEffectResults.count(code) != 0) return PfErrName(code);
  if (kHostApiResults.count(code) != 0) return AErrName(code);
  if (kSuiteLayerResults.count(code) != 0) return SpErrName(code);
  return "UNKNOWN_ERROR (" + Decimal(code) + ")";
}
