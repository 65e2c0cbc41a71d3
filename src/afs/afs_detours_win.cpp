// The archive module's ten detours, one for each host site of
// host::kArchiveSites, each with its register contract; the library functions
// they call; and InstallAfsPatch, which writes the sites (declared in
// afs_patch.h).
#include "afs/afs_patch.h"

#include <windows.h>

#include <cstdint>

#include "afs/redirect_routines.h"
#include "patch/detour_asm.h"
#include "patch/host_addresses.h"
#include "patch/patch.h"

namespace {
// The configured patch folders, kept for every registration (empty until
// the module is switched on).
const std::vector<std::string> kNoFolders;
const std::vector<std::string>* keptFolders = &kNoFolders;
}  // namespace

// ---- Entry points of the detours -----------------------------------------------
// Plain cdecl functions with 32-bit arguments. The host's stack is only
// 4-byte aligned when a detour calls them, so each realigns its own frame.
#define AFS_ENTRY extern "C" __attribute__((used, force_align_arg_pointer))

AFS_ENTRY void AfsEnterNoteRequest(int32_t archive, int32_t entry) { NoteRequest(archive, entry); }
AFS_ENTRY uint32_t AfsEnterChooseRequestSize(uint32_t record, uint32_t size) {
  return ChooseRequestSize(reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(record)), size);
}
AFS_ENTRY uint32_t AfsEnterChooseTableSize(uint32_t size, uint32_t object, uint32_t index) {
  return ChooseTableSize(size, object, index);
}
AFS_ENTRY uint32_t AfsEnterLastTableSize() { return LastTableSize(); }
AFS_ENTRY void AfsEnterBindPatchFile(uint32_t event) { BindPatchFile(event); }
AFS_ENTRY void AfsEnterRedirectReadJob(uint32_t job) {
  RedirectReadJob(reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(job)));
}
AFS_ENTRY void AfsEnterReleasePatchFile(uint32_t handle) { ReleasePatchFile(handle); }
AFS_ENTRY void AfsEnterRegisterArchive(int32_t archive, uint32_t path, uint32_t object) {
  LoadAfs(archive, reinterpret_cast<const char*>(static_cast<uintptr_t>(path)), *keptFolders,
          object);
}

extern "C" {
// Host addresses the detours reach by indirect jumps and calls, so that they
// stay right wherever the library is loaded.
extern __attribute__((used)) const uint32_t AfsEntryFunction = host::kEntryFunction;
extern __attribute__((used)) const uint32_t AfsContinueEntryRegister = host::kEntryRegisterContinue;
extern __attribute__((used)) const uint32_t AfsContinueEventCreate = host::kEventCreateContinue;
extern __attribute__((used)) const uint32_t AfsContinueRequestSize = host::kRequestSizeContinue;
extern __attribute__((used)) const uint32_t AfsContinueTableSize = host::kTableSizeContinue;
extern __attribute__((used)) const uint32_t AfsContinueTableSizeRepeat = host::kTableSizeRepeatContinue;
extern __attribute__((used)) const uint32_t AfsContinueLimitStore = host::kLimitStoreContinue;
extern __attribute__((used)) const uint32_t AfsContinueArchiveOpen = host::kArchiveOpenContinue;
// CreateEventA, called in the host's place by the event detour.
extern __attribute__((used)) HANDLE(WINAPI* const AfsCreateEvent)(LPSECURITY_ATTRIBUTES, BOOL, BOOL,
                                                                 LPCSTR) = &CreateEventA;
}

// Constants written into the instructions below.
#define AFS_FILE_READ_JOB 0x4D1A20
#define AFS_ARCHIVE_TABLE 0x199F280
#define AFS_LIMIT 0x7FFFF800
static_assert(host::kFileReadJobRoutine == AFS_FILE_READ_JOB, "file-read job in the detour");
static_assert(host::kArchiveTable == AFS_ARCHIVE_TABLE, "archive table in the detour");
static_assert(host::kJobRoutineOffset == 0x30 && host::kJobArgumentOffset == 0x34, "job fields");

