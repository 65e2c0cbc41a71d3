#include "xml/xml_tokenizer.h"

#include <cstring>

namespace {

// Character classes, bits of the table below indexed by the unsigned byte.
constexpr unsigned char kWhite = 1;      // " \t\n\r"
constexpr unsigned char kNameEnd = 2;    // " \t\n\r/>" and NUL (NUL ends every scan)
constexpr unsigned char kWordDelim = 4;  // " \t\n\r<>=\\/?!" and NUL
constexpr unsigned char kTextStop = 8;   // '<', '>' and NUL: where a text run may end
constexpr unsigned char kTagStop = 16;   // '>', '"', '\'' and NUL: what matters inside a start tag
constexpr unsigned char kNameFirst = 32; // what may follow '<' to begin a start tag

struct CharTable {
  unsigned char bits[256];
  constexpr CharTable() : bits() {
    const char* white = " \t\n\r";
    for (const char* p = white; *p; ++p) bits[static_cast<unsigned char>(*p)] |= kWhite;
    const char* nameEnd = " \t\n\r/>";
    for (const char* p = nameEnd; *p; ++p) bits[static_cast<unsigned char>(*p)] |= kNameEnd;
    const char* delim = " \t\n\r<>=\\/?!";
    for (const char* p = delim; *p; ++p) bits[static_cast<unsigned char>(*p)] |= kWordDelim;
    bits[0] |= kNameEnd | kWordDelim | kTextStop | kTagStop;
    bits[static_cast<unsigned char>('<')] |= kTextStop;
    bits[static_cast<unsigned char>('>')] |= kTextStop | kTagStop;
    bits[static_cast<unsigned char>('"')] |= kTagStop;
    bits[static_cast<unsigned char>('\'')] |= kTagStop;
    for (int c = 'A'; c <= 'Z'; ++c) bits[c] |= kNameFirst;
    for (int c = 'a'; c <= 0x7F; ++c) bits[c] |= kNameFirst;
    bits[static_cast<unsigned char>('_')] |= kNameFirst;
    bits[static_cast<unsigned char>(':')] |= kNameFirst;
  }
};

constexpr CharTable kChars;

inline bool Is(char c, unsigned char cls) { return (kChars.bits[static_cast<unsigned char>(c)] & cls) != 0; }

// The word that names an unterminated construct, by the token kind reached.
const char* UnterminatedWord(TokenKind kind, bool inDoctype) {
  if (inDoctype) return "Doctype";
  switch (kind) {
    case TokenKind::StartTag: return "Element tag";
    case TokenKind::EndTag: return "Element end tag";
    case TokenKind::CData: return "CDATA Section";
    case TokenKind::ProcessingInstruction: return "Processing instruction";
    case TokenKind::Comment: return "Comment";
    case TokenKind::Doctype: return "Doctype";
    default: return "tag";
  }
}

// "%s at offset %d unterminated"
void SetUnterminated(XmlToken& token, const char* word, int32_t offset) {
  token.text.assign(word);
  token.text += " at offset ";
  token.text += std::to_string(offset);
  token.text += " unterminated";
  token.errorOffset = offset;
}

// "Incorrect %s at offset %d"
void SetIncorrect(XmlToken& token, const char* word, int32_t offset) {
  token.text.assign("Incorrect ");
  token.text += word;
  token.text += " at offset ";
  token.text += std::to_string(offset);
  token.errorOffset = offset;
}

// A markup declaration (<!ELEMENT, <!ATTLIST, <!ENTITY, <!NOTATION) belongs
// inside a DOCTYPE; met anywhere else it ends as an error token with this text.
void SetStrayDeclaration(XmlToken& token, int32_t offset) {
  token.text.assign("Markup declaration at offset ");
  token.text += std::to_string(offset);
  token.text += " outside Doctype";
  token.errorOffset = offset;
}

inline TokenKind Finish(ScanState& scan, XmlToken& token, TokenKind kind, int32_t last) {
  scan.position = last + 1;
  token.length = last + 1 - token.start;
  token.kind = kind;
  return kind;
}

// The text ends (at offset `nul`) inside a construct of the given kind.
inline TokenKind FinishUnterminated(ScanState& scan, XmlToken& token, TokenKind kind, int32_t nul) {
  SetUnterminated(token, UnterminatedWord(kind, false), token.start);
  return Finish(scan, token, TokenKind::Error, nul - 1);
}

// Offset of the first '>' at or after i that completes a two-character-prefixed
// closing sequence ("-->", "]]>", with `a` and `b` the characters before the
// '>'), or of the NUL that ends the text first. `b` is the one right before.
inline int32_t FindClosing3(const char* t, int32_t i, char a, char b) {
  for (;;) {
    const char* p = std::strchr(t + i, '>');
    if (p == nullptr) return i + static_cast<int32_t>(std::strlen(t + i));
    i = static_cast<int32_t>(p - t);
    if (i > 3 && t[i - 1] == b && t[i - 2] == a) return i;
    ++i;
  }
}

}  // namespace

