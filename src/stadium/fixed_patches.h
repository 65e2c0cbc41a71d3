#pragma once

// Writes the fixed host patches, applied on every start whatever the
// configuration says: one byte, eight 32-bit values and the jump to
// StadiumNameDetour. Answers 1.
int ApplyFixedPatches();

// The detour of the host's name lookup; entered only by the jump written at
// the lookup site, never called. Exposed for the patch and its tests.
extern "C" void StadiumNameDetour();
// The name that entry 12 is given.
extern "C" const char StadiumNameOverride[];
