# Writes a C++ source holding the bytes of INPUT as `std::span<const std::uint8_t> NAME()`
# in namespace NAMESPACE.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" len)
math(EXPR count "${len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}; do not edit.
#include <cstdint>
#include <span>
namespace ${NAMESPACE} {
namespace { constexpr std::uint8_t kBytes[${count}] = {
${bytes}}; }
std::span<const std::uint8_t> ${NAME}() { return kBytes; }
}
")
