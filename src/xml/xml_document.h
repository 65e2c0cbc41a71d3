#pragma once
#include <cstdint>
#include <string>

#include "xml/xml_tokenizer.h"

// One element record: where the element lies in the text, and its links.
struct ElementPos {
  int32_t start;        // offset of the '<' of the start tag
  int32_t length;       // whole element, start tag through end tag
  uint32_t tagLengths;  // start tag length in bits 0-21, end tag length in bits 22-31
  uint32_t level;       // nesting level in bits 0-15; bit 19: was a first child
  int32_t parent;
  int32_t firstChild;
  int32_t nextSibling;
  int32_t previousSibling;  // for a first child: the parent's last child

  uint32_t StartTagLength() const { return tagLengths & 0x3FFFFFu; }
  uint32_t EndTagLength() const { return tagLengths >> 22; }
};

// An XML file held as its unchanged text plus one record per element, with a
// cursor that walks down the element tree.
class XmlDocument {
 public:
  XmlDocument();
  ~XmlDocument();
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  bool LoadFile(const char* path);
  bool SetDocument(const char* text);
  bool Parse();

  // Navigation.
  void Rewind();
  bool FindElement(const char* name);
  bool EnterElement();
  std::string GetAttribute(const char* name) const;
  std::string GetElementText() const;
  std::string DecodeText(int32_t start, int32_t length) const;

  // Reading the records.
  const std::string& Text() const { return text_; }
  const std::string& Status() const { return status_; }
  int32_t ElementCount() const { return elementCount_; }
  int32_t Capacity() const { return capacity_; }
  const ElementPos& Element(int32_t index) const;
  int32_t CursorParent() const { return cursorParent_; }
  int32_t CursorCurrent() const { return cursorCurrent_; }

  // The parse proper and the record array (public for the tests).
  int32_t ParseElements(ScanState& scan, int32_t parent);
  void Reserve(int32_t n);
  int32_t NewElement();

 private:
  ElementPos& Rec(int32_t index);
  std::string AttributeOf(int32_t element, const char* name) const;
  std::string TextOf(int32_t element) const;

  std::string text_;
  std::string status_;
  int32_t cursorParent_ = 0;
  int32_t cursorCurrent_ = 0;
  int32_t elementCount_ = 1;
  ElementPos** segments_ = nullptr;
  int32_t capacity_ = 0;
  int32_t segmentTableCapacity_ = 0;
};
