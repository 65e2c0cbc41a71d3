#pragma once
// The little that the i386 check program needs from Linux, without a C
// library: output, exit, a fixed mapping, and a last word on a fault. Every
// call is a raw `int 0x80` system call, which qemu-i386 carries out.
#include <cstdint>

namespace freestanding {

void Write(const char* text);   // to standard output
void WriteHex(uint32_t value);  // eight hexadecimal digits
void WriteDecimal(uint32_t value);
[[noreturn]] void Exit(int code);

// Maps [address, address + size) read-write-execute, zero-filled, at exactly
// that address and never over anything already mapped there.
bool MapFixed(uintptr_t address, uint32_t size);

// No core file when the program dies (qemu writes one in the current folder).
void NoCoreDumps();

// Calls `report` (on a stack of its own) when the program faults or meets an
// int3; `report` must not return.
using FaultReport = void (*)(int signal, uint32_t eip, uint32_t faultAddress);
void OnFault(FaultReport report);

// The program's start: the whole run, answering the exit code.
int Main();

}  // namespace freestanding
