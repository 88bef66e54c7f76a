// Addresses in the BIOS data area (segment 0040h) that the emulated PC keeps.
#pragma once

#include <cstdint>

namespace pc::bda {

inline constexpr std::uint16_t kSegment = 0x0040;
inline constexpr std::uint32_t kBase = 0x400;

// Offsets within segment 0040h.
inline constexpr std::uint16_t kComPorts = 0x00;  // 4 words
inline constexpr std::uint16_t kLptPorts = 0x08;  // 3 words: I/O base of LPT1-3, 0 = none
inline constexpr std::uint16_t kEquipment = 0x10;  // word
inline constexpr std::uint16_t kMemorySizeKb = 0x13;  // word
inline constexpr std::uint16_t kShiftFlags = 0x17;
inline constexpr std::uint16_t kShiftFlags2 = 0x18;
inline constexpr std::uint16_t kAltNumber = 0x19;
inline constexpr std::uint16_t kKeyHead = 0x1A;  // word: offset of the next key to read
inline constexpr std::uint16_t kKeyTail = 0x1C;  // word: offset where the next key is stored
inline constexpr std::uint16_t kKeyBuffer = 0x1E;  // 16 words
inline constexpr std::uint16_t kVideoMode = 0x49;
inline constexpr std::uint16_t kColumns = 0x4A;  // word
inline constexpr std::uint16_t kPageSize = 0x4C;  // word
inline constexpr std::uint16_t kPageStart = 0x4E;  // word
inline constexpr std::uint16_t kCursorPos = 0x50;  // 8 words: column low, row high
inline constexpr std::uint16_t kCursorShape = 0x60;  // word: end line low, start line high
inline constexpr std::uint16_t kActivePage = 0x62;
inline constexpr std::uint16_t kCrtcPort = 0x63;  // word
inline constexpr std::uint16_t kModeControl = 0x65;
inline constexpr std::uint16_t kPalette = 0x66;
inline constexpr std::uint16_t kTicks = 0x6C;  // dword
inline constexpr std::uint16_t kMidnight = 0x70;
inline constexpr std::uint16_t kBreakFlag = 0x71;  // bit 7: Ctrl-Break was pressed
inline constexpr std::uint16_t kResetFlag = 0x72;  // word
inline constexpr std::uint16_t kLptTimeouts = 0x78;  // 3 bytes
inline constexpr std::uint16_t kKeyBufferStart = 0x80;  // word
inline constexpr std::uint16_t kKeyBufferEnd = 0x82;  // word
inline constexpr std::uint16_t kRows = 0x84;  // rows - 1
inline constexpr std::uint16_t kCharHeight = 0x85;  // word
inline constexpr std::uint16_t kKeyboardStatus = 0x96;

inline constexpr std::uint32_t at(std::uint16_t offset) { return kBase + offset; }

}  // namespace pc::bda
