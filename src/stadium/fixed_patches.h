#pragma once

// Writes the fixed host patches; applied on every start.
int ApplyFixedPatches();
