#include "xml/xml_document.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/failing_allocator.h"

namespace {

std::string TempPath(const std::string& name) { return ::testing::TempDir() + "korvalin_xml_" + name; }

std::string WriteTemp(const std::string& name, const std::string& bytes) {
  const std::string path = TempPath(name);
  FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr) << path;
  if (f != nullptr) {
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }
  return path;
}

uint32_t Level(const ElementPos& e) { return e.level & 0xFFFF; }

}  // namespace

TEST(XmlDocument, NewDocumentIsEmpty) {
  XmlDocument doc;
  EXPECT_EQ(doc.Status(), "Empty document");
  EXPECT_EQ(doc.ElementCount(), 1);
  EXPECT_EQ(doc.Capacity(), 8);
  EXPECT_EQ(doc.Text(), "");
  EXPECT_EQ(doc.Element(0).firstChild, 0);
  EXPECT_FALSE(doc.FindElement(""));
}

TEST(XmlDocument, SelfClosingRoot) {
  XmlDocument doc;
  ASSERT_TRUE(doc.SetDocument("<r/>"));
  EXPECT_EQ(doc.Status(), "");
  ASSERT_EQ(doc.ElementCount(), 2);
  const ElementPos& r = doc.Element(1);
  EXPECT_EQ(r.start, 0);
  EXPECT_EQ(r.length, 4);
  EXPECT_EQ(r.StartTagLength(), 4u);
  EXPECT_EQ(r.EndTagLength(), 0u);
  EXPECT_EQ(r.parent, 0);
  EXPECT_EQ(r.previousSibling, 1);
  EXPECT_EQ(r.level, 0x80000u);
  EXPECT_EQ(doc.Element(0).firstChild, 1);
  EXPECT_EQ(doc.Element(0).length, 4);
}

TEST(XmlDocument, TreeLinks) {
  XmlDocument doc;
  ASSERT_TRUE(doc.SetDocument("<r><a/><b>x</b></r>"));
  ASSERT_EQ(doc.ElementCount(), 4);
  const ElementPos& r = doc.Element(1);
  const ElementPos& a = doc.Element(2);
  const ElementPos& b = doc.Element(3);
  EXPECT_EQ(r.firstChild, 2);
  EXPECT_EQ(r.length, 19);
  EXPECT_EQ(r.StartTagLength(), 3u);
  EXPECT_EQ(r.EndTagLength(), 4u);
  EXPECT_EQ(a.parent, 1);
  EXPECT_EQ(a.nextSibling, 3);
  EXPECT_EQ(a.previousSibling, 3) << "a first child links to its parent's last child";
  EXPECT_EQ(a.level, 1u | 0x80000u);
  EXPECT_EQ(b.parent, 1);
  EXPECT_EQ(b.nextSibling, 0);
  EXPECT_EQ(b.previousSibling, 2);
  EXPECT_EQ(b.level, 1u);
  EXPECT_EQ(b.start, 7);
  EXPECT_EQ(b.length, 8);
  EXPECT_EQ(b.StartTagLength(), 3u);
  EXPECT_EQ(b.EndTagLength(), 4u);
  EXPECT_EQ(b.firstChild, 0);
}

TEST(XmlDocument, IndicesInDocumentOrderAndLevels) {
  XmlDocument doc;
  ASSERT_TRUE(doc.SetDocument("<r><a><c/><d><e/></d></a><b/><f/></r>"));
  ASSERT_EQ(doc.ElementCount(), 8);
  // index: r1 a2 c3 d4 e5 b6 f7
  const int32_t parents[] = {0, 0, 1, 2, 2, 4, 1, 1};
  const uint32_t levels[] = {0, 0, 1, 2, 2, 3, 1, 1};
  for (int32_t i = 1; i < 8; ++i) {
    EXPECT_EQ(doc.Element(i).parent, parents[i]) << i;
    EXPECT_EQ(Level(doc.Element(i)), levels[i]) << i;
  }
  EXPECT_EQ(doc.Element(1).firstChild, 2);
  EXPECT_EQ(doc.Element(2).previousSibling, 7);
  EXPECT_EQ(doc.Element(2).nextSibling, 6);
  EXPECT_EQ(doc.Element(6).nextSibling, 7);
  EXPECT_EQ(doc.Element(7).previousSibling, 6);
  EXPECT_EQ(doc.Element(3).previousSibling, 4);
  EXPECT_EQ(doc.Element(5).previousSibling, 5) << "an only child links to itself";
}

