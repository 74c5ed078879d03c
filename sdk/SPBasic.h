// Stand-in for the host's suite layer: the basic suite through which every
// other suite is acquired by name and version, and the suite layer's result
// codes (four-character codes, the first character in the most significant
// byte).
#pragma once

#include <cstddef>
#include <cstdint>

// SPErr and ASErr are the same 32-bit signed type, so codes of either family compare and assign
// without casts; zero is the no-error value in both.
typedef int32_t SPErr;
typedef int32_t ASErr;
typedef uint8_t SPBoolean;

// Builds a suite-layer code from its four characters, most significant first.
constexpr SPErr SPFourCharCode(char a, char b, char c, char d) {
  // Each char goes through uint8_t first, so a char above 0x7F is not sign-extended into the
  // higher bytes. The shifts run in uint32_t, so a high first byte cannot overflow a signed int.
  // For example, ('A','B','C','D') gives 0x41424344. Being constexpr, the constants below are
  // fixed at compile time.
  return static_cast<SPErr>((static_cast<uint32_t>(static_cast<uint8_t>(a)) << 24) |
                            (static_cast<uint32_t>(static_cast<uint8_t>(b)) << 16) |
                            (static_cast<uint32_t>(static_cast<uint8_t>(c)) << 8) |
                            static_cast<uint32_t>(static_cast<uint8_t>(d)));
}

constexpr ASErr kASNoError = 0;
// The AS codes equal their SP namesakes, so a result can be tested against either name.
constexpr ASErr kASUnimplementedError = SPFourCharCode('!', 'I', 'M', 'P');
constexpr ASErr kASUserCanceledError = SPFourCharCode('s', 't', 'o', 'p');

constexpr SPErr kSPNoError = 0;
constexpr SPErr kSPUnimplementedError = SPFourCharCode('!', 'I', 'M', 'P');
constexpr SPErr kSPUserCanceledError = SPFourCharCode('s', 't', 'o', 'p');
constexpr SPErr kSPOperationInterrupted = SPFourCharCode('i', 'n', 't', 'r');
constexpr SPErr kSPLogicError = SPFourCharCode('f', 'b', 'a', 'r');
constexpr SPErr kSPCantAcquirePluginError = SPFourCharCode('!', 'A', 'c', 'q');
constexpr SPErr kSPCantReleasePluginError = SPFourCharCode('!', 'R', 'e', 'l');
constexpr SPErr kSPPluginAlreadyReleasedError = SPFourCharCode('A', 'l', 'R', 'l');
constexpr SPErr kSPAdapterAlreadyExistsError = SPFourCharCode('A', 'd', 'E', 'x');
constexpr SPErr kSPBadAdapterListIteratorError = SPFourCharCode('B', 'd', 'A', 'L');
constexpr SPErr kSPBadParameterError = SPFourCharCode('P', 'a', 'r', 'm');
constexpr SPErr kSPCantChangeBlockDebugNowError = SPFourCharCode('!', 'N', 'o', 'w');
constexpr SPErr kSPBlockDebugNotEnabledError = SPFourCharCode('!', 'N', 'b', 'l');
// The one code here not built from four characters: a plain negative number.
constexpr SPErr kSPOutOfMemoryError = -148;  // 0xFFFFFF6C
constexpr SPErr kSPBlockSizeOutOfRangeError = SPFourCharCode('B', 'k', 'R', 'g');
constexpr SPErr kSPPluginCachesFlushResponse = SPFourCharCode('p', 'F', 'l', 's');
constexpr SPErr kSPTroubleAddingFilesError = SPFourCharCode('T', 'A', 'd', 'd');
constexpr SPErr kSPBadFileListIteratorError = SPFourCharCode('B', 'F', 'I', 't');
constexpr SPErr kSPTroubleInitializingError = SPFourCharCode('T', 'I', 'n', 'i');
constexpr SPErr kHostCanceledStartupPluginsError = SPFourCharCode('H', '!', 'S', 't');
constexpr SPErr kSPNotASweetPeaPluginError = SPFourCharCode('N', 'S', 'P', 'P');
constexpr SPErr kSPAlreadyInSPCallerError = SPFourCharCode('A', 'I', 'S', 'C');
constexpr SPErr kSPUnknownAdapterError = SPFourCharCode('?', 'A', 'd', 'p');
constexpr SPErr kSPBadPluginListIteratorError = SPFourCharCode('P', 'i', 'L', 'I');
constexpr SPErr kSPBadPluginHost = SPFourCharCode('P', 'i', 'H', '0');
constexpr SPErr kSPCantAddHostPluginError = SPFourCharCode('A', 'd', 'H', 'o');
constexpr SPErr kSPPluginNotFound = SPFourCharCode('P', '!', 'F', 'd');
constexpr SPErr kSPCorruptPiPLError = SPFourCharCode('C', 'P', 'P', 'L');
constexpr SPErr kSPBadPropertyListIteratorError = SPFourCharCode('B', 'P', 'r', 'I');
constexpr SPErr kSPSuiteNotFoundError = SPFourCharCode('S', '!', 'F', 'd');
constexpr SPErr kSPSuiteAlreadyExistsError = SPFourCharCode('S', 'E', 'x', 'i');
constexpr SPErr kSPSuiteAlreadyReleasedError = SPFourCharCode('S', 'R', 'e', 'l');
constexpr SPErr kSPBadSuiteListIteratorError = SPFourCharCode('S', 'L', 'I', 't');
constexpr SPErr kSPBadSuiteInternalVersionError = SPFourCharCode('S', 'I', 'V', 's');

// Checks at compile time that -148 and 0xFFFFFF6C are the same 32-bit value, as the comment beside
// the constant says.
static_assert(kSPOutOfMemoryError == static_cast<SPErr>(0xFFFFFF6Cu));

// The name and version together identify the basic suite to the host.
#define kSPBasicSuite "SP Basic Suite"
#define kSPBasicSuiteVersion 8

// The host's basic suite (in_data pica_basicP). A suite is a record of
// function pointers; AcquireSuite hands out a pointer to it, which stays
// valid until the matching ReleaseSuite.
struct SPBasicSuite {
  // The suite pointer comes back through `suite` and the SPErr through the return value. The
  // caller casts the pointer to the suite's record type, e.g. DRAWBOT_DrawbotSuite1 for
  // kDRAWBOT_DrawSuite version 1.
  SPErr (*AcquireSuite)(const char* name, int32_t version, const void** suite);
  // Takes no pointer: the suite to release is named by the same name and version that were passed
  // to AcquireSuite.
  SPErr (*ReleaseSuite)(const char* name, int32_t version);
  SPBoolean (*IsEqual)(const char* token1, const char* token2);
  // The block comes back through the void** argument, and the SPErr through the return value.
  SPErr (*AllocateBlock)(size_t size, void** block);
  SPErr (*FreeBlock)(void* block);
  // The resized block comes back through new_block, which is a separate out-parameter from block.
  SPErr (*ReallocateBlock)(void* block, size_t new_size, void** new_block);
  SPErr (*Undefined)(void);
};
