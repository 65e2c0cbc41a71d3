#include "xml/xml_tokenizer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

// Kinds print as their numbers in failure messages.
void PrintTo(TokenKind kind, std::ostream* out) { *out << static_cast<int32_t>(kind); }

namespace {

using Kind = TokenKind;

struct Tok {
  TokenKind kind;
  int32_t start;
  int32_t length;
  std::string text;  // checked for start tags, processing instructions and errors
  bool selfClosing;
};

using Scanner = TokenKind (*)(ScanState&, XmlToken&);

std::vector<Tok> Tokens(const std::string& text, Scanner scanner = NextToken) {
  std::vector<Tok> out;
  ScanState scan(text.c_str(), 0);
  XmlToken token;
  for (int guard = 0; guard < 1000; ++guard) {
    const TokenKind kind = scanner(scan, token);
    if (kind == Kind::EndOfText) break;
    EXPECT_EQ(token.kind, kind);
    const bool hasText = kind == Kind::StartTag || kind == Kind::ProcessingInstruction || kind == Kind::Error;
    out.push_back({kind, token.start, token.length, hasText ? token.text : std::string(), token.selfClosing});
    if (kind == Kind::Error) {
      // The offset that the message names is also given as a number.
      const std::string mark = "at offset " + std::to_string(token.errorOffset);
      const size_t at = token.text.find(mark);
      const size_t after = at + mark.size();
      EXPECT_TRUE(at != std::string::npos && (after == token.text.size() || token.text[after] == ' '))
          << token.text << " / errorOffset " << token.errorOffset;
      break;
    }
  }
  return out;
}

void ExpectTokens(const std::string& text, const std::vector<Tok>& expected) {
  for (Scanner scanner : {Scanner(NextToken), Scanner(NextTokenStepwise)}) {
    const std::vector<Tok> got = Tokens(text, scanner);
    ASSERT_EQ(got.size(), expected.size()) << "text: " << text;
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE("text: " + text + ", token " + std::to_string(i));
      EXPECT_EQ(got[i].kind, expected[i].kind);
      EXPECT_EQ(got[i].start, expected[i].start);
      EXPECT_EQ(got[i].length, expected[i].length);
      EXPECT_EQ(got[i].text, expected[i].text);
      EXPECT_EQ(got[i].selfClosing, expected[i].selfClosing);
    }
  }
}

}  // namespace

TEST(XmlTokenizer, KindsStartsAndLengths) {
  ExpectTokens("<a/>", {{Kind::StartTag, 0, 4, "a", true}});
  ExpectTokens("<a b='x>y'>", {{Kind::StartTag, 0, 11, "a", false}});
  ExpectTokens("<a b=\"x>y\">", {{Kind::StartTag, 0, 11, "a", false}});
  ExpectTokens("<a b=\"it's\" c='say \"hi\"'/>", {{Kind::StartTag, 0, 26, "a", true}});
  ExpectTokens("<a / >", {{Kind::StartTag, 0, 6, "a", false}});
  ExpectTokens("</a >", {{Kind::EndTag, 0, 5, "", false}});
  ExpectTokens("x > y<b>",
               {{Kind::Text, 0, 3, "", false}, {Kind::Text, 3, 2, "", false}, {Kind::StartTag, 5, 3, "b", false}});
  ExpectTokens("   <a>", {{Kind::Whitespace, 0, 3, "", false}, {Kind::StartTag, 3, 3, "a", false}});
  ExpectTokens(" \t\r\n", {{Kind::Whitespace, 0, 4, "", false}});
  ExpectTokens("  >x<a>", {{Kind::Text, 0, 4, "", false}, {Kind::StartTag, 4, 3, "a", false}});
  ExpectTokens("ab", {{Kind::Text, 0, 2, "", false}});
  ExpectTokens("<!-- c -->", {{Kind::Comment, 0, 10, "", false}});
  ExpectTokens("<!-->", {{Kind::Comment, 0, 5, "", false}});
  ExpectTokens("<![CDATA[<&>]]>", {{Kind::CData, 0, 15, "", false}});
  ExpectTokens("<?xml version=\"1.0\"?><r/>",
               {{Kind::ProcessingInstruction, 0, 21, "xml", false}, {Kind::StartTag, 21, 4, "r", true}});
  ExpectTokens(" <?>", {{Kind::Whitespace, 0, 1, "", false}, {Kind::ProcessingInstruction, 1, 3, "", false}});
  ExpectTokens("<?>?>", {{Kind::ProcessingInstruction, 0, 5, "", false}});
  ExpectTokens("<!DOCTYPE r [<!ENTITY e 'v'><!-- c -->]><r/>",
               {{Kind::Doctype, 0, 40, "", false}, {Kind::StartTag, 40, 4, "r", true}});
  ExpectTokens("<!DOCTYPE r><r/>", {{Kind::Doctype, 0, 12, "", false}, {Kind::StartTag, 12, 4, "r", true}});
  ExpectTokens("<\xE9t\xE9>", {{Kind::Error, 0, 1, "Incorrect tag name character at offset 0", false}});
  ExpectTokens("<a\xE9\xE8>\xE9", {{Kind::StartTag, 0, 5, "a\xE9\xE8", false}, {Kind::Text, 5, 1, "", false}});
  ExpectTokens("<a[1]>", {{Kind::StartTag, 0, 6, "a[1]", false}});
}

