#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "xml/xml_document.h"

namespace {

const char kConfig[] =
    "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
    "<korvalin>\n"
    "  <Configuration>\n"
    "    <Modules>\n"
    "      <Module name=\"AFSPatch\" enable=\"1\">\n"
    "        <PatchFolder>patch1</PatchFolder>\n"
    "        <PatchFolder>patch2</PatchFolder>\n"
    "      </Module>\n"
    "      <Module name='MusicSelector' enable = '0' config=\"music.xml\"/>\n"
    "    </Modules>\n"
    "    <Debug><Console>1</Console><Log> 1 </Log></Debug>\n"
    "  </Configuration>\n"
    "</korvalin>\n";

// The current element's text after walking `path` from the top, one name per level.
std::string TextAt(XmlDocument& doc, const std::vector<const char*>& path) {
  doc.Rewind();
  for (size_t i = 0; i < path.size(); ++i) {
    if (!doc.FindElement(path[i])) return "<not found>";
    if (i + 1 < path.size()) doc.EnterElement();
  }
  return doc.GetElementText();
}

// The root's attribute or text of a one-element document.
std::string RootAttribute(const std::string& text, const char* name) {
  XmlDocument doc;
  EXPECT_TRUE(doc.SetDocument(text.c_str())) << text << ": " << doc.Status();
  EXPECT_TRUE(doc.FindElement(""));
  return doc.GetAttribute(name);
}

std::string RootText(const std::string& text) {
  XmlDocument doc;
  EXPECT_TRUE(doc.SetDocument(text.c_str())) << text << ": " << doc.Status();
  EXPECT_TRUE(doc.FindElement(""));
  return doc.GetElementText();
}

}  // namespace

TEST(XmlNavigation, ConfigurationWalk) {
  XmlDocument doc;
  ASSERT_TRUE(doc.SetDocument(kConfig)) << doc.Status();
  doc.Rewind();
  ASSERT_TRUE(doc.FindElement("korvalin"));
  EXPECT_FALSE(doc.FindElement("")) << "one top-level element";
  EXPECT_TRUE(doc.EnterElement());
  ASSERT_TRUE(doc.FindElement("Configuration"));
  EXPECT_TRUE(doc.EnterElement());
  EXPECT_FALSE(doc.EnterElement()) << "no current element after entering";
  ASSERT_TRUE(doc.FindElement("Modules"));
  doc.EnterElement();
  std::vector<std::string> names, enables, configs;
  while (doc.FindElement("Module")) {
    names.push_back(doc.GetAttribute("name"));
    enables.push_back(doc.GetAttribute("enable"));
    configs.push_back(doc.GetAttribute("config"));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"AFSPatch", "MusicSelector"}));
  EXPECT_EQ(enables, (std::vector<std::string>{"1", "0"}));
  EXPECT_EQ(configs, (std::vector<std::string>{"", "music.xml"}));
  EXPECT_EQ(doc.GetAttribute("name"), "MusicSelector") << "the cursor stays on the last one found";

  // Into the first module for its folders.
  doc.Rewind();
  doc.FindElement("korvalin");
  doc.EnterElement();
  doc.FindElement("Configuration");
  doc.EnterElement();
  doc.FindElement("Modules");
  doc.EnterElement();
  ASSERT_TRUE(doc.FindElement("Module name"));
  doc.EnterElement();
  std::vector<std::string> folders;
  while (doc.FindElement("PatchFolder")) folders.push_back(doc.GetElementText());
  EXPECT_EQ(folders, (std::vector<std::string>{"patch1", "patch2"}));

  EXPECT_EQ(TextAt(doc, {"korvalin", "Configuration", "Debug", "Console"}), "1");
  EXPECT_EQ(TextAt(doc, {"korvalin", "Configuration", "Debug", "Log"}), " 1 ");
  EXPECT_EQ(TextAt(doc, {"korvalin", "Configuration", "Debug", "File"}), "<not found>");
  EXPECT_EQ(TextAt(doc, {"korvalin", "Configuration"}), "") << "an element with children has no text";
}

TEST(XmlNavigation, FindElementVisitsMatchingSiblingsInOrder) {
  XmlDocument doc;
  ASSERT_TRUE(doc.SetDocument("<r><Music i='1'/><Other/><Music i='3'/><Musics/></r>"));
  doc.FindElement("r");
  doc.EnterElement();
  ASSERT_TRUE(doc.FindElement("Music"));
  EXPECT_EQ(doc.GetAttribute("i"), "1");
  ASSERT_TRUE(doc.FindElement("Music"));
  EXPECT_EQ(doc.GetAttribute("i"), "3");
  EXPECT_FALSE(doc.FindElement("Music"));
  EXPECT_EQ(doc.CursorCurrent(), 4);
  EXPECT_EQ(doc.CursorParent(), 1);
  EXPECT_TRUE(doc.FindElement(""));
  EXPECT_EQ(doc.CursorCurrent(), 5);
  EXPECT_FALSE(doc.FindElement(""));
  EXPECT_FALSE(doc.FindElement(nullptr));
}