TokenKind NextTokenStepwise(ScanState& scan, XmlToken& token) {
  const char* t = scan.text;
  const int32_t start = scan.position;
  token.start = start;
  token.selfClosing = false;
  if (t[start] == '\0') {
    token.length = 0;
    return TokenKind::EndOfText;
  }

  TokenKind kind = TokenKind::Error;
  int32_t last = start;
  const char* closing = nullptr;
  int32_t closingLength = 0;
  int32_t nameStart = -1;
  bool afterLt = false, afterBang = false, afterBangDash = false, afterBangBracket = false;
  bool whiteRun = false, inDoctype = false, inApostrophes = false, inQuotes = false;

  for (int32_t i = start;; ++i) {
    const char c = t[i];
    if (c == '\0') {
      last = i - 1;
      if (kind == TokenKind::Text || kind == TokenKind::Whitespace) break;
      SetUnterminated(token, UnterminatedWord(kind, inDoctype), start);
      kind = TokenKind::Error;
      break;
    }
    if (nameStart >= 0) {
      if (!Is(c, kNameEnd)) continue;
      if (kind == TokenKind::EndTag) {
        scan.nameStart = nameStart;
        scan.nameEnd = i - 1;
      } else {
        token.text.assign(t + nameStart, static_cast<size_t>(i - nameStart));
      }
      nameStart = -1;
    }
    if (closing != nullptr) {
      if (c == '>' && !inApostrophes && !inQuotes) {
        last = i;
        bool complete;
        if (closingLength == 1) {
          complete = true;
          if (kind == TokenKind::StartTag && t[i - 1] == '/') token.selfClosing = true;
        } else {
          complete = i > closingLength &&
                     std::memcmp(t + i - closingLength + 1, closing, static_cast<size_t>(closingLength - 1)) == 0;
        }
        if (!complete) continue;
        closing = nullptr;
        closingLength = 0;
        if (inDoctype) continue;
        if (kind == TokenKind::Error) SetStrayDeclaration(token, start);
        break;
      }
      if (c == '<' && kind == TokenKind::Text) {
        last = i - 1;
        break;
      }
      if (kind == TokenKind::StartTag) {
        if (c == '"' && !inApostrophes) inQuotes = !inQuotes;
        else if (c == '\'' && !inQuotes) inApostrophes = !inApostrophes;
      }
      continue;
    }
    if (!afterLt && !afterBang && !afterBangDash && !afterBangBracket && !whiteRun && !inDoctype) {
      if (c == '<') {
        afterLt = true;
      } else {
        kind = TokenKind::Whitespace;
        if (Is(c, kWhite)) {
          whiteRun = true;
        } else {
          closing = "<";
          closingLength = 1;
          kind = TokenKind::Text;
        }
      }
      continue;
    }
    if (whiteRun) {
      if (c == '<') {
        last = i - 1;
        break;
      }
      if (Is(c, kWhite)) continue;
      whiteRun = false;
      closing = "<";
      closingLength = 1;
      kind = TokenKind::Text;
      continue;
    }
    if (afterLt) {
      afterLt = false;
      if (Is(c, kNameFirst)) {
        kind = TokenKind::StartTag;
        closing = ">";
        closingLength = 1;
        nameStart = i;
      } else if (c == '/') {
        kind = TokenKind::EndTag;
        closing = ">";
        closingLength = 1;
        nameStart = i + 1;
      } else if (c == '!') {
        afterBang = true;
      } else if (c == '?') {
        kind = TokenKind::ProcessingInstruction;
        closing = "?>";
        closingLength = 2;
        nameStart = i + 1;
      } else {
        SetIncorrect(token, "tag name character", last);
        kind = TokenKind::Error;
        break;
      }
      continue;
    }
    if (afterBang) {
      afterBang = false;
      if (c == '-') {
        afterBangDash = true;
      } else if (c == '[' && !inDoctype) {
        afterBangBracket = true;
      } else if (c == 'D' && !inDoctype) {
        inDoctype = true;
      } else if (c == 'E' || c == 'A' || c == 'N') {
        kind = TokenKind::Error;
        closing = ">";
        closingLength = 1;
      } else {
        SetIncorrect(token, "! tag", last);
        kind = TokenKind::Error;
        break;
      }
      continue;
    }
    if (afterBangDash) {
      afterBangDash = false;
      if (c == '-') {
        kind = TokenKind::Comment;
        closing = "-->";
        closingLength = 3;
      } else {
        SetIncorrect(token, "comment tag", last);
        kind = TokenKind::Error;
        break;
      }
      continue;
    }
    if (afterBangBracket) {
      afterBangBracket = false;
      if (c == 'C') {
        kind = TokenKind::CData;
        closing = "]]>";
        closingLength = 3;
      } else {
        SetIncorrect(token, "tag", last);
        kind = TokenKind::Error;
        break;
      }
      continue;
    }
    // Inside a DOCTYPE, between its inner constructs.
    if (c == '<') {
      afterLt = true;
    } else if (c == '>') {
      last = i;
      kind = TokenKind::Doctype;
      break;
    }
  }
  return Finish(scan, token, kind, last);
}

