// DOS's error codes by name: what INT 21h returns in AX with CF set (and 59h as the extended
// error), and the codes of a critical error that DOS hands INT 24h in DI.
#pragma once

#include <cstdint>

namespace pc {

namespace doserr {
inline constexpr std::uint8_t kInvalidFunction = 0x01;
inline constexpr std::uint8_t kFileNotFound = 0x02;
inline constexpr std::uint8_t kPathNotFound = 0x03;
inline constexpr std::uint8_t kTooManyOpenFiles = 0x04;
inline constexpr std::uint8_t kAccessDenied = 0x05;
inline constexpr std::uint8_t kInvalidHandle = 0x06;
inline constexpr std::uint8_t kArenaTrashed = 0x07;
inline constexpr std::uint8_t kNotEnoughMemory = 0x08;
inline constexpr std::uint8_t kInvalidBlock = 0x09;
inline constexpr std::uint8_t kBadEnvironment = 0x0A;
inline constexpr std::uint8_t kBadFormat = 0x0B;
inline constexpr std::uint8_t kInvalidAccess = 0x0C;
inline constexpr std::uint8_t kInvalidData = 0x0D;
inline constexpr std::uint8_t kInvalidDrive = 0x0F;
inline constexpr std::uint8_t kCurrentDirectory = 0x10;
inline constexpr std::uint8_t kNotSameDevice = 0x11;
inline constexpr std::uint8_t kNoMoreFiles = 0x12;
inline constexpr std::uint8_t kSeekError = 0x19;
inline constexpr std::uint8_t kFileExists = 0x50;
inline constexpr std::uint8_t kFailOnInt24 = 0x53;
}  // namespace doserr

// What 59h adds to an error code: its class, the action it suggests and its locus, as DOS 5
// gives them.
struct ErrorClass {
    std::uint8_t error_class, action, locus;
};
ErrorClass error_class(std::uint16_t code);

// Critical-error codes (INT 24h's DI), as a device driver reports them.
namespace criterr {
inline constexpr std::uint8_t kWriteProtect = 0x00;
inline constexpr std::uint8_t kNotReady = 0x02;
inline constexpr std::uint8_t kPaperOut = 0x09;
inline constexpr std::uint8_t kWriteFault = 0x0A;
inline constexpr std::uint8_t kGeneralFailure = 0x0C;
}  // namespace criterr

}  // namespace pc
