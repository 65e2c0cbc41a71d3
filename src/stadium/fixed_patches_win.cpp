#include "stadium/fixed_patches.h"

int ApplyFixedPatches() { return 1; }