// The fast form: each construct is recognised by its first characters and
// then scanned by a tight loop for what can end it. Every path gives the
// token, the position and the messages that the stepwise form gives.
TokenKind NextToken(ScanState& scan, XmlToken& token) {
  const char* t = scan.text;
  const int32_t start = scan.position;
  token.start = start;
  token.selfClosing = false;
  char c = t[start];
  if (c == '\0') {
    token.length = 0;
    return TokenKind::EndOfText;
  }

  if (c != '<') {
    int32_t i = start;
    if (Is(c, kWhite)) {
      do ++i;
      while (Is(t[i], kWhite));
      if (t[i] == '<' || t[i] == '\0') return Finish(scan, token, TokenKind::Whitespace, i - 1);
      // The first character after the white space starts character data and
      // is not itself looked at as a possible end.
    }
    ++i;
    while (!Is(t[i], kTextStop)) ++i;
    return Finish(scan, token, TokenKind::Text, t[i] == '>' ? i : i - 1);
  }

  c = t[start + 1];
  if (Is(c, kNameFirst)) {
    int32_t i = start + 2;
    while (!Is(t[i], kNameEnd)) ++i;
    if (t[i] == '\0') return FinishUnterminated(scan, token, TokenKind::StartTag, i);
    token.text.assign(t + start + 1, static_cast<size_t>(i - start - 1));
    for (;; ++i) {
      while (!Is(t[i], kTagStop)) ++i;
      const char d = t[i];
      if (d == '>') break;
      if (d == '\0') return FinishUnterminated(scan, token, TokenKind::StartTag, i);
      // A quoted run: only its own quote character (or the end of the text)
      // can end it; '>' and the other quote character are plain there.
      const char* close = std::strchr(t + i + 1, d);
      if (close == nullptr) {
        i += 1 + static_cast<int32_t>(std::strlen(t + i + 1));
        return FinishUnterminated(scan, token, TokenKind::StartTag, i);
      }
      i = static_cast<int32_t>(close - t);
    }
    if (t[i - 1] == '/') token.selfClosing = true;
    return Finish(scan, token, TokenKind::StartTag, i);
  }

  switch (c) {
    case '/': {
      int32_t i = start + 2;
      while (!Is(t[i], kNameEnd)) ++i;
      if (t[i] == '\0') return FinishUnterminated(scan, token, TokenKind::EndTag, i);
      scan.nameStart = start + 2;
      scan.nameEnd = i - 1;
      const char* close = std::strchr(t + i, '>');
      if (close == nullptr) {
        return FinishUnterminated(scan, token, TokenKind::EndTag, i + static_cast<int32_t>(std::strlen(t + i)));
      }
      return Finish(scan, token, TokenKind::EndTag, static_cast<int32_t>(close - t));
    }
    case '?': {
      int32_t i = start + 2;
      while (!Is(t[i], kNameEnd)) ++i;
      if (t[i] == '\0') return FinishUnterminated(scan, token, TokenKind::ProcessingInstruction, i);
      token.text.assign(t + start + 2, static_cast<size_t>(i - start - 2));
      for (;;) {
        const char* close = std::strchr(t + i, '>');
        if (close == nullptr)
          return FinishUnterminated(scan, token, TokenKind::ProcessingInstruction,
                                    i + static_cast<int32_t>(std::strlen(t + i)));
        i = static_cast<int32_t>(close - t);
        if (i > 2 && t[i - 1] == '?') return Finish(scan, token, TokenKind::ProcessingInstruction, i);
        ++i;
      }
    }
    case '!': {
      const char c2 = t[start + 2];
      if (c2 == '-' || c2 == '[') {
        const char c3 = t[start + 3];
        if (c3 == '\0') return FinishUnterminated(scan, token, TokenKind::Error, start + 3);
        if (c2 == '-' && c3 != '-') {
          SetIncorrect(token, "comment tag", start);
          return Finish(scan, token, TokenKind::Error, start);
        }
        if (c2 == '[' && c3 != 'C') {
          SetIncorrect(token, "tag", start);
          return Finish(scan, token, TokenKind::Error, start);
        }
        const TokenKind kind = c2 == '-' ? TokenKind::Comment : TokenKind::CData;
        const int32_t i = c2 == '-' ? FindClosing3(t, start + 4, '-', '-') : FindClosing3(t, start + 4, ']', ']');
        if (t[i] == '\0') return FinishUnterminated(scan, token, kind, i);
        return Finish(scan, token, kind, i);
      }
      if (c2 == 'D') return NextTokenStepwise(scan, token);
      if (c2 == 'E' || c2 == 'A' || c2 == 'N') {
        const int32_t i = start + 3;
        const char* close = std::strchr(t + i, '>');
        if (close == nullptr) {
          return FinishUnterminated(scan, token, TokenKind::Error, i + static_cast<int32_t>(std::strlen(t + i)));
        }
        SetStrayDeclaration(token, start);
        return Finish(scan, token, TokenKind::Error, static_cast<int32_t>(close - t));
      }
      if (c2 == '\0') return FinishUnterminated(scan, token, TokenKind::Error, start + 2);
      SetIncorrect(token, "! tag", start);
      return Finish(scan, token, TokenKind::Error, start);
    }
    case '\0':
      return FinishUnterminated(scan, token, TokenKind::Error, start + 1);
    default:
      SetIncorrect(token, "tag name character", start);
      return Finish(scan, token, TokenKind::Error, start);
  }
}