TEST(XmlNavigation, FindElementWithoutEnterLooksAmongLaterSiblings) {
  XmlDocument doc;
  ASSERT_TRUE(doc.SetDocument("<r><Configuration><Modules/></Configuration><Modules x='later'/></r>"));
  doc.FindElement("r");
  doc.EnterElement();
  ASSERT_TRUE(doc.FindElement("Configuration"));
  ASSERT_TRUE(doc.FindElement("Modules"));
  EXPECT_EQ(doc.GetAttribute("x"), "later");
  EXPECT_EQ(doc.CursorCurrent(), 4);
}

TEST(XmlNavigation, FailedParseFindsNothing) {
  XmlDocument doc;
  EXPECT_FALSE(doc.SetDocument("<r><a></r>"));
  EXPECT_FALSE(doc.FindElement("r"));
  EXPECT_FALSE(doc.FindElement(""));
  EXPECT_EQ(doc.GetAttribute("a"), "");
  EXPECT_EQ(doc.GetElementText(), "");
  EXPECT_FALSE(doc.EnterElement());
}

struct AttributeCase {
  const char* text;
  const char* name;
  const char* value;
};

TEST(XmlNavigation, AttributeRules) {
  const std::vector<AttributeCase> cases = {
      {"<Module name=\"AFSPatch\" enable=\"1\"></Module>", "name", "AFSPatch"},
      {"<Module name=\"AFSPatch\" enable=\"1\"></Module>", "enable", "1"},
      {"<Module name=\"AFSPatch\" enable=\"1\"/>", "enable", "1"},
      {"<Module name=\"AFSPatch\" enable=\"1\"/>", "missing", ""},
      {"<a name = 'x'/>", "name", "x"},
      {"<a\tname\n=\r\n\"x y\"/>", "name", "x y"},
      {"<a enable=1/>", "enable", ""},
      {"<a Name='x'/>", "name", ""},
      {"<a x y=\"1\" x=\"2\"/>", "x", ""},
      {"<a x=\"name\" name=\"v\"/>", "name", "v"},
      {"<a name=\"\"/>", "name", ""},
      {"<a v=\"x &amp; y &lt;z&gt; &#65;&#x42;\"/>", "v", "x & y <z> AB"},
      {"<a v='say \"hi\"'/>", "v", "say \"hi\""},
      {"<a b='1'/>", "a", ""},
      {"<a b='1'/>", "b=ignored", "1"},
      {"<?pi?><a b='1'/>", "b", "1"},
      {"<a b='1'/>", "", ""},
      {"<a b='1'/>", nullptr, ""},
  };
  for (const AttributeCase& c : cases) {
    EXPECT_EQ(RootAttribute(c.text, c.name), c.value) << c.text << " / " << (c.name ? c.name : "(none)");
  }
}

TEST(XmlNavigation, AttributesNeedACurrentElement) {
  XmlDocument doc;
  ASSERT_TRUE(doc.SetDocument("<r a='1'><b c='2'/></r>"));
  EXPECT_EQ(doc.GetAttribute("a"), "");
  ASSERT_TRUE(doc.FindElement("r"));
  EXPECT_EQ(doc.GetAttribute("a"), "1");
  doc.EnterElement();
  EXPECT_EQ(doc.GetAttribute("a"), "");
  ASSERT_TRUE(doc.FindElement("b"));
  EXPECT_EQ(doc.GetAttribute("c"), "2");
  EXPECT_EQ(doc.GetAttribute("a"), "") << "the child's tag ends before anything else";
}

struct TextCase {
  const char* text;
  const char* value;
};

TEST(XmlNavigation, ElementTextAroundCommentsAndCData) {
  const std::vector<TextCase> cases = {
      {"<Console>1</Console>", "1"},
      {"<Log> 1 </Log>", " 1 "},
      {"<a/>", ""},
      {"<a></a>", ""},
      {"<a><b/></a>", ""},
      {"<a>x<!-- c -->y</a>", "xy"},
      {"<a>x>  <!--c-->z</a>", "x>z"},
      {"<a> <!-- c --> </a>", ""},
      {"<a><![CDATA[<&>]]></a>", "<&>"},
      {"<a>x <![CDATA[&amp;]]> y</a>", "x &amp; y"},
      {"<a><![CDATA[]]></a>", ""},
      {"<a><![CDATA]]></a>", ""},
      {"<a><![C]]></a>", ""},
      {"<a>x &amp; y</a>", "x & y"},
      {"<a>x > y</a>", "x > y"},
      {"<a>1<?pi x?>2</a>", "12"},
      {"<a>\r\n  line\r\n</a>", "\r\n  line\r\n"},
  };
  for (const TextCase& c : cases) EXPECT_EQ(RootText(c.text), c.value) << c.text;
}