// Site 1, job dispatch (called; returns to the jump to the site's end).
//   in:  ESI = the ReadJob, EAX = its job routine.
//   out: the job routine was called with [ESI+34h] as its one argument (and
//        ECX = that argument), which is removed again; [ESI+4] = 0; every
//        register and the flags as on entry (the routine's result is dropped;
//        the direction flag is kept by the routine, as by every cdecl one).
// This runs for every job the game dispatches, so a job that is no file read
// goes straight to its routine and pays only for what the contract needs.
// The routine (a cdecl function of the host) and the instructions around it
// change EAX, ECX, EDX and the arithmetic flags, so those are saved; it keeps
// EBX, ESI, EDI, EBP and the direction flag, as every cdecl function does.
// The arithmetic flags are kept with LAHF and SETO and given back with an
// addition that sets OF alone and SAHF, which is far cheaper than PUSHFD and
// POPFD. A file read first calls the library, which keeps the same registers,
// inside PUSHFD/POPFD with the direction flag clear. Either way the job
// routine finds EAX and EDX as on entry, and the arithmetic flags as the
// compare of the routine address left them (the direction flag as on entry);
// the entry's flags are given back only after the routine returns.
extern "C" __attribute__((naked, used)) void JobDispatchDetour() {
  DETOUR_ASM("push eax\n\t"
             "push ecx\n\t"
             "push edx\n\t"
             "lahf\n\t"
             "seto al\n\t"
             "push eax\n\t"  // AH = SF ZF AF PF CF, AL = OF
             "mov eax, [esp+12]\n\t"
             "cmp dword ptr [esi+0x30], " DETOUR_STRING(AFS_FILE_READ_JOB) "\n\t"
             "jne 1f\n\t"
             "pushfd\n\t"
             "cld\n\t"
             "push esi\n\t"
             DETOUR_CALL(AfsEnterRedirectReadJob)
             "add esp, 4\n\t"
             "popfd\n\t"
             "mov eax, [esp+12]\n\t"
             "mov edx, [esp+4]\n"
             "1:\n\t"
             "mov ecx, [esi+0x34]\n\t"
             "push ecx\n\t"
             "call eax\n\t"
             "add esp, 4\n\t"
             "mov dword ptr [esi+4], 0\n\t"
             "pop eax\n\t"
             "add al, 0x7F\n\t"  // OF = 1 exactly when AL was 1
             "sahf\n\t"
             "pop edx\n\t"
             "pop ecx\n\t"
             "pop eax\n\t"
             "ret\n\t");
}

// Site 2, entry named by a call (called; returns to the jump to the site's end).
//   in:  ECX = archive number, EAX = entry index.
//   out: EAX = result of the host function at 107C4E0h (called with ECX, EAX
//        as its two cdecl arguments); ESI unchanged; the other registers and
//        the flags as that function and the removal of its arguments left them.
extern "C" __attribute__((naked, used)) void EntryCallDetour() {
  DETOUR_ASM("push esi\n\t"
             "push eax\n\t"
             "push ecx\n\t"
             DETOUR_SAVE_ALL
             "push eax\n\t"
             "push ecx\n\t"
             DETOUR_CALL(AfsEnterNoteRequest)
             "add esp, 8\n\t"
             DETOUR_RESTORE_ALL
             DETOUR_CALL_THROUGH(AfsEntryFunction)
             "add esp, 8\n\t"
             "pop esi\n\t"
             "ret\n\t");
}

// Site 3, entry named in registers (jumped to).
//   in:  EBX = archive number, EDI = entry index, ESI = host object.
//   out: EAX = [ESI+0ACh]; nothing else changed; continues at 90B6EFh.
extern "C" __attribute__((naked, used)) void EntryRegisterDetour() {
  DETOUR_ASM("mov eax, [esi+0xAC]\n\t"
             DETOUR_SAVE_ALL
             "push edi\n\t"
             "push ebx\n\t"
             DETOUR_CALL(AfsEnterNoteRequest)
             "add esp, 8\n\t"
             DETOUR_RESTORE_ALL
             DETOUR_JUMP_THROUGH(AfsContinueEntryRegister));
}

// Site 4, event creation (jumped to in place of the host's call of CreateEventA).
//   in:  CreateEventA's four arguments on top of the stack.
//   out: EAX = the new event (bound to the pending entry's patch file, if any);
//        the arguments removed; ECX, EDX and the flags as CreateEventA left
//        them; continues at 4D28F3h.
extern "C" __attribute__((naked, used)) void EventCreateDetour() {
  DETOUR_ASM(DETOUR_CALL_THROUGH(AfsCreateEvent)
             DETOUR_SAVE_ALL
             "push eax\n\t"
             DETOUR_CALL(AfsEnterBindPatchFile)
             "add esp, 4\n\t"
             DETOUR_RESTORE_ALL
             DETOUR_JUMP_THROUGH(AfsContinueEventCreate));
}

// Site 5, event close (called; returns to the jump to the site's end).
//   in:  EAX = handle to close, EBX = host close function (stdcall, one
//        argument), ESI = host object, EDI = value to store.
//   out: the handle's patch file released; EAX = the close function's result;
//        [ESI+27Ch] = EDI; ECX = ESI; the rest as the close function left it.
extern "C" __attribute__((naked, used)) void EventCloseDetour() {
  DETOUR_ASM(DETOUR_SAVE_ALL
             "push eax\n\t"
             DETOUR_CALL(AfsEnterReleasePatchFile)
             "add esp, 4\n\t"
             DETOUR_RESTORE_ALL
             "push eax\n\t"
             "call ebx\n\t"
             "mov [esi+0x27C], edi\n\t"
             "mov ecx, esi\n\t"
             "ret\n\t");
}

