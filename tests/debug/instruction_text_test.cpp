// The debugger's own disassembly: instructions written as DOS programmers read them, checked
// case by case and, over every opcode with every ModR/M byte, against Capstone (a disassembler
// nobody here wrote), where the two write the same thing in different words only where Capstone
// errs for 16-bit code or spells things its own way (listed below).
#include <capstone/capstone.h>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <string>
#include <vector>

#include "cpu/opcodes.hpp"
#include "debug/instruction_text.hpp"

namespace pc::debug {
namespace {

std::vector<std::uint8_t> bytes_of(const std::string& hex) {
    std::vector<std::uint8_t> out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

TEST(InstructionText, WritesInstructionsAsDosProgrammersReadThem) {
    struct Case {
        const char* bytes;
        const char* text;
    };
    const Case cases[] = {
        {"B409", "mov ah, 9"},
        {"CD21", "int 21h"},
        {"CC", "int3"},
        {"CD03", "int 3"},
        {"53", "push bx"},
        {"2EC51E4701", "lds bx, dword ptr cs:[147h]"},
        {"C7070100", "mov word ptr [bx], 1"},
        {"C6061514FF", "mov byte ptr [1415h], 0FFh"},
        {"8B4706", "mov ax, word ptr [bx + 6]"},
        {"8B47FE", "mov ax, word ptr [bx - 2]"},
        {"8B8700F0", "mov ax, word ptr [bx - 1000h]"},
        {"8B4600", "mov ax, word ptr [bp]"},
        {"8B00", "mov ax, word ptr [bx + si]"},
        {"268B06FEFF", "mov ax, word ptr es:[0FFFEh]"},
        {"8D4604", "lea ax, [bp + 4]"},
        {"83C0FF", "add ax, -1"},
        {"83C080", "add ax, -80h"},
        {"83C07F", "add ax, 7Fh"},
        {"050A00", "add ax, 0Ah"},
        {"3C0A", "cmp al, 0Ah"},
        {"F0FF06F000", "lock inc word ptr [0F0h]"},
        {"F3A4", "rep movsb byte ptr es:[di], byte ptr [si]"},
        {"26F3A5", "rep movsw word ptr es:[di], word ptr es:[si]"},
        {"F3A6", "repe cmpsb byte ptr [si], byte ptr es:[di]"},
        {"F2AE", "repne scasb al, byte ptr es:[di]"},
        {"AA", "stosb byte ptr es:[di], al"},
        {"AD", "lodsw ax, word ptr [si]"},
        {"7405", "je 107h"},
        {"EBFE", "jmp 100h"},
        {"E2FE", "loop 100h"},
        {"E80000", "call 103h"},
        {"E900F0", "jmp 0F103h"},
        {"9A34120010", "call 1000h:1234h"},
        {"EA00000000", "jmp 0:0"},
        {"FF1F", "call dword ptr [bx]"},
        {"FF2E0001", "jmp dword ptr [100h]"},
        {"FF17", "call word ptr [bx]"},
        {"FFE0", "jmp ax"},
        {"FF36FE00", "push word ptr [0FEh]"},
        {"8F06FE00", "pop word ptr [0FEh]"},
        {"98", "cbw"},
        {"99", "cwd"},
        {"D40A", "aam"},
        {"D510", "aad 10h"},
        {"D1E0", "shl ax, 1"},
        {"D2E8", "shr al, cl"},
        {"D0F0", "sal al, 1"},
        {"F7F3", "div bx"},
        {"F6061201FF", "test byte ptr [112h], 0FFh"},
        {"8CD8", "mov ax, ds"},
        {"8ED0", "mov ss, ax"},
        {"A14000", "mov ax, word ptr [40h]"},
        {"26A24000", "mov byte ptr es:[40h], al"},
        {"E460", "in al, 60h"},
        {"E620", "out 20h, al"},
        {"EC", "in al, dx"},
        {"EF", "out dx, ax"},
        {"CA0400", "retf 4"},
        {"C3", "ret"},
        {"CF", "iret"},
        {"91", "xchg ax, cx"},
        {"9C", "pushf"},
        {"D7", "xlatb"},
        {"9B", "wait"},
        {"D6", "salc"},
        // The 80186's and the 80286's, which the 8086 runs as something else or refuses.
        {"683412", "push 1234h"},
        {"6AFF", "push -1"},
        {"60", "pusha"},
        {"61", "popa"},
        {"6BC00A", "imul ax, ax, 0Ah"},
        {"C1E004", "shl ax, 4"},
        {"C80400 00", "enter 4, 0"},
        {"C9", "leave"},
        {"6C", "insb byte ptr es:[di], dx"},
        {"6F", "outsw dx, word ptr [si]"},
        {"62060001", "bound ax, dword ptr [100h]"},
        {"0F01E0", "smsw ax"},
        {"0F06", "clts"},
        {"0F0116 0001", "lgdt [100h]"},
        // A coprocessor's instruction is ESC on a PC without one.
        {"D9C0", "esc 8, ax"},
        {"DD060001", "esc 28h, [100h]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::string hex = c.bytes;
        std::erase(hex, ' ');
        auto code = bytes_of(hex);
        code.resize(16, 0x90);
        EXPECT_EQ(instruction_text(code, 0x100).value_or("(none)"), c.text);
    }
}

TEST(InstructionText, NamesNothingNoChipRunsAndNothingCutShort) {
    for (const char* hex : {"FE17", "FF3F", "8F0F", "C60F12", "8DC0", "C4C0", "64", "66", "F1", "0FA0", "0F0128"}) {
        SCOPED_TRACE(hex);
        auto code = bytes_of(hex);
        code.resize(16, 0x90);
        EXPECT_FALSE(instruction_text(code, 0)) << *instruction_text(code, 0);
    }
    const auto cut = bytes_of("C706");  // mov word ptr [...] with its address and value missing
    EXPECT_FALSE(instruction_text(cut, 0));
    EXPECT_FALSE(instruction_text({}, 0));
    const auto prefixes_only = bytes_of("F3F3F3");
    EXPECT_FALSE(instruction_text(prefixes_only, 0));
}

// Capstone's text in this style: hexadecimal in capitals, and where it errs for 16-bit code or
// spells things its own way, ours: CBW and CWD (Capstone writes the 32-bit CWDE and CDQ), far
// calls and jumps as CALL and JMP (LCALL, LJMP), PUSHA and POPA (PUSHAW, POPAW), the far pointer of LES, LDS and FFh /3 /5 as a
// dword (Capstone names no size), a negative byte without a 0 in front (-80h, not -080h).
std::string capstone_in_our_words(std::string text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != 'h' || i == 0) continue;
        std::size_t j = i;
        while (j > 0 && std::isxdigit(static_cast<unsigned char>(text[j - 1]))) --j;
        if (j < i && std::isdigit(static_cast<unsigned char>(text[j])) &&
            (j == 0 || !std::isalnum(static_cast<unsigned char>(text[j - 1]))))
            for (std::size_t k = j; k < i; ++k)
                text[k] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[k])));
    }
    text = std::regex_replace(text, std::regex("^(push|pop)aw$"), "$1a");
    text = std::regex_replace(text, std::regex("^cwde$"), "cbw");
    text = std::regex_replace(text, std::regex("^cdq$"), "cwd");
    text = std::regex_replace(text, std::regex("^l(call|jmp) ((?:[a-z]s:)?\\[)"), "$1 dword ptr $2");
    text = std::regex_replace(text, std::regex("^l(call|jmp) "), "$1 ");
    text = std::regex_replace(text, std::regex("^(les|lds) (..), ptr "), "$1 $2, dword ptr ");
    text = std::regex_replace(text, std::regex("-0([0-9A-F])"), "-$1");
    return text;
}

