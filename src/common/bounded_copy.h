#pragma once
#include <cstddef>

// Copies a zero-terminated text into a fixed buffer of `capacity` bytes
// without splitting a double-byte character: `isLeadByte` tells which bytes
// open a two-byte character in the current ANSI code page. At most
// capacity - 1 bytes are stored; the rest of the buffer is filled with zeros,
// so the buffer is always terminated.
void BoundedCopy(char* dst, std::size_t capacity, const char* src,
                 bool (*isLeadByte)(unsigned char));

// Front-to-back copy of at most capacity - 1 bytes, then a terminator. The
// source may lie later inside the destination buffer itself.
void ForwardCopy(char* dst, std::size_t capacity, const char* src);

// The length of the longest start of `src` (`length` bytes) that holds at
// most `limit` bytes and no split double-byte character: `length` itself
// when it is within the limit, else the cut that BoundedCopy makes for a
// buffer of limit + 1 bytes.
std::size_t WholeCharacterLength(const char* src, std::size_t length, std::size_t limit,
                                 bool (*isLeadByte)(unsigned char));