struct ParseCase {
  const char* text;
  bool ok;
  const char* status;
};

TEST(XmlDocument, ParseOutcomesAndMessages) {
  const std::vector<ParseCase> cases = {
      {"", false, "Empty document"},
      {"   \r\n\t", false, "Root element not found"},
      {"just text", false, "Root element not found"},
      {"<!-- c --><?pi x?>", false, "Root element not found"},
      {"<a>", false, "Element 'a' at offset 0 not ended"},
      {"<a><b>", false, "Element 'b' at offset 3 not ended"},
      {"<a><b></a>", false, "End tag 'a' at offset 7 does not match start tag 'b' at offset 3"},
      {"</a>", false, "No start tag for end tag 'a' at offset 0"},
      {"<a></a></b>", false, "No start tag for end tag 'b' at offset 7"},
      {"<a/><b/>", false, "Element 'b' at offset 4 is sibling to root"},
      {"<a></a><b></b>", false, "Element 'b' at offset 7 is sibling to root"},
      {"<a><1/></a>", false, "Incorrect tag name character at offset 3"},
      {"<a><!ENTITY x 'y'></a>", false, "Markup declaration at offset 3 outside Doctype"},
      {"<a>x</a", false, "Element end tag at offset 4 unterminated"},
      {"<a[1]></a>", true, ""},
      {"<a=b></a>", true, ""},
      {"<ab></a>", false, "End tag 'a' at offset 5 does not match start tag 'ab' at offset 0"},
      {"<a></ab>", false, "End tag 'ab' at offset 4 does not match start tag 'a' at offset 0"},
      {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ELEMENT r ANY>]>\n<!-- c -->x<r/>\n<!-- after -->tail",
       true, ""},
  };
  for (const ParseCase& c : cases) {
    XmlDocument doc;
    EXPECT_EQ(doc.SetDocument(c.text), c.ok) << c.text;
    EXPECT_EQ(doc.Status(), c.status) << c.text;
    if (!c.ok) {
      EXPECT_EQ(doc.ElementCount(), 1) << c.text;
      EXPECT_EQ(doc.Element(0).firstChild, 0) << c.text;
      EXPECT_EQ(doc.Element(0).length, 0) << c.text;
      EXPECT_EQ(doc.Text(), c.text) << "the text stays";
    }
    // A failure at a place in the text gives that place as a number too: the
    // first offset that the message names.
    const std::string status = c.status;
    const size_t at = status.find("at offset ");
    XmlTextPosition position;
    if (at == std::string::npos) {
      EXPECT_FALSE(doc.FailurePosition(&position)) << c.text;
    } else {
      ASSERT_TRUE(doc.FailurePosition(&position)) << c.text;
      EXPECT_EQ(position.offset, std::stoi(status.substr(at + 10))) << c.text;
    }
  }
}

struct PositionCase {
  const char* text;
  int32_t offset;
  int32_t line;
  int32_t column;
};

TEST(XmlDocument, FailurePositionCountsLinesAndColumnsFromOne) {
  const std::vector<PositionCase> cases = {
      {"<1>", 0, 1, 1},
      {"<a>x</b>", 5, 1, 6},                   // an end tag that does not match: its '/'

      {"<a>\n  <1/></a>", 6, 2, 3},
      {"<a>\r\n  <1/></a>", 7, 2, 3},        // a carriage return and line feed end one line
      {"<a>\r  <1/></a>", 6, 2, 3},           // a carriage return alone ends a line
      {"<a>\n\r\n\r<1/></a>", 7, 4, 1},
      {"<r>\n\t<a>\n\t</r>", 11, 3, 3},
      {"<r/>\n<s/>", 5, 2, 1},
  };
  for (const PositionCase& c : cases) {
    XmlDocument doc;
    EXPECT_FALSE(doc.SetDocument(c.text)) << c.text;
    XmlTextPosition position;
    ASSERT_TRUE(doc.FailurePosition(&position)) << c.text << ": " << doc.Status();
    EXPECT_EQ(position.offset, c.offset) << c.text;
    EXPECT_EQ(position.line, c.line) << c.text;
    EXPECT_EQ(position.column, c.column) << c.text;
  }
}

