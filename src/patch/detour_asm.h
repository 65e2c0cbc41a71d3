#pragma once
// Building blocks of the naked detours, written in the Intel syntax that their
// register contracts use. A detour's body is one DETOUR_ASM block of
// instructions, each ending in "\n\t"; its register contract stands in a short
// comment above it.
//
// Every macro here only spells instructions and names: what a detour saves,
// and where, is each detour's own business and part of its contract.

#define DETOUR_STRING2(x) #x
#define DETOUR_STRING(x) DETOUR_STRING2(x)

// A C symbol as the assembler knows it (32-bit Windows puts an underscore in
// front of every C name, Linux nothing).
#define DETOUR_SYMBOL(name) DETOUR_STRING(__USER_LABEL_PREFIX__) #name

// The body of a naked detour in the Intel syntax; the assembler is set back to
// its default syntax behind it, for the compiler's own code.
#define DETOUR_ASM(body) asm(".intel_syntax noprefix\n\t" body ".att_syntax prefix\n\t")

// Saves every general register and the flags before a call into the library,
// then clears the direction flag, which compiled code relies on being clear
// at every call. The flags go first, so the registers' frame lies at ESP:
// EDI +0, ESI +4, EBP +8, ESP +12, EBX +16, EDX +20, ECX +24, EAX +28; the
// saved flags at +32.
#define DETOUR_SAVE_ALL "pushfd\n\tpushad\n\tcld\n\t"
// Undoes DETOUR_SAVE_ALL: the registers and the flags (the direction flag
// included) as they were before it.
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
