#pragma once
// The game check on the running process: the host executable's bytes at the
// code sites, read where the process has them.
#include "patch/game_check.h"

// Compares the eleven code sites of the host executable (the process's main
// image) with the game's instructions. Reads only memory that is committed
// and readable; a site in memory that is not counts as differing. Writes
// nothing.
GameCheckResult CheckRunningGame();