TEST(XmlTokenizer, EndTagNameRangeAndPosition) {
  const std::string text = "</ab >x";
  ScanState scan(text.c_str(), 0);
  XmlToken token;
  token.text = "untouched";
  ASSERT_EQ(NextToken(scan, token), Kind::EndTag);
  EXPECT_EQ(scan.nameStart, 2);
  EXPECT_EQ(scan.nameEnd, 3);
  EXPECT_EQ(scan.position, 6);
  EXPECT_EQ(token.text, "untouched");
  EXPECT_TRUE(MatchName(scan, "ab"));
}

TEST(XmlTokenizer, EndOfTextLeavesThePosition) {
  const std::string text = "<a/>";
  ScanState scan(text.c_str(), 0);
  XmlToken token;
  ASSERT_EQ(NextToken(scan, token), Kind::StartTag);
  EXPECT_EQ(scan.position, 4);
  EXPECT_EQ(NextToken(scan, token), Kind::EndOfText);
  EXPECT_EQ(token.start, 4);
  EXPECT_EQ(token.length, 0);
  EXPECT_EQ(scan.position, 4);
}

TEST(XmlTokenizer, ScanStopsAtNulByte) {
  const char text[] = "ab\0<c>";
  ScanState scan(text, 0);
  XmlToken token;
  ASSERT_EQ(NextToken(scan, token), Kind::Text);
  EXPECT_EQ(token.length, 2);
  EXPECT_EQ(NextToken(scan, token), Kind::EndOfText);
  const char tag[] = "<a\0>";
  ExpectTokens(std::string(tag, 4), {{Kind::Error, 0, 2, "Element tag at offset 0 unterminated", false}});
}

struct ErrorCase {
  const char* text;
  std::vector<Tok> tokens;  // the tokens before the error, then the error
};

TEST(XmlTokenizer, EveryMessageWithItsOffset) {
  const std::vector<ErrorCase> cases = {
      {"<1a>", {{Kind::Error, 0, 1, "Incorrect tag name character at offset 0", false}}},
      {"<.a>", {{Kind::Error, 0, 1, "Incorrect tag name character at offset 0", false}}},
      {"< a>", {{Kind::Error, 0, 1, "Incorrect tag name character at offset 0", false}}},
      {"<<a>", {{Kind::Error, 0, 1, "Incorrect tag name character at offset 0", false}}},
      {"<!x>", {{Kind::Error, 0, 1, "Incorrect ! tag at offset 0", false}}},
      {"<!-x-->", {{Kind::Error, 0, 1, "Incorrect comment tag at offset 0", false}}},
      {"<![X[", {{Kind::Error, 0, 1, "Incorrect tag at offset 0", false}}},
      {"<a", {{Kind::Error, 0, 2, "Element tag at offset 0 unterminated", false}}},
      {"<a b='x>", {{Kind::Error, 0, 8, "Element tag at offset 0 unterminated", false}}},
      {"<a b=\"x", {{Kind::Error, 0, 7, "Element tag at offset 0 unterminated", false}}},
      {"x</a", {{Kind::Text, 0, 1, "", false}, {Kind::Error, 1, 3, "Element end tag at offset 1 unterminated", false}}},
      {"</a ", {{Kind::Error, 0, 4, "Element end tag at offset 0 unterminated", false}}},
      {"ab<!-- c", {{Kind::Text, 0, 2, "", false}, {Kind::Error, 2, 6, "Comment at offset 2 unterminated", false}}},
      {"<!-- c ->", {{Kind::Error, 0, 9, "Comment at offset 0 unterminated", false}}},
      {"<![CDATA[x]>", {{Kind::Error, 0, 12, "CDATA Section at offset 0 unterminated", false}}},
      {"<?pi x", {{Kind::Error, 0, 6, "Processing instruction at offset 0 unterminated", false}}},
      {"<?>", {{Kind::Error, 0, 3, "Processing instruction at offset 0 unterminated", false}}},
      {"<?pi", {{Kind::Error, 0, 4, "Processing instruction at offset 0 unterminated", false}}},
      {"<!DOCTYPE x [<!ELEMENT y ANY>", {{Kind::Error, 0, 29, "Doctype at offset 0 unterminated", false}}},
      {"<!DOCTYPE x [<!-- c", {{Kind::Error, 0, 19, "Doctype at offset 0 unterminated", false}}},
      {"<", {{Kind::Error, 0, 1, "tag at offset 0 unterminated", false}}},
      {"<!", {{Kind::Error, 0, 2, "tag at offset 0 unterminated", false}}},
      {"<!-", {{Kind::Error, 0, 3, "tag at offset 0 unterminated", false}}},
      {"<![", {{Kind::Error, 0, 3, "tag at offset 0 unterminated", false}}},
      {"<!ELEMENT x", {{Kind::Error, 0, 11, "tag at offset 0 unterminated", false}}},
      {"<!DOCTYPE x [<!ELEMENT y><1>]>", {{Kind::Error, 0, 25, "Incorrect tag name character at offset 24", false}}},
      {"<!DOCTYPE x [<!D>]>", {{Kind::Error, 0, 1, "Incorrect ! tag at offset 0", false}}},
      {"<!DOCTYPE x [<![CDATA[x]]>]>", {{Kind::Error, 0, 1, "Incorrect ! tag at offset 0", false}}},
      // A markup declaration belongs inside a DOCTYPE.
      {"<!ELEMENT x ANY>", {{Kind::Error, 0, 16, "Markup declaration at offset 0 outside Doctype", false}}},
      {" <!ATTLIST x>",
       {{Kind::Whitespace, 0, 1, "", false},
        {Kind::Error, 1, 12, "Markup declaration at offset 1 outside Doctype", false}}},
      {"<!NOTATION x>", {{Kind::Error, 0, 13, "Markup declaration at offset 0 outside Doctype", false}}},
  };
  for (const ErrorCase& c : cases) ExpectTokens(c.text, c.tokens);
}