// Site 6, request size (jumped to).
//   in:  EAX = entry size, ECX = EntryLoadRecord (archive +0Ch, entry +10h).
//   out: EAX = chosen size + 7FFh, the flags as that addition set them;
//        nothing else changed; continues at CA4D7Ch.
extern "C" __attribute__((naked, used)) void RequestSizeDetour() {
  DETOUR_ASM(DETOUR_SAVE_ALL
             "push eax\n\t"
             "push ecx\n\t"
             DETOUR_CALL(AfsEnterChooseRequestSize)
             "add esp, 8\n\t"
             "mov [esp+28], eax\n\t"
             DETOUR_RESTORE_ALL
             "add eax, 0x7FF\n\t"
             DETOUR_JUMP_THROUGH(AfsContinueRequestSize));
}

// Site 7, table size (jumped to).
//   in:  ESI = host object (entry sizes from +11Ch), EDI = index.
//   out: EAX = the chosen size for [ESI+EDI*4+11Ch]; nothing else changed;
//        continues at 4D0410h.
// The library is given the object and the index too: they name the entry
// whose size the host reads, which may be a load sized on another thread.
extern "C" __attribute__((naked, used)) void TableSizeDetour() {
  DETOUR_ASM("mov eax, [esi+edi*4+0x11C]\n\t"
             DETOUR_SAVE_ALL
             "push edi\n\t"
             "push esi\n\t"
             "push eax\n\t"
             DETOUR_CALL(AfsEnterChooseTableSize)
             "add esp, 12\n\t"
             "mov [esp+28], eax\n\t"
             DETOUR_RESTORE_ALL
             DETOUR_JUMP_THROUGH(AfsContinueTableSize));
}

// Site 8, table size read again (jumped to).
//   out: EDX = the size that TableSizeDetour last chose for this thread's
//        load; nothing else changed; continues at 4D0427h.
extern "C" __attribute__((naked, used)) void TableSizeRepeatDetour() {
  DETOUR_ASM(DETOUR_SAVE_ALL
             DETOUR_CALL(AfsEnterLastTableSize)
             "mov [esp+20], eax\n\t"
             DETOUR_RESTORE_ALL
             DETOUR_JUMP_THROUGH(AfsContinueTableSizeRepeat));
}

// Site 9, limit store (jumped to).
//   in:  EAX, EDI = addresses of the two fields.
//   out: EDX = [EAX+8] = [EDI] = 7FFFF800h; flags unchanged; continues at 4D296Eh.
extern "C" __attribute__((naked, used)) void LimitStoreDetour() {
  DETOUR_ASM("mov edx, " DETOUR_STRING(AFS_LIMIT) "\n\t"
             "mov [eax+8], edx\n\t"
             "mov [edi], edx\n\t"
             DETOUR_JUMP_THROUGH(AfsContinueLimitStore));
}

// Site 10, archive registration (jumped to).
//   in:  EDI = archive number, ESI = host archive object, EAX = archive path.
//   out: [199F280h+EDI*4] = ESI, the archive loaded into the set (with ESI
//        noted as its object, for site 7); every register and the flags as
//        on entry; continues at 4D0CB2h.
extern "C" __attribute__((naked, used)) void ArchiveOpenDetour() {
  DETOUR_ASM("mov [edi*4+" DETOUR_STRING(AFS_ARCHIVE_TABLE) "], esi\n\t"
             DETOUR_SAVE_ALL
             "push esi\n\t"
             "push eax\n\t"
             "push edi\n\t"
             DETOUR_CALL(AfsEnterRegisterArchive)
             "add esp, 12\n\t"
             DETOUR_RESTORE_ALL
             DETOUR_JUMP_THROUGH(AfsContinueArchiveOpen));
}

namespace {

uintptr_t Address(void (*detour)()) { return reinterpret_cast<uintptr_t>(detour); }

// The detour of each archive site, in the order of host::kArchiveSites.
void (*const kDetours[10])() = {
    JobDispatchDetour, EntryCallDetour,   EntryRegisterDetour,   EventCreateDetour,
    EventCloseDetour,  RequestSizeDetour, TableSizeDetour,       TableSizeRepeatDetour,
    LimitStoreDetour,  ArchiveOpenDetour,
};
// Sites reached by a call: the detour returns to a jump to the site's end.
bool IsCallSite(uintptr_t start) {
  return start == host::kJobDispatchSite || start == host::kEntryCallSite ||
         start == host::kEventCloseSite;
}

}  // namespace

void InstallAfsPatch(std::vector<std::string>* patchFolders) {
  if (patchFolders != nullptr) keptFolders = patchFolders;
  for (int i = 0; i < 10; ++i) {
    const host::CodeSite& site = host::kArchiveSites[i];
    if (IsCallSite(site.start)) {
      PatchCall(site.start, Address(kDetours[i]), site.continuation);
    } else {
      PatchJump(site.start, Address(kDetours[i]), site.length);
    }
  }
}

