#pragma once
// Whether a character has a form in one of Windows' ANSI code pages, for the
// Linux checker: Wine hands the game file names in its prefix's ANSI code
// page, and a name with a character outside it cannot be opened by the game.
#include <cstdint>

namespace check {

enum class CodePageAnswer {
  Holds,    // the code page has the character
  Lacks,    // it has not: the game sees another character in its place
  Unknown,  // a code page without a table here (the double-byte ones)
};

// `character` is a Unicode code point; `codePage` a number such as 1252.
// ASCII is held by every code page.
CodePageAnswer CodePageHolds(int codePage, uint32_t character);

}  // namespace check