TEST(XmlPositionInText, CountsLinesAndColumnsFromOne) {
  struct Case {
    const char* text;
    int32_t offset;
    int32_t line;
    int32_t column;
  } cases[] = {
      {"abc", 0, 1, 1},     {"abc", 2, 1, 3},         {"a\nbc", 2, 2, 1},  {"a\r\nbc", 3, 2, 1},
      {"a\r\nbc", 4, 2, 2}, {"a\rb", 2, 2, 1},        {"\n\n\nx", 3, 4, 1}, {"ab", 99, 1, 3},
      {"a\nb", -1, 1, 1},
  };
  for (const Case& c : cases) {
    const XmlTextPosition p = XmlPositionInText(c.text, c.offset);
    EXPECT_EQ(p.offset, c.offset) << c.text << " " << c.offset;
    EXPECT_EQ(p.line, c.line) << c.text << " " << c.offset;
    EXPECT_EQ(p.column, c.column) << c.text << " " << c.offset;
  }
}

TEST(XmlDocument, FailurePositionFollowsTheLastLoad) {
  const std::string bad = WriteTemp("where.xml", "<r>\r\n<a></r>");
  XmlDocument doc;
  XmlTextPosition position{-5, -5, -5};
  EXPECT_FALSE(doc.LoadFile(bad.c_str()));
  ASSERT_TRUE(doc.FailurePosition(&position)) << "the load message does not move the place";
  EXPECT_EQ(position.offset, 9);
  EXPECT_EQ(position.line, 2);
  EXPECT_EQ(position.column, 5);
  // A file that cannot be opened, and a good document, fail at no place; the
  // answer is then left alone.
  const std::string missing = TempPath("where_missing.xml");
  std::remove(missing.c_str());
  position = XmlTextPosition{-5, -5, -5};
  EXPECT_FALSE(doc.LoadFile(missing.c_str()));
  EXPECT_FALSE(doc.FailurePosition(&position));
  EXPECT_EQ(position.offset, -5);
  EXPECT_TRUE(doc.SetDocument("<r/>"));
  EXPECT_FALSE(doc.FailurePosition(&position));
  EXPECT_EQ(position.line, -5);
  std::remove(bad.c_str());
}

TEST(XmlDocument, LongNamesAppearInFull) {
  const std::string name(5000, 'n');
  XmlDocument doc;
  EXPECT_FALSE(doc.SetDocument(("<" + name + ">").c_str()));
  EXPECT_EQ(doc.Status(), "Element '" + name + "' at offset 0 not ended");
}

TEST(XmlDocument, TagsTooLongForTheirLengthFieldsAreRefused) {
  XmlDocument doc;
  // A start tag of 4 MiB - 1 characters still fits.
  std::string fits = "<a" + std::string((1 << 22) - 4, ' ') + ">";
  ASSERT_EQ(fits.size(), (1u << 22) - 1);
  EXPECT_TRUE(doc.SetDocument((fits + "</a>").c_str()));
  EXPECT_EQ(doc.Element(1).StartTagLength(), (1u << 22) - 1);
  EXPECT_EQ(doc.Element(1).EndTagLength(), 4u);

  std::string tooLong = "<r><a" + std::string((1 << 22) - 3, ' ') + "></a></r>";
  EXPECT_FALSE(doc.SetDocument(tooLong.c_str()));
  EXPECT_EQ(doc.Status(), "Start tag 'a' at offset 3 too long");
  EXPECT_EQ(doc.ElementCount(), 1);

  std::string endFits = "<r><a></a" + std::string(1023 - 4, ' ') + "></r>";
  EXPECT_TRUE(doc.SetDocument(endFits.c_str()));
  EXPECT_EQ(doc.Element(2).EndTagLength(), 1023u);
  EXPECT_EQ(doc.Element(2).StartTagLength(), 3u);

  std::string endTooLong = "<r><a></a" + std::string(1024 - 4, ' ') + "></r>";
  EXPECT_FALSE(doc.SetDocument(endTooLong.c_str()));
  EXPECT_EQ(doc.Status(), "End tag 'a' at offset 6 too long");
}

