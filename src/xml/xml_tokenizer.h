#pragma once
#include <cstdint>
#include <string>

// The lexical layer of the XML reader. Tokens and words are offsets into the
// document text, which stays as loaded; the text ends at its first NUL byte.

enum TokenKind : int32_t {
  EndTag = 0,
  StartTag = 1,
  Text = 2,
  Whitespace = 4,
  CData = 8,
  ProcessingInstruction = 16,
  Comment = 32,
  Doctype = 64,
  Error = -1,
  EndOfText = -2,
};

// A scanning position over the document text.
struct ScanState {
  int32_t nameStart = 0;    // first character of the last name or word found
  int32_t nameEnd = -1;     // its last character; nameStart - 1 for an empty name
  int32_t position = 0;     // where the next scan begins
  const char* text = "";    // the document text, NUL-terminated
  bool quoted = false;      // the last word was a quoted value

  ScanState() = default;
  ScanState(const char* documentText, int32_t at)
      : position(at), text(documentText != nullptr ? documentText : "") {}
};

// One markup token.
struct XmlToken {
  int32_t kind = Error;
  int32_t start = 0;
  int32_t length = 0;
  bool selfClosing = false;
  std::string text;  // start tag: its name; processing instruction: its target; error: the message
};

// Reads one token at the scan position and moves past it. Returns the kind
// (also stored in the token; EndOfText is only returned, and leaves the
// position where it is).
int32_t NextToken(ScanState& scan, XmlToken& token);

// The same scan taken one character at a time through every state. NextToken
// gives identical results (it hands DOCTYPE declarations to this form); this
// form is kept for them and to check the fast paths against.
int32_t NextTokenStepwise(ScanState& scan, XmlToken& token);

// Reads one word of a tag: a quoted value, a run of non-delimiters, or one
// delimiter character. False when only white space was left.
bool NextWord(ScanState& scan);

// Whether the scan state's name range matches `name`, which may carry a tail
// that begins with ' ', '=', '/' or '['.
bool MatchName(const ScanState& scan, const char* name);
