#pragma once
#include <cstdint>
#include <string>

// The lexical layer of the XML reader. Tokens and words are offsets into the
// document text, which stays as loaded; the text ends at its first NUL byte.

// What a token is; stored in a token as this 32-bit number.
enum class TokenKind : int32_t {
  EndTag = 0,                  // an end tag, from its '<' through its '>'
  StartTag = 1,                // a start tag or a self-closing tag, '<' through '>'
  Text = 2,                    // character data: it ends before a '<', or just after a '>'
  Whitespace = 4,              // only " \t\n\r", ending before a '<' or at the end of the text
  CData = 8,                   // a CDATA section, '<' through "]]>"
  ProcessingInstruction = 16,  // '<' through "?>"
  Comment = 32,                // '<' through "-->"
  Doctype = 64,                // a DOCTYPE declaration, '<' through its final '>'
  Error = -1,                  // malformed markup; the token's text holds the message
  EndOfText = -2,              // the position was already at the end of the text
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

// One markup token. Copyable: the parser keeps its open start tags as tokens.
struct XmlToken {
  TokenKind kind = TokenKind::Error;
  int32_t start = 0;         // offset of the token's first character
  int32_t length = 0;        // characters the token covers
  bool selfClosing = false;  // a start tag whose '>' directly follows a '/'
  std::string text;          // start tag: its name; processing instruction: its target; error: the message
  int32_t errorOffset = -1;  // error: the offset that the message names, as a number
};

// Reads one token at the scan position and moves the position to the first
// character after it. Answers the token's kind, which is also stored in
// `token`, except EndOfText: that is only answered, the position stays, and
// the token keeps its kind, with start at the position and length 0. For an
// end tag the end tag's name is left in the scan state's name range. The
// token's text (and for an error its errorOffset) is written only for the
// kinds that carry one. Allocates only the token's text, and throws
// std::bad_alloc when that fails.
TokenKind NextToken(ScanState& scan, XmlToken& token);

// The same scan taken one character at a time through every state. NextToken
// gives identical results (it hands DOCTYPE declarations to this form); this
// form is kept for them and to check the fast paths against.
TokenKind NextTokenStepwise(ScanState& scan, XmlToken& token);

// Reads one word of a tag: a quoted value (without its quotes, `quoted` set),
// a run of non-delimiters, or one delimiter character, and moves the position
// past it. False when only white space was left; the name range is then empty
// at the end of the text. Allocates nothing.
bool NextWord(ScanState& scan);

// Whether the scan state's name range matches `name`, byte for byte and with
// letter case: `name` equals the range, or continues after it with ' ', '=',
// '/' or '['. A null `name` matches nothing. Changes nothing.
bool MatchName(const ScanState& scan, const char* name);