TEST(XmlDocument, DeepNestingBeyondTheLevelFieldIsRefused) {
  std::string ok, tooDeep;
  for (int i = 0; i < 65536; ++i) ok += "<e>";
  for (int i = 0; i < 65536; ++i) ok += "</e>";
  XmlDocument doc;
  ASSERT_TRUE(doc.SetDocument(ok.c_str()));
  EXPECT_EQ(doc.Element(65536).level & 0xFFFF, 0xFFFFu);
  for (int i = 0; i < 65537; ++i) tooDeep += "<e>";
  EXPECT_FALSE(doc.SetDocument(tooDeep.c_str()));
  EXPECT_EQ(doc.Status(), "Element 'e' at offset " + std::to_string(65536 * 3) + " nested too deeply");
}

TEST(XmlDocument, ReservationAndGrowthByHalf) {
  XmlDocument doc;
  // 64 x 1000 bytes with 600 elements: one record per 64 bytes plus 8.
  std::string text = "<r>";
  for (int i = 0; i < 599; ++i) text += "<e/>";
  text += "</r>";
  text += std::string(64 * 1000 - text.size(), ' ');
  ASSERT_TRUE(doc.SetDocument(text.c_str()));
  EXPECT_EQ(doc.Capacity(), 1008);
  EXPECT_EQ(doc.ElementCount(), 601);

  // 2000 elements in a short text: 8 + n/64 records, then growth by half.
  std::string many = "<r>";
  for (int i = 0; i < 1999; ++i) many += "<e/>";
  many += "</r>";
  XmlDocument grown;
  ASSERT_TRUE(grown.SetDocument(many.c_str()));
  EXPECT_EQ(grown.ElementCount(), 2001);
  int32_t capacity = static_cast<int32_t>(many.size() / 64 + 8);
  while (capacity < 2001) capacity += capacity / 2;  // the count equals the capacity at each growth
  EXPECT_EQ(grown.Capacity(), capacity);
}

TEST(XmlDocument, ReserveStepsOverSegments) {
  XmlDocument doc;
  ASSERT_EQ(doc.Capacity(), 8);
  // A large request adds one segment at most, and fills the one before it.
  EXPECT_TRUE(doc.Reserve(300000));
  EXPECT_EQ(doc.Capacity(), 2 * 65536);
  EXPECT_TRUE(doc.Reserve(300000));
  EXPECT_EQ(doc.Capacity(), 3 * 65536);
  EXPECT_TRUE(doc.Reserve(300000));
  EXPECT_EQ(doc.Capacity(), 4 * 65536);
  EXPECT_TRUE(doc.Reserve(300000));
  EXPECT_EQ(doc.Capacity(), 300000);
  EXPECT_TRUE(doc.Reserve(100));
  EXPECT_EQ(doc.Capacity(), 300000) << "the capacity never shrinks";
  XmlDocument small;
  EXPECT_TRUE(small.Reserve(65536));
  EXPECT_EQ(small.Capacity(), 65536);
  EXPECT_TRUE(small.Reserve(65537));
  EXPECT_EQ(small.Capacity(), 65537);
}

