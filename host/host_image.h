#pragma once
// synthhost.exe's start-up: the game's address range in its own memory.
#include <string>

namespace synth {

// Whether the game's address range was made writable and executable and the
// game's bytes, tables and routines were laid out there. That happens when
// the process starts, before any library that is loaded into it by another
// program (as a launcher does, before the main thread runs) and before the
// program's own start-up code: in a game those bytes are in its image from
// the start. Answers false (with a message) when the layout failed or never
// ran.
bool HostImageReady(std::string* error);

}  // namespace synth
