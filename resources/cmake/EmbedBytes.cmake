# Writes the bytes of INPUT as a C++ array named SYMBOL (with SYMBOL + "Size")
# into OUTPUT. Run in script mode: cmake -DINPUT=.. -DOUTPUT=.. -DSYMBOL=.. -P
if(NOT EXISTS "${INPUT}")
  message(FATAL_ERROR "Cannot embed ${INPUT}: the file is missing. Run scripts/setup.sh.")
endif()
file(READ "${INPUT}" hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR byte_count "${hex_length} / 2")
# 32 bytes per line.
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n  " bytes "${bytes}")
file(WRITE "${OUTPUT}"
  "// Generated from ${INPUT}; do not edit.\n"
  "#include <cstddef>\n\n"
  "namespace resources {\n"
  "extern const unsigned char ${SYMBOL}[];\n"
  "extern const std::size_t ${SYMBOL}Size;\n"
  "alignas(16) const unsigned char ${SYMBOL}[] = {\n  ${bytes}\n};\n"
  "const std::size_t ${SYMBOL}Size = ${byte_count};\n"
  "}  // namespace resources\n")