TEST(XmlDocument, MoreThan65536ElementsReadBackEveryRecord) {
  const int children = 200000;
  std::string text = "<root>";
  text.reserve(children * 12);
  std::vector<int32_t> starts(children);
  for (int i = 0; i < children; ++i) {
    starts[i] = static_cast<int32_t>(text.size());
    text += (i % 3 == 0) ? "<i a='1'/>" : "<item/>";
  }
  text += "</root>";
  XmlDocument doc;
  ASSERT_TRUE(doc.SetDocument(text.c_str())) << doc.Status();
  ASSERT_EQ(doc.ElementCount(), children + 2);
  EXPECT_GE(doc.Capacity(), children + 2);
  EXPECT_EQ(doc.Element(1).firstChild, 2);
  EXPECT_EQ(doc.Element(2).previousSibling, children + 1);
  for (int i = 0; i < children; ++i) {
    const int32_t index = i + 2;
    const ElementPos& e = doc.Element(index);
    ASSERT_EQ(e.start, starts[i]) << index;
    ASSERT_EQ(e.length, (i % 3 == 0) ? 10 : 7) << index;
    ASSERT_EQ(e.parent, 1) << index;
    ASSERT_EQ(e.nextSibling, i + 1 < children ? index + 1 : 0) << index;
    if (i > 0) {
      ASSERT_EQ(e.previousSibling, index - 1) << index;
    }
  }
  // The cursor walks all of them.
  doc.Rewind();
  ASSERT_TRUE(doc.FindElement("root"));
  doc.EnterElement();
  int found = 0;
  while (doc.FindElement("item")) ++found;
  EXPECT_EQ(found, children - (children + 2) / 3);
  // A second parse of the same document reuses the array.
  const int32_t capacity = doc.Capacity();
  ASSERT_TRUE(doc.SetDocument(text.c_str()));
  EXPECT_EQ(doc.Capacity(), capacity);
  EXPECT_EQ(doc.Element(children + 1).start, starts[children - 1]);
}

TEST(XmlDocument, LoadFileReadsAndParses) {
  const std::string path = WriteTemp("good.xml", "<r><a/></r>");
  XmlDocument doc;
  ASSERT_TRUE(doc.LoadFile(path.c_str()));
  EXPECT_EQ(doc.Status(), "11 bytes");
  EXPECT_EQ(doc.ElementCount(), 3);
  std::remove(path.c_str());
}

TEST(XmlDocument, LoadFileKeepsTheLoadMessageInFrontOfParseErrors) {
  const std::string empty = WriteTemp("empty.xml", "");
  const std::string bad = WriteTemp("bad.xml", "<a><b></a>");
  XmlDocument doc;
  EXPECT_FALSE(doc.LoadFile(empty.c_str()));
  EXPECT_EQ(doc.Status(), "0 bytes, Empty document");
  EXPECT_FALSE(doc.LoadFile(bad.c_str()));
  EXPECT_EQ(doc.Status(), "10 bytes, End tag 'a' at offset 7 does not match start tag 'b' at offset 3");
  EXPECT_EQ(doc.ElementCount(), 1);
  // Then a good file parses from the start again.
  const std::string good = WriteTemp("good2.xml", "<r>\r\n  <m name=\"x\"/>\r\n</r>\r\n");
  EXPECT_TRUE(doc.LoadFile(good.c_str()));
  EXPECT_EQ(doc.Status(), "28 bytes");
  EXPECT_EQ(doc.ElementCount(), 3);
  for (const std::string& p : {empty, bad, good}) std::remove(p.c_str());
}

TEST(XmlDocument, LoadFileKeepsByteOrderMarkAndNulBytes) {
  const std::string bytes("\xEF\xBB\xBF<r/>\0junk", 12);
  const std::string path = WriteTemp("bom.xml", bytes);
  XmlDocument doc;
  EXPECT_TRUE(doc.LoadFile(path.c_str()));
  EXPECT_EQ(doc.Text(), bytes);
  EXPECT_EQ(doc.Element(0).length, 12);
  EXPECT_EQ(doc.Element(1).start, 3);
  std::remove(path.c_str());
}

TEST(XmlDocument, MissingFileLeavesTheDocumentAsItWas) {
  XmlDocument doc;
  ASSERT_TRUE(doc.SetDocument("<r><a/><b/></r>"));
  ASSERT_TRUE(doc.FindElement("r"));
  ASSERT_TRUE(doc.EnterElement());
  ASSERT_TRUE(doc.FindElement("b"));
  const std::string missing = TempPath("does_not_exist.xml");
  std::remove(missing.c_str());
  EXPECT_FALSE(doc.LoadFile(missing.c_str()));
  EXPECT_EQ(doc.Status(), std::strerror(ENOENT));
  EXPECT_EQ(doc.Text(), "<r><a/><b/></r>");
  EXPECT_EQ(doc.ElementCount(), 4);
  EXPECT_EQ(doc.CursorParent(), 1);
  EXPECT_EQ(doc.CursorCurrent(), 3);
  EXPECT_FALSE(doc.LoadFile(nullptr));
  EXPECT_EQ(doc.ElementCount(), 4);
}