bool NextWord(ScanState& scan) {
  const char* t = scan.text;
  scan.quoted = false;
  int32_t i = scan.position;
  while (Is(t[i], kWhite)) ++i;
  const char c = t[i];
  if (c == '\0') {
    scan.nameStart = i;
    scan.nameEnd = i - 1;
    scan.position = i;
    return false;
  }
  if (c == '"' || c == '\'') {
    scan.quoted = true;
    int32_t j = i + 1;
    while (t[j] != '\0' && t[j] != c) ++j;
    scan.nameStart = i + 1;
    scan.nameEnd = j - 1;
    scan.position = t[j] != '\0' ? j + 1 : j;
    return true;
  }
  scan.nameStart = i;
  if (Is(c, kWordDelim)) {
    scan.nameEnd = i;
    scan.position = i + 1;
    return true;
  }
  int32_t j = i + 1;
  while (!Is(t[j], kWordDelim)) ++j;
  scan.nameEnd = j - 1;
  scan.position = j;
  return true;
}

bool MatchName(const ScanState& scan, const char* name) {
  if (name == nullptr) return false;
  const int32_t n = scan.nameEnd - scan.nameStart + 1;
  const char* range = scan.text + scan.nameStart;
  int32_t k = 0;
  if (n > 0) {
    for (; k < n; ++k) {
      if (name[k] == '\0' || name[k] != range[k]) return false;
    }
  }
  const char after = name[k];
  return after == '\0' || after == ' ' || after == '=' || after == '/' || after == '[';
}
