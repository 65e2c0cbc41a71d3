#pragma once
// The routines that the archive detours call, over the process-wide read
// redirection state and archive set. Every read routine holds the archive
// lock for its length, so no routine sees an archive that a registration on
// another thread is replacing, and the loads, the sizes and the handle map
// change one routine at a time. A routine that opens a patch file lets go of
// the lock for the open (copying what the open needs first) and takes it
// again to attach the file; patch files are closed after the lock is let
// go of. So no other thread's read job waits on a file open or close. A routine's trace line is
// made under the lock and written after it is released, on the same thread,
// so each thread's lines keep their order. Which load each step uses is
// told in afs/read_redirect.h.
#include <cstdint>
#include <string>
#include <vector>

// The host names entry `entry` of archive `archive` (sites 2 and 3). With the
// patch folders watched, a change to the archive's folders is first picked up
// by registering it again (see afs/patch_watch.h), outside the naming's lock;
// out of memory there, nothing is thrown and the naming goes on unchanged.
void NoteRequest(int32_t archive, int32_t entry);
// The host sets up the size of a read (site 6): `record` is its
// EntryLoadRecord, `entrySize` the size it took. Answers the size to use.
uint32_t ChooseRequestSize(const uint8_t* record, uint32_t entrySize);
// The host read an entry's size from its own table (site 7): `object` is the
// host object whose table it read (ESI), `index` the entry's index in it
// (EDI). When `object` is the one the host registered an archive with (site
// 10), that archive's load of the entry is used, else a load of that index
// alone (see ReadRedirect::ChooseTableSize).
uint32_t ChooseTableSize(uint32_t entrySize, uint32_t object, uint32_t index);
// The size the last ChooseTableSize of this thread's load answered (site 8
// hands it again); see ReadRedirect::TableSize.
uint32_t LastTableSize();
// The host created the event of a read request (site 4).
void BindPatchFile(uint32_t event);
// The host's job dispatch is about to run `job` (site 1). Only file-read jobs
// are looked at; the routine address is tested before the lock is taken.
void RedirectReadJob(uint8_t* job);
// The host is about to close `handle` (site 5).
void ReleasePatchFile(uint32_t handle);
// A thread of the process ended (the entry point's thread-detach call): its
// own load is forgotten, so a thread given the same id inherits nothing.
void ForgetHostThread(uint32_t thread);
// The host registered an archive under `archiveNumber`, opened from
// `hostPath` (site 10), as the host object `hostObject` (0: none): traces "LoadAfs %d, %s\n" with the path's file name,
// then reads that file name from the img folder into slot `archiveNumber`
// with the patch folders `patchFolders` (the list the module keeps); the slot
// keeps its archive when the new one cannot be read. The folder of `hostPath`
// plays no part. Registrations run one at a time, under a scan lock of their
// own; the new archive is read, indexed and traced outside the archive lock,
// since no other thread can see it yet, and the archive lock is held only to
// put it into its slot. So a registration never makes the detours of other
// threads wait for a table read, a folder listing or a trace line. The old
// archive is destroyed once the new one is in place. With the patch folders
// watched, `patchFolders` must live as long as the archive: a change to its
// folders registers it again with that list. Out of memory, nothing is
// thrown into the game.
void LoadAfs(int32_t archiveNumber, const char* hostPath,
             const std::vector<std::string>& patchFolders, uint32_t hostObject = 0);

// Test seam: `hook` (null for none) runs on the opening thread right before
// each patch file is opened, with its path; benchmarks and tests use it to
// make opens slow. Set it while no detour runs.
using PatchFileOpenHook = void (*)(const char* path);
void SetPatchFileOpenHook(PatchFileOpenHook hook);