TEST(InstructionText, SaysWhatCapstoneSaysOverEveryOpcodeAndModRm) {
    csh handle = 0;
    ASSERT_EQ(cs_open(CS_ARCH_X86, CS_MODE_16, &handle), CS_ERR_OK);
    cs_option(handle, CS_OPT_SYNTAX, CS_OPT_SYNTAX_MASM);
    int compared = 0;
    std::vector<std::string> differences;
    for (int op = 0; op < 256; ++op) {
        // Not compared: the prefixes on their own, the 80286's two-byte opcodes (Capstone decodes
        // the 80386's and later chips' there), the coprocessor's escapes (ESC here), the 80386's
        // prefixes, and F1h; the 8086's segment register fields 4-7 below.
        if (op == 0x0F || (op >= 0xD8 && op <= 0xDF) || (op >= 0x64 && op <= 0x67) || op == 0xF1 || op == 0x26 ||
            op == 0x2E || op == 0x36 || op == 0x3E || op == 0xF0 || op == 0xF2 || op == 0xF3)
            continue;
        for (int modrm = 0; modrm < 256; ++modrm) {
            if ((op == 0x8C || op == 0x8E) && ((modrm >> 3) & 7) >= 4) continue;
            if ((op == 0xC6 || op == 0xC7) && modrm == 0xF8) continue;  // a much later chip's XABORT, XBEGIN
            std::array<std::uint8_t, 16> code{
                static_cast<std::uint8_t>(op), static_cast<std::uint8_t>(modrm), 0x34, 0x12, 0x78, 0x56, 0x9A, 0xBC};
            cs_insn* insn = nullptr;
            const std::size_t n = cs_disasm(handle, code.data(), code.size(), 0x100, 1, &insn);
            std::optional<std::string> theirs;
            if (n == 1)
                theirs = capstone_in_our_words(std::string(insn[0].mnemonic) + (insn[0].op_str[0] ? " " : "") +
                                               insn[0].op_str);
            if (n) cs_free(insn, n);
            const std::optional<std::string> ours = instruction_text(code, 0x100);
            ++compared;
            if (ours != theirs && differences.size() < 40 &&
                (differences.empty() || !differences.back().starts_with(fmt::format("{:02X} ", op))))
                differences.push_back(fmt::format("{:02X} {:02X}: ours \"{}\", Capstone's \"{}\"", op, modrm,
                                                  ours.value_or("(none)"), theirs.value_or("(none)")));
            // One ModR/M byte is enough for an opcode without one.
            if (!cpu::opcodes::format_80286(static_cast<std::uint8_t>(op), 0).modrm) break;
        }
    }
    cs_close(&handle);
    EXPECT_GT(compared, 15000);
    EXPECT_TRUE(differences.empty()) << [&] {
        std::string all;
        for (const auto& d : differences) all += d + "\n";
        return all;
    }();
}

}  // namespace
}  // namespace pc::debug
