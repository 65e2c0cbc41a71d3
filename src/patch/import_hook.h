#pragma once
// Replaces one import of a loaded image: the import address table entry (or
// the push stub it leads to) that holds the real function's address is made
// to hold the replacement. Only the given image's own import table changes;
// every other module keeps calling the real function.
#include <cstdint>

// Replaces `function` of `library` in the host executable's import table.
// Answers 1 when an entry was replaced, 0 otherwise.
int HookImport(const char* library, const char* function, uintptr_t replacement);

// The same on the image at `imageBase` (taken as mapped), for the entry that
// holds `real`. The library name is compared ignoring the case of ASCII
// letters; only the first import descriptor of that library is searched.
int HookImportEntry(const char* library, uintptr_t real, uintptr_t replacement,
                    uintptr_t imageBase);
