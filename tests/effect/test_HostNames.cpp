/*
 * Checks the text the host-name helpers give for error codes and command values. ErrorName
 * resolves a code across several tables and falls back to UNKNOWN_ERROR. PfErrName, AErrName and
 * SpErrName each name only the codes of their own table and otherwise print that table's unknown
 * marker with the value. Four-character codes appear in single quotes, numeric ones in
 * parentheses.
 */
#include "HostNames.h"

#include <gtest/gtest.h>

#include "SPBasic.h"

namespace {

using namespace std::string_literals;

// Where two tables share a value, the expected text fixes which name wins. Code 4 reads as the
// effect error, not the allocation one, and 7 and -1 fall through every table.
TEST(ErrorName, ReferenceTable) {
  const std::pair<std::int32_t, std::string> cases[] = {
      {0, "PF_Err_NONE (0)"},
      {4, "PF_Err_OUT_OF_MEMORY (4)"},  // the effect table wins over A_Err_ALLOC
      {13, "A_Err_MISSING_SUITE (13)"},
      {516, "PF_Err_BAD_CALLBACK_PARAM (516)"},
      {0x73746F70, "kASUserCanceledError ('stop')"},
      {7, "UNKNOWN_ERROR (7)"},
      {-1, "UNKNOWN_ERROR (-1)"},
      {1, "A_Err_GENERIC (1)"},
      {517, "PF_Interrupt_CANCEL (517)"},
      {518, "PF_Err_CANNOT_PARSE_KEYFRAME_TEXT (518)"},
      {24, "A_Err_EFFECT_APPLY_FATAL (24)"},
      {kSPUnimplementedError, "kASUnimplementedError ('!IMP')"},  // first name given wins
      {kSPSuiteNotFoundError, "kSPSuiteNotFoundError ('S!Fd')"},
      {kSPBadSuiteInternalVersionError, "kSPBadSuiteInternalVersionError ('SIVs')"},
      {kSPOutOfMemoryError, "kSPOutOfMemoryError ('\xFF\xFF\xFFl')"},
  };
  // Streaming the code into the failure message shows which row of the table broke.
  for (const auto& [code, text] : cases) EXPECT_EQ(ErrorName(code), text) << code;
}

TEST(ErrorName, PerTableLookupsNameOnlyTheirOwnCodes) {
  EXPECT_EQ(PfErrName(1), "PF_Err?UNKNOWN (1)");
  EXPECT_EQ(PfErrName(512), "PF_Err_INTERNAL_STRUCT_DAMAGED (512)");
  EXPECT_EQ(AErrName(4), "A_Err_ALLOC (4)");
  EXPECT_EQ(AErrName(512), "A_Err?UNKNOWN (512)");
  // The s suffix makes a std::string, so the embedded zero bytes stay part of the expected text; a
  // plain literal would end at the first zero.
  EXPECT_EQ(SpErrName(0), "kASNoError ('\0\0\0\0')"s);
  // Unknown four-character codes are written raw, zero bytes included.
  EXPECT_EQ(SpErrName(0x41420043), "SPErr?UNKNOWN ('AB\0C')"s);
}

// The named range runs from 0 through 34 inclusive. The value just past it and a negative value
// both get the unknown form with the number.
TEST(CommandName, CoversTheWholeTableAndNamesOtherValues) {
  const std::pair<PF_Cmd, const char*> cases[] = {
      {0, "PF_Cmd_ABOUT"},
      {2, "PF_Cmd_UNUSED_0"},
      {13, "PF_Cmd_USER_CHANGED_PARAM"},
      {22, "PF_Cmd_ARBITRARY_CALLBACK"},
      {28, "PF_Cmd_GET_FLATTENED_SEQUENCE_DATA"},
      {34, "PF_Cmd_NUM_CMDS"},
      {35, "PF_Cmd?UNKNOWN (35)"},
      {-3, "PF_Cmd?UNKNOWN (-3)"},
  };
  for (const auto& [cmd, name] : cases) EXPECT_EQ(CommandName(cmd), name) << cmd;
}

}  // namespace
