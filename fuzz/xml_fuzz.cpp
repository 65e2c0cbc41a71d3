// Parses the input as a document, then visits every element depth first
// through the cursor and reads its attributes and text. Also checks the fast
// token scan against the stepwise one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "xml/xml_document.h"

namespace {

void CheckScans(const std::string& text) {
  ScanState fast(text.c_str(), 0), slow(text.c_str(), 0);
  XmlToken a, b;
  for (;;) {
    const TokenKind ka = NextToken(fast, a);
    const TokenKind kb = NextTokenStepwise(slow, b);
    if (ka != kb || a.start != b.start || a.length != b.length || fast.position != slow.position) std::abort();
    if (ka == TokenKind::EndOfText) break;
    if (a.selfClosing != b.selfClosing) std::abort();
    const bool hasText =
        ka == TokenKind::StartTag || ka == TokenKind::ProcessingInstruction || ka == TokenKind::Error;
    if (hasText && a.text != b.text) std::abort();
    if (ka == TokenKind::EndTag && (fast.nameStart != slow.nameStart || fast.nameEnd != slow.nameEnd)) std::abort();
    if (a.length <= 0) std::abort();
  }
}

// Moves the cursor to the element at `path` (child numbers per level).
bool Reach(XmlDocument& doc, const std::vector<int>& path) {
  doc.Rewind();
  for (size_t level = 0; level < path.size(); ++level) {
    if (level > 0) doc.EnterElement();
    for (int k = 0; k <= path[level]; ++k) {
      if (!doc.FindElement("")) return false;
    }
  }
  return true;
}

void ReadCurrent(XmlDocument& doc) {
  const ElementPos& e = doc.Element(doc.CursorCurrent());
  const std::string& text = doc.Text();
  if (e.start < 0 || e.length <= 0 || static_cast<size_t>(e.start) + static_cast<size_t>(e.length) > text.size()) std::abort();
  if (e.StartTagLength() + e.EndTagLength() > static_cast<uint32_t>(e.length)) std::abort();
  // Every attribute name of the tag, and a few names that may be absent.
  ScanState scan(text.c_str(), e.start + 1);
  std::vector<std::string> names;
  for (int k = 0; k < 16 && NextWord(scan); ++k) {
    if (scan.position > e.start + e.length) break;
    names.push_back(text.substr(scan.nameStart, static_cast<size_t>(scan.nameEnd - scan.nameStart + 1)));
  }
  names.push_back("");
  names.push_back("name");
  for (const std::string& n : names) {
    const std::string value = doc.GetAttribute(n.c_str());
    if (value.size() > text.size() * 4) std::abort();
  }
  const std::string content = doc.GetElementText();
  if (content.size() > text.size() * 4) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1 << 20)) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  CheckScans(text);

  XmlDocument doc;
  const bool ok = doc.SetDocument(text.c_str());
  if (!ok && doc.Status().empty()) std::abort();
  if (!ok && (doc.ElementCount() != 1 || doc.FindElement(""))) std::abort();
  if (ok && doc.ElementCount() < 2) std::abort();

  // Depth first over the whole tree, at most a few thousand visits.
  std::vector<int> path(1, 0);
  int visits = 0;
  while (!path.empty() && visits < 4000) {
    if (Reach(doc, path)) {
      ++visits;
      ReadCurrent(doc);
      path.push_back(0);
    } else {
      path.pop_back();
      if (!path.empty()) ++path.back();
    }
  }
  if (ok && visits == 0) std::abort();
  // Every record reads back with its links inside the array.
  for (int32_t i = 1; i < doc.ElementCount(); ++i) {
    const ElementPos& e = doc.Element(i);
    if (e.parent < 0 || e.parent >= i || e.nextSibling < 0 || e.nextSibling >= doc.ElementCount() ||
        e.previousSibling <= 0 || e.previousSibling >= doc.ElementCount() || e.firstChild < 0 ||
        e.firstChild >= doc.ElementCount())
      std::abort();
  }
  return 0;
}