TEST(XmlTokenizer, NextWordCutsATagIntoWords) {
  const std::string text = "<x name = 'a b' />";
  ScanState scan(text.c_str(), 2);
  struct Word {
    std::string text;
    bool quoted;
  };
  const std::vector<Word> expected = {{"name", false}, {"=", false}, {"a b", true}, {"/", false}, {">", false}};
  for (const Word& w : expected) {
    ASSERT_TRUE(NextWord(scan));
    EXPECT_EQ(text.substr(scan.nameStart, scan.nameEnd - scan.nameStart + 1), w.text);
    EXPECT_EQ(scan.quoted, w.quoted);
  }
  EXPECT_FALSE(NextWord(scan));
  EXPECT_EQ(scan.nameStart, static_cast<int32_t>(text.size()));
  EXPECT_EQ(scan.nameEnd, static_cast<int32_t>(text.size()) - 1);
  EXPECT_EQ(scan.position, static_cast<int32_t>(text.size()));
  EXPECT_FALSE(scan.quoted);
}

TEST(XmlTokenizer, NextWordDelimitersAndOpenQuote) {
  const std::string text = "a\\b?c!d<e=\"open";
  ScanState scan(text.c_str(), 0);
  std::vector<std::string> words;
  while (NextWord(scan)) words.push_back(text.substr(scan.nameStart, scan.nameEnd - scan.nameStart + 1));
  EXPECT_EQ(words, (std::vector<std::string>{"a", "\\", "b", "?", "c", "!", "d", "<", "e", "=", "open"}));
  EXPECT_EQ(scan.position, static_cast<int32_t>(text.size()));
}

TEST(XmlTokenizer, MatchNameRules) {
  const std::string text = "Module";
  ScanState scan(text.c_str(), 0);
  ASSERT_TRUE(NextWord(scan));
  struct Case {
    const char* name;
    bool match;
  };
  for (const Case& c : std::vector<Case>{{"Module", true},
                                         {"Module=1", true},
                                         {"Module x", true},
                                         {"Module/", true},
                                         {"Module[2]", true},
                                         {"Modules", false},
                                         {"module", false},
                                         {"Modul", false},
                                         {"", false}}) {
    EXPECT_EQ(MatchName(scan, c.name), c.match) << c.name;
  }
  ScanState empty(text.c_str(), 0);
  empty.nameStart = 3;
  empty.nameEnd = 2;
  EXPECT_TRUE(MatchName(empty, ""));
  EXPECT_TRUE(MatchName(empty, "=x"));
  EXPECT_FALSE(MatchName(empty, "x"));
}

// The fast scan and the stepwise scan agree on every token of random markup.
TEST(XmlTokenizer, FastScanAgreesWithStepwiseScan) {
  const char alphabet[] = "<>/!?-[]CDEANx= '\"\t\n;&#\xE9";
  std::mt19937 random(12345);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    const int length = 1 + static_cast<int>(random() % 40);
    for (int i = 0; i < length; ++i) text += alphabet[random() % (sizeof(alphabet) - 1)];
    ScanState fast(text.c_str(), 0), slow(text.c_str(), 0);
    XmlToken a, b;
    for (;;) {
      const TokenKind ka = NextToken(fast, a);
      const TokenKind kb = NextTokenStepwise(slow, b);
      ASSERT_EQ(ka, kb) << text;
      ASSERT_EQ(a.start, b.start) << text;
      ASSERT_EQ(a.length, b.length) << text;
      ASSERT_EQ(fast.position, slow.position) << text;
      if (ka == Kind::EndOfText) break;
      ASSERT_EQ(a.selfClosing, b.selfClosing) << text;
      if (ka == Kind::StartTag || ka == Kind::ProcessingInstruction || ka == Kind::Error) {
        ASSERT_EQ(a.text, b.text) << text;
      }
      if (ka == Kind::EndTag) {
        ASSERT_EQ(fast.nameStart, slow.nameStart) << text;
        ASSERT_EQ(fast.nameEnd, slow.nameEnd) << text;
      }
      if (ka == Kind::Error) break;
    }
  }
}
