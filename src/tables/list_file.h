#pragma once
#include <cstdint>
#include <string>

// The pieces of reading a list file that the music and stadium table fills
// share.

// Reads a number from a list-file value the way atoi does: leading white space
// (blank, tab, line feed, vertical tab, form feed, carriage return) skipped,
// one optional sign, then decimal digits up to the first other character; no
// digits gives 0. Digits beyond the 32-bit range wrap around (the result is the
// number modulo 2^32, as two's complement), so the low 8 or 16 bits that a
// byte or halfword field keeps are always those of the number as written.
int32_t ReadListNumber(const std::string& value);

class XmlDocument;

// The walk down a list file: the KORVALIN root element, then its first child
// named `selector`, entered so that the next FindElement looks at its
// children. False when either is missing.
bool EnterListSelector(XmlDocument& document, const char* selector);
