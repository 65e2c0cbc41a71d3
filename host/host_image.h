#pragma once
// synthhost.exe's start-up: the game's address range in its own memory.
#include <string>

namespace synth {

// Makes the game's address range writable and executable and lays out the
// game's bytes, tables and routines. Answers false (with a message) when the
// program's memory does not cover the range.
bool BuildHostImage(std::string* error);

}  // namespace synth
