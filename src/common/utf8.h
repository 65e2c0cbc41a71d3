#pragma once
// UTF-8 as the standard defines it, for texts that the tools judge or write
// out: what a list file was saved as, and whether a text may go into JSON
// as it is. The plug-in itself reads bytes in the game's code page and never
// asks.
#include <string_view>

// Whether `text` is well-formed UTF-8: every sequence whole, in its shortest
// form, no surrogate and nothing past U+10FFFF. The empty text and pure
// ASCII are valid.
bool IsValidUtf8(std::string_view text);

// Whether `text` is valid UTF-8 (IsValidUtf8) and holds at least one
// character outside ASCII: a text that only UTF-8 reads as its writer meant.
bool IsUtf8BeyondAscii(std::string_view text);
