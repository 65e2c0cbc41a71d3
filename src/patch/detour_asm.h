#pragma once
// The one convention for assembly in this project: the library's naked
// detours, and the routines and data that the synthetic host, the benchmarks
// and the tests write in assembly. All of it is in the Intel syntax that the
// register contracts use, and follows three rules:
//
// 1. A detour's body is one DETOUR_ASM block of instructions, each ending in
//    "\n\t", with its register contract in a short comment above it.
// 2. Routines and data outside any function are one DETOUR_FILE_ASM block,
//    each name that C++ shares defined with DETOUR_LABEL.
// 3. Symbols: a name that assembly shares with C++ is declared extern "C"
//    in C++ under its own name, and assembly writes it DETOUR_SYMBOL(name).
//    No asm label renames a C++ declaration.
//
// Every macro here only spells instructions and names: what a detour saves,
// and where, is each detour's own business and part of its contract.
#include <cstddef>
#include <cstdint>

#define DETOUR_STRING2(x) #x
#define DETOUR_STRING(x) DETOUR_STRING2(x)

// A C symbol as the assembler knows it (32-bit Windows puts an underscore in
// front of every C name, Linux nothing).
#define DETOUR_SYMBOL(name) DETOUR_STRING(__USER_LABEL_PREFIX__) #name

// The body of a naked detour in the Intel syntax; the assembler is set back to
// its default syntax behind it, for the compiler's own code.
#define DETOUR_ASM(body) asm(".intel_syntax noprefix\n\t" body ".att_syntax prefix\n\t")

// A block of routines and data outside any function, in the Intel syntax. It
// begins in .text; a block that switches to .data is set back to .text and to
// the default syntax behind it.
#define DETOUR_FILE_ASM(body) asm(".intel_syntax noprefix\n.text\n" body "\n.text\n.att_syntax prefix\n")

// Defines `name` (declared extern "C" in C++) here, visible to the linker.
#define DETOUR_LABEL(name) ".globl " DETOUR_SYMBOL(name) "\n" DETOUR_SYMBOL(name) ":\n"

// The frame that DETOUR_SAVE_ALL leaves at ESP: PUSHAD's eight registers,
// the last pushed first, then the flags pushed before them. `esp` is ESP as
// it was before PUSHAD (four bytes below the caller's, for the flags).
struct DetourFrame {
  uint32_t edi, esi, ebp, esp, ebx, edx, ecx, eax;
  uint32_t flags;
};

// Offsets of the frame's fields, for the assembly; DETOUR_SAVED names a
// field as an operand.
#define DETOUR_FRAME_EDI 0
#define DETOUR_FRAME_ESI 4
#define DETOUR_FRAME_EBP 8
#define DETOUR_FRAME_ESP 12
#define DETOUR_FRAME_EBX 16
#define DETOUR_FRAME_EDX 20
#define DETOUR_FRAME_ECX 24
#define DETOUR_FRAME_EAX 28
#define DETOUR_FRAME_FLAGS 32
#define DETOUR_FRAME_SIZE 36
static_assert(offsetof(DetourFrame, edi) == DETOUR_FRAME_EDI, "PUSHAD frame");
static_assert(offsetof(DetourFrame, esi) == DETOUR_FRAME_ESI, "PUSHAD frame");
static_assert(offsetof(DetourFrame, ebp) == DETOUR_FRAME_EBP, "PUSHAD frame");
static_assert(offsetof(DetourFrame, esp) == DETOUR_FRAME_ESP, "PUSHAD frame");
static_assert(offsetof(DetourFrame, ebx) == DETOUR_FRAME_EBX, "PUSHAD frame");
static_assert(offsetof(DetourFrame, edx) == DETOUR_FRAME_EDX, "PUSHAD frame");
static_assert(offsetof(DetourFrame, ecx) == DETOUR_FRAME_ECX, "PUSHAD frame");
static_assert(offsetof(DetourFrame, eax) == DETOUR_FRAME_EAX, "PUSHAD frame");
static_assert(offsetof(DetourFrame, flags) == DETOUR_FRAME_FLAGS, "flags below the registers");
static_assert(sizeof(DetourFrame) == DETOUR_FRAME_SIZE, "PUSHFD and PUSHAD frame");

// The saved register `reg` (EAX, ECX, ..., or FLAGS) in the frame at ESP,
// as an operand: "mov " DETOUR_SAVED(EAX) ", eax\n\t" makes DETOUR_RESTORE_ALL
// give EAX that value.
#define DETOUR_SAVED(reg) "dword ptr [esp+" DETOUR_STRING(DETOUR_FRAME_##reg) "]"

// Saves every general register and the flags before a call into the library
// (the frame DetourFrame), then clears the direction flag, which compiled
// code relies on being clear at every call.
#define DETOUR_SAVE_ALL "pushfd\n\tpushad\n\tcld\n\t"
// Undoes DETOUR_SAVE_ALL: the registers and the flags (the direction flag
// included) as the frame holds them.
#define DETOUR_RESTORE_ALL "popad\n\tpopfd\n\t"

// A direct call of a C function of the library.
#define DETOUR_CALL(function) "call " DETOUR_SYMBOL(function) "\n\t"
// A jump through a 32-bit variable that holds a host address, so that the jump
// stays right wherever the library is loaded. The "ds:" makes both assemblers
// read the operand as memory (clang's alone reads a bare [symbol] of a jump as
// its target); GNU as writes no prefix for it, clang a redundant DS prefix.
#define DETOUR_JUMP_THROUGH(variable) "jmp dword ptr ds:[" DETOUR_SYMBOL(variable) "]\n\t"
// A call through such a variable.
#define DETOUR_CALL_THROUGH(variable) "call dword ptr ds:[" DETOUR_SYMBOL(variable) "]\n\t"
