#include "afs/afs_patch.h"

#include <windows.h>

#include <cstdint>

#include "afs/redirect_routines.h"
#include "patch/host_addresses.h"
#include "patch/patch.h"

namespace {
// The configured patch folders, kept for every registration (empty until
// the module is switched on).
const std::vector<std::string> noFolders;
const std::vector<std::string>* keptFolders = &noFolders;
}  // namespace

// ---- Entry points of the detours -----------------------------------------------
// Plain cdecl functions with 32-bit arguments. The host's stack is only
// 4-byte aligned when a detour calls them, so each realigns its own frame.
#define AFS_ENTRY extern "C" __attribute__((used, force_align_arg_pointer))

AFS_ENTRY void AfsEnterNoteRequest(int32_t archive, int32_t entry) { NoteRequest(archive, entry); }
AFS_ENTRY uint32_t AfsEnterChooseRequestSize(uint32_t record, uint32_t size) {
  return ChooseRequestSize(reinterpret_cast<const uint8_t*>(static_cast<uintptr_t>(record)), size);
}
AFS_ENTRY uint32_t AfsEnterChooseTableSize(uint32_t size) { return ChooseTableSize(size); }
AFS_ENTRY uint32_t AfsEnterLastTableSize() { return LastTableSize(); }
AFS_ENTRY void AfsEnterBindPatchFile(uint32_t event) { BindPatchFile(event); }
AFS_ENTRY void AfsEnterRedirectReadJob(uint32_t job) {
  RedirectReadJob(reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(job)));
}
AFS_ENTRY void AfsEnterReleasePatchFile(uint32_t handle) { ReleasePatchFile(handle); }
AFS_ENTRY void AfsEnterRegisterArchive(int32_t archive, uint32_t path) {
  LoadAfs(archive, reinterpret_cast<const char*>(static_cast<uintptr_t>(path)), *keptFolders);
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

#define AFS_STRING2(x) #x
#define AFS_STRING(x) AFS_STRING2(x)
#define AFS_SYMBOL(name) AFS_STRING(__USER_LABEL_PREFIX__) #name

// Constants written into the instructions below.
#define AFS_FILE_READ_JOB 0x4D1A20
#define AFS_ARCHIVE_TABLE 0x199F280
#define AFS_LIMIT 0x7FFFF800
static_assert(host::kFileReadJobRoutine == AFS_FILE_READ_JOB, "file-read job in the detour");
static_assert(host::kArchiveTable == AFS_ARCHIVE_TABLE, "archive table in the detour");
static_assert(host::kJobRoutineOffset == 0x30 && host::kJobArgumentOffset == 0x34, "job fields");

// Saves and restores every general register and the flags around a call into
// the library. The flags go first, so the registers' frame lies at ESP:
// EDI +0, ESI +4, EBP +8, ESP +12, EBX +16, EDX +20, ECX +24, EAX +28.
#define AFS_SAVE "pushfd\n\tpushad\n\t"
#define AFS_RESTORE "popad\n\tpopfd\n\t"
#define AFS_CALL(name) "call " AFS_SYMBOL(name) "\n\t"
#define AFS_JUMP_TO(variable) "jmp dword ptr ds:[" AFS_SYMBOL(variable) "]\n\t"
#define AFS_INTEL(body) asm(".intel_syntax noprefix\n\t" body ".att_syntax prefix\n\t")

// Site 1, job dispatch (called; returns to the jump to the site's end).
//   in:  ESI = the ReadJob, EAX = its job routine.
//   out: the job routine was called with [ESI+34h] as its one argument, which
//        is removed again; [ESI+4] = 0; every register and the flags as on
//        entry (the routine's result is dropped). Jobs whose routine is not
//        the file read never enter the library.
extern "C" __attribute__((naked, used)) void JobDispatchDetour() {
  AFS_INTEL(AFS_SAVE
            "cmp dword ptr [esi+0x30], " AFS_STRING(AFS_FILE_READ_JOB) "\n\t"
            "jne 1f\n\t"
            "push esi\n\t"
            AFS_CALL(AfsEnterRedirectReadJob)
            "add esp, 4\n\t"
            "mov eax, [esp+28]\n\t"
            "mov edx, [esp+20]\n"
            "1:\n\t"
            "mov ecx, [esi+0x34]\n\t"
            "push ecx\n\t"
            "call eax\n\t"
            "add esp, 4\n\t"
            "mov dword ptr [esi+4], 0\n\t"
            AFS_RESTORE
            "ret\n\t");
}

// Site 2, entry named by a call (called; returns to the jump to the site's end).
//   in:  ECX = archive number, EAX = entry index.
//   out: EAX = result of the host function at 107C4E0h (called with ECX, EAX
//        as its two cdecl arguments); ESI unchanged; the other registers and
//        the flags as that function and the removal of its arguments left them.
extern "C" __attribute__((naked, used)) void EntryCallDetour() {
  AFS_INTEL("push esi\n\t"
            "push eax\n\t"
            "push ecx\n\t"
            AFS_SAVE
            "push eax\n\t"
            "push ecx\n\t"
            AFS_CALL(AfsEnterNoteRequest)
            "add esp, 8\n\t"
            AFS_RESTORE
            "call dword ptr ds:[" AFS_SYMBOL(AfsEntryFunction) "]\n\t"
            "add esp, 8\n\t"
            "pop esi\n\t"
            "ret\n\t");
}

// Site 3, entry named in registers (jumped to).
//   in:  EBX = archive number, EDI = entry index, ESI = host object.
//   out: EAX = [ESI+0ACh]; nothing else changed; continues at 90B6EFh.
extern "C" __attribute__((naked, used)) void EntryRegisterDetour() {
  AFS_INTEL("mov eax, [esi+0xAC]\n\t"
            AFS_SAVE
            "push edi\n\t"
            "push ebx\n\t"
            AFS_CALL(AfsEnterNoteRequest)
            "add esp, 8\n\t"
            AFS_RESTORE
            AFS_JUMP_TO(AfsContinueEntryRegister));
}

// Site 4, event creation (jumped to in place of the host's call of CreateEventA).
//   in:  CreateEventA's four arguments on top of the stack.
//   out: EAX = the new event (bound to the pending entry's patch file, if any);
//        the arguments removed; ECX, EDX and the flags as CreateEventA left
//        them; continues at 4D28F3h.
extern "C" __attribute__((naked, used)) void EventCreateDetour() {
  AFS_INTEL("call dword ptr ds:[" AFS_SYMBOL(AfsCreateEvent) "]\n\t"
            AFS_SAVE
            "push eax\n\t"
            AFS_CALL(AfsEnterBindPatchFile)
            "add esp, 4\n\t"
            AFS_RESTORE
            AFS_JUMP_TO(AfsContinueEventCreate));
}

// Site 5, event close (called; returns to the jump to the site's end).
//   in:  EAX = handle to close, EBX = host close function (stdcall, one
//        argument), ESI = host object, EDI = value to store.
//   out: the handle's patch file released; EAX = the close function's result;
//        [ESI+27Ch] = EDI; ECX = ESI; the rest as the close function left it.
extern "C" __attribute__((naked, used)) void EventCloseDetour() {
  AFS_INTEL(AFS_SAVE
            "push eax\n\t"
            AFS_CALL(AfsEnterReleasePatchFile)
            "add esp, 4\n\t"
            AFS_RESTORE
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
  AFS_INTEL(AFS_SAVE
            "push eax\n\t"
            "push ecx\n\t"
            AFS_CALL(AfsEnterChooseRequestSize)
            "add esp, 8\n\t"
            "mov [esp+28], eax\n\t"
            AFS_RESTORE
            "add eax, 0x7FF\n\t"
            AFS_JUMP_TO(AfsContinueRequestSize));
}

// Site 7, table size (jumped to).
//   in:  ESI = host object (entry sizes from +11Ch), EDI = index.
//   out: EAX = the chosen size for [ESI+EDI*4+11Ch]; nothing else changed;
//        continues at 4D0410h.
extern "C" __attribute__((naked, used)) void TableSizeDetour() {
  AFS_INTEL("mov eax, [esi+edi*4+0x11C]\n\t"
            AFS_SAVE
            "push eax\n\t"
            AFS_CALL(AfsEnterChooseTableSize)
            "add esp, 4\n\t"
            "mov [esp+28], eax\n\t"
            AFS_RESTORE
            AFS_JUMP_TO(AfsContinueTableSize));
}

// Site 8, table size read again (jumped to).
//   out: EDX = the size that TableSizeDetour last chose for this thread's
//        load; nothing else changed; continues at 4D0427h.
extern "C" __attribute__((naked, used)) void TableSizeRepeatDetour() {
  AFS_INTEL(AFS_SAVE
            AFS_CALL(AfsEnterLastTableSize)
            "mov [esp+20], eax\n\t"
            AFS_RESTORE
            AFS_JUMP_TO(AfsContinueTableSizeRepeat));
}

// Site 9, limit store (jumped to).
//   in:  EAX, EDI = addresses of the two fields.
//   out: EDX = [EAX+8] = [EDI] = 7FFFF800h; flags unchanged; continues at 4D296Eh.
extern "C" __attribute__((naked, used)) void LimitStoreDetour() {
  AFS_INTEL("mov edx, " AFS_STRING(AFS_LIMIT) "\n\t"
            "mov [eax+8], edx\n\t"
            "mov [edi], edx\n\t"
            AFS_JUMP_TO(AfsContinueLimitStore));
}

// Site 10, archive registration (jumped to).
//   in:  EDI = archive number, ESI = host archive object, EAX = archive path.
//   out: [199F280h+EDI*4] = ESI, the archive loaded into the set; every
//        register and the flags as on entry; continues at 4D0CB2h.
extern "C" __attribute__((naked, used)) void ArchiveOpenDetour() {
  AFS_INTEL("mov [edi*4+" AFS_STRING(AFS_ARCHIVE_TABLE) "], esi\n\t"
            AFS_SAVE
            "push eax\n\t"
            "push edi\n\t"
            AFS_CALL(AfsEnterRegisterArchive)
            "add esp, 8\n\t"
            AFS_RESTORE
            AFS_JUMP_TO(AfsContinueArchiveOpen));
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

