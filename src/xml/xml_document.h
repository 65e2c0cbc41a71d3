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
static_assert(sizeof(ElementPos) == 32, "an element record is eight 32-bit words");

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
  // ParseElements: the root's index, 0 when no element was found, -1 on error
  // (the status text then holds the message).
  int32_t ParseElements(ScanState& scan, int32_t parent);
  // Room for at least n records (0: grow by half), adding at most one segment
  // per call. False, with nothing changed, when memory cannot be obtained.
  bool Reserve(int32_t n);
  // The next record's index, growing the array when it is full; 0 when memory
  // cannot be obtained.
  int32_t NewElement();

  // Records per segment of the element array.
  static constexpr int32_t kSegmentRecords = 65536;
  // The longest text a document takes: offsets are 32-bit.
  static constexpr int32_t kMaxTextLength = 0x7FFFFFF0;

 private:
  ElementPos& Rec(int32_t index) { return segments_[index >> 16][index & 0xFFFF]; }
  const ElementPos& Rec(int32_t index) const { return segments_[index >> 16][index & 0xFFFF]; }
  void DropElements();
  void SetStatus(const char* message);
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
