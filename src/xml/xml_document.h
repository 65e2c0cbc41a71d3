#pragma once
#include <cstdint>
#include <string>

#include "xml/xml_tokenizer.h"

// One element record: where the element lies in the text, and its links.
// Indices name records; 0 is the document record and means "none" in a link.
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

// A place in the document text: a 0-based byte offset, and the line and
// column it falls on, both counted from 1. A line ends at a line feed, a
// carriage return, or the two together; a column counts bytes.
struct XmlTextPosition {
  int32_t offset = 0;
  int32_t line = 0;
  int32_t column = 0;
};

// The place of byte `offset` in `text`. An offset past the end counts as the
// end of the text; a negative one as its start (line 1, column 1). The
// answer's offset is `offset` as given.
XmlTextPosition XmlPositionInText(const std::string& text, int32_t offset);

// An XML file held as its unchanged text plus one record per element, with a
// cursor that walks down the element tree: the cursor parent is the element
// whose children are walked (0: the document record, whose one child is the
// root), the cursor current the child found last (0: none yet).
//
// Nothing is thrown out of the document: running out of memory is a failed
// load or parse with the status text "Out of memory", or the empty text from
// a read. Not thread-safe: one thread uses a document at a time.
class XmlDocument {
 public:
  // An empty document: empty text, status "Empty document", only the
  // document record, capacity 8.
  XmlDocument();
  ~XmlDocument();
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  // Reads the whole file at `path` (bytes unchanged, a byte-order mark
  // included) and parses it. True when the file was read and the parse
  // succeeded; the status text is then "<size> bytes", and a parse message
  // follows it after ", " when the parse fails. When the file cannot be opened
  // or read, the answer is false, the status text is the system's text for
  // the error, and the text, the records and the cursor stay as they were.
  // Every parse resets the cursor.
  bool LoadFile(const char* path);
  // Makes `text` (null: the empty text) the document text and parses it; the
  // status text is then the parse message alone. The answer and the cursor
  // are those of Parse. A text longer than kMaxTextLength is refused: false,
  // "Document too large", and an empty document.
  bool SetDocument(const char* text);
  // Parses the current text. True when it holds exactly one root element and
  // is well formed; the records then describe every element. False with the
  // message in the status text otherwise: only the cleared document record
  // stays, the text stays. The cursor is reset either way.
  bool Parse();

  // Where the last load or parse failed, as numbers: the offset that the
  // status text names (for an end tag that does not match, the end tag's),
  // with its line and column. False, and `position` untouched, when the last
  // load or parse succeeded or its failure lies at no place in the text (the
  // file could not be read, the text is empty, has no root element, or memory
  // ran out).
  bool FailurePosition(XmlTextPosition* position) const;

  // Navigation. Names compare byte for byte and with letter case, as
  // MatchName does.
  // Cursor parent and current both 0: the next FindElement looks at the root.
  void Rewind();
  // Looks among the cursor parent's children, after the current one (from
  // the first child when there is none), for the next element whose tag name
  // matches `name`; an empty `name` matches any element. True with that
  // element made current; false with the cursor unchanged.
  bool FindElement(const char* name);
  // The current element becomes the cursor parent, with no current element,
  // so that FindElement looks at its children. False, with the cursor
  // unchanged, when there is no current element.
  bool EnterElement();
  // The decoded value of the current element's attribute `name`: only a
  // quoted value two words after the name counts. The empty text when there
  // is no current element, `name` is null or empty, or the attribute is
  // absent or has no quoted value. Leaves the cursor alone.
  std::string GetAttribute(const char* name) const;
  // The decoded text of the current element when it has an end tag and no
  // child element: character data and CDATA sections, without comments and
  // processing instructions. Otherwise the empty text. Leaves the cursor alone.
  std::string GetElementText() const;
  // `length` bytes of the text from offset `start`, with the five named
  // entities and character references (written in UTF-8) replaced; a
  // reference that is not recognised is copied as it stands. A range outside
  // the text is cut to it. Leaves the cursor alone.
  std::string DecodeText(int32_t start, int32_t length) const;

  // Reading the records. None of these changes anything.
  const std::string& Text() const { return text_; }
  // The outcome of the last load and parse in words: empty, the load message,
  // or a message.
  const std::string& Status() const { return status_; }
  int32_t ElementCount() const { return elementCount_; }
  int32_t Capacity() const { return capacity_; }
  // Record `index`; an index that names no record in use gives a record of
  // zeros.
  const ElementPos& Element(int32_t index) const;
  int32_t CursorParent() const { return cursorParent_; }
  int32_t CursorCurrent() const { return cursorCurrent_; }

  // The record array (public for the tests).
  // Room for at least `n` records (0: grow by half), adding at most one
  // segment per call and never more than 32767 segments in all. False, with
  // nothing changed, when memory cannot be obtained or the array is already
  // at that limit.
  bool Reserve(int32_t n);
  // The next record's index, growing the array when it is full; 0, with
  // nothing changed, when memory cannot be obtained.
  int32_t NewElement();

  // Records per segment of the element array.
  static constexpr int32_t kSegmentRecords = 65536;
  // The longest text a document takes: offsets are 32-bit.
  static constexpr int32_t kMaxTextLength = 0x7FFFFFF0;

 private:
  // A failure that lies at no place in the text.
  static constexpr int32_t kNoOffset = -1;

  ElementPos& Rec(int32_t index) { return segments_[index >> 16][index & 0xFFFF]; }
  const ElementPos& Rec(int32_t index) const { return segments_[index >> 16][index & 0xFFFF]; }
  // The parse of Parse, and the parse proper: the root's index, 0 when no
  // element was found, -1 on an error. Both set the status text and the
  // failure offset on failure, and may throw std::bad_alloc; Parse catches it.
  bool ParseText();
  int32_t ParseElements(ScanState& scan, int32_t parent);
  void DropElements();
  void SetFailure(std::string message, int32_t offset);
  void NoteOutOfMemory() noexcept;
  // The reads behind GetAttribute, GetElementText and DecodeText; they may
  // throw std::bad_alloc, which those three catch.
  std::string AttributeOf(int32_t element, const char* name) const;
  std::string TextOf(int32_t element) const;
  void AppendDecoded(int32_t start, int32_t length, std::string* out) const;

  std::string text_;
  std::string status_;
  int32_t failureOffset_ = kNoOffset;
  int32_t cursorParent_ = 0;
  int32_t cursorCurrent_ = 0;
  int32_t elementCount_ = 1;
  ElementPos** segments_ = nullptr;
  int32_t capacity_ = 0;
  int32_t segmentTableCapacity_ = 0;
};
