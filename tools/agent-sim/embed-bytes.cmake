# Writes the bytes of INPUT as a C++ array named SYMBOL into OUTPUT.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_length)
math(EXPR size "${hex_length} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "((0x..,){32})" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT}
"// Generated at build time; do not edit.\n#include <cstddef>\n#include <cstdint>\n#include <span>\n"
"namespace quorvan::agent_sim {\n"
"namespace { const std::uint8_t data[] = {\n${bytes}0};\n}\n"
"extern const std::span<const std::uint8_t> ${SYMBOL};\n"
"const std::span<const std::uint8_t> ${SYMBOL}(data, ${size});\n}\n")