TEST(XmlDocument, SetDocumentWithNoTextAndParseResetsTheCursor) {
  XmlDocument doc;
  ASSERT_TRUE(doc.SetDocument("<r><a/></r>"));
  ASSERT_TRUE(doc.FindElement("r"));
  EXPECT_TRUE(doc.Parse());
  EXPECT_EQ(doc.CursorParent(), 0);
  EXPECT_EQ(doc.CursorCurrent(), 0);
  EXPECT_FALSE(doc.SetDocument(nullptr));
  EXPECT_EQ(doc.Status(), "Empty document");
  EXPECT_EQ(doc.Text(), "");
}

TEST(XmlDocument, ElementOutsideTheRecordsReadsAsNone) {
  XmlDocument doc;
  ASSERT_TRUE(doc.SetDocument("<r/>"));
  for (int32_t index : {-1, 2, 1000, 1 << 30}) {
    const ElementPos& e = doc.Element(index);
    EXPECT_EQ(e.start, 0);
    EXPECT_EQ(e.firstChild, 0);
    EXPECT_EQ(e.nextSibling, 0);
  }
}

// The document's promise: running out of memory is a failed load or parse
// with the status "Out of memory", or the empty text from a read; nothing
// is thrown. Assertions come after each failing scope, since they allocate.
TEST(XmlDocument, OutOfMemoryFailsALoadWithItsStatusAndThrowsNothing) {
  XmlDocument doc;
  ASSERT_TRUE(doc.SetDocument("<root><child/></root>"));
  const std::string path = WriteTemp("out_of_memory.xml", "<other><more/></other>");
  bool loaded = true, threw = false;
  try {
    testsupport::FailingAllocations failing;
    loaded = doc.LoadFile(path.c_str());
  } catch (...) {
    threw = true;
  }
  EXPECT_FALSE(threw);
  EXPECT_FALSE(loaded);
  EXPECT_EQ(doc.Status(), "Out of memory");
  // The file's bytes never arrived: the document read before stays.
  doc.Rewind();
  EXPECT_TRUE(doc.FindElement("root"));

  bool set = true;
  try {
    testsupport::FailingAllocations failing;
    set = doc.SetDocument("<a><b/></a>");
  } catch (...) {
    threw = true;
  }
  EXPECT_FALSE(threw);
  EXPECT_FALSE(set);
  EXPECT_EQ(doc.Status(), "Out of memory");
  EXPECT_EQ(doc.ElementCount(), 1);
  // With memory again, the same calls succeed.
  EXPECT_TRUE(doc.LoadFile(path.c_str())) << doc.Status();
  std::remove(path.c_str());
}

TEST(XmlDocument, OutOfMemoryReadsAsTheEmptyText) {
  // Values longer than a string holds without allocating.
  const std::string value = "a value longer than any string keeps inside itself";
  XmlDocument doc;
  ASSERT_TRUE(doc.SetDocument(("<root><child name=\"" + value + "\">" + value + "</child></root>").c_str()));
  doc.Rewind();
  ASSERT_TRUE(doc.FindElement("root"));
  ASSERT_TRUE(doc.EnterElement());
  ASSERT_TRUE(doc.FindElement("child"));
  std::string attribute = "unchanged", text = "unchanged";
  bool threw = false;
  try {
    testsupport::FailingAllocations failing;
    attribute = doc.GetAttribute("name");
    text = doc.GetElementText();
  } catch (...) {
    threw = true;
  }
  EXPECT_FALSE(threw);
  EXPECT_EQ(attribute, "");
  EXPECT_EQ(text, "");
  EXPECT_EQ(doc.GetAttribute("name"), value);
  EXPECT_EQ(doc.GetElementText(), value);
}