TEST(XmlNavigation, DecodeTextReferences) {
  const std::vector<TextCase> cases = {
      {"x &amp; y &lt;z&gt; &#65;&#x42;", "x & y <z> AB"},
      {"&apos;&quot;", "'\""},
      {"&#233;", "\xC3\xA9"},
      {"&#x20AC;", "\xE2\x82\xAC"},
      {"&#x7F;&#x80;&#x7FF;&#x800;&#xFFFF;", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
      {"&#x10000;&#x1F600;&#x10FFFF;", "\xF0\x90\x80\x80\xF0\x9F\x98\x80\xF4\x8F\xBF\xBF"},
      {"&#x110000;", "&#x110000;"},
      {"&#-65;", "&#-65;"},
      {"&#x-41;", "&#x-41;"},
      {"&#+65;", "A"},
      {"&# 65;", "A"},
      {"&#65x;", "A"},
      {"&#0000065;", "A"},
      {"&#00000065;", "&#00000065;"},
      {"&#x0041;", "A"},
      {"&foo;", "&foo;"},
      {"&#;", "&#;"},
      {"&#0;", "&#0;"},
      {"&#x;", "&#x;"},
      {"&#X41;", "&#X41;"},
      {"&#12345678;", "&#12345678;"},
      {"&am", "&am"},
      {"&amp", "&amp"},
      {"&", "&"},
      {"&&amp;", "&&"},
      {"a&lt;b&gt;&gt", "a<b>&gt"},
      {"\xE9t\xE9", "\xE9t\xE9"},
  };
  for (const TextCase& c : cases) {
    XmlDocument doc;
    ASSERT_TRUE(doc.SetDocument((std::string("<a v=\"") + c.text + "\">" + c.text + "</a>").c_str())) << c.text;
    ASSERT_TRUE(doc.FindElement("a"));
    EXPECT_EQ(doc.GetAttribute("v"), c.value) << c.text;
    EXPECT_EQ(doc.GetElementText(), c.value) << c.text;
  }
}

TEST(XmlNavigation, DecodeTextStaysInsideItsRange) {
  XmlDocument doc;
  ASSERT_TRUE(doc.SetDocument("<a v='&#65' w=';'>&amp;&#66;</a>"));
  // The value &#65 ends before the ';' of the next value: no reference.
  ASSERT_TRUE(doc.FindElement("a"));
  EXPECT_EQ(doc.GetAttribute("v"), "&#65");
  const std::string& text = doc.Text();
  const int32_t amp = static_cast<int32_t>(text.find("&amp;"));
  EXPECT_EQ(doc.DecodeText(amp, 4), "&amp");
  EXPECT_EQ(doc.DecodeText(amp, 5), "&");
  EXPECT_EQ(doc.DecodeText(amp + 5, 4), "&#66");
  EXPECT_EQ(doc.DecodeText(amp + 5, 5), "B");
  EXPECT_EQ(doc.DecodeText(0, 0), "");
  EXPECT_EQ(doc.DecodeText(-5, 10), "");
  EXPECT_EQ(doc.DecodeText(static_cast<int32_t>(text.size()) - 4, 1000), "</a>");
  EXPECT_EQ(doc.DecodeText(static_cast<int32_t>(text.size()), 10), "");
  EXPECT_EQ(doc.DecodeText(2147483000, 2147483000), "");
}

TEST(XmlNavigation, DepthFirstWalkWithRewind) {
  XmlDocument doc;
  ASSERT_TRUE(doc.SetDocument("<r><a><b/><c>t</c></a><d/></r>"));
  // Visit every element by its path from the top.
  std::vector<std::string> seen;
  std::vector<int> path;
  for (;;) {
    doc.Rewind();
    bool ok = true;
    for (size_t level = 0; level < path.size() && ok; ++level) {
      for (int k = 0; k <= path[level] && ok; ++k) ok = doc.FindElement("");
      if (level + 1 < path.size()) doc.EnterElement();
    }
    if (!path.empty() && ok) {
      const ElementPos& e = doc.Element(doc.CursorCurrent());
      seen.push_back(doc.Text().substr(e.start + 1, 1));
      path.push_back(0);
      doc.EnterElement();
      continue;
    }
    if (path.empty()) {
      path.push_back(0);
      continue;
    }
    path.pop_back();
    if (path.empty()) break;
    ++path.back();
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"r", "a", "b", "c", "d"}));
}
