#include "xml/xml_document.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace {

constexpr const char kOutOfMemory[] = "Out of memory";

// The widths of the tag-length word: 22 bits for the start tag, 10 for the end tag.
constexpr int32_t kStartTagLimit = 1 << 22;
constexpr int32_t kEndTagLimit = 1 << 10;
// Nesting levels are kept in 16 bits.
constexpr uint32_t kMaxLevel = 0xFFFF;
constexpr uint32_t kFirstChildBit = 0x80000;
// No step may give the array more records than 32767 full segments.
constexpr int64_t kMaxCapacity = int64_t{32767} * XmlDocument::kSegmentRecords;

ElementPos* AllocateRecords(int64_t n) {
  return static_cast<ElementPos*>(std::malloc(static_cast<size_t>(n) * sizeof(ElementPos)));
}

// "<what> '<name>' at offset <offset><tail>"
std::string NamedMessage(const char* what, const char* name, size_t nameLength, int32_t offset, const char* tail) {
  std::string m(what);
  m += " '";
  m.append(name, nameLength);
  m += "' at offset ";
  m += std::to_string(offset);
  m += tail;
  return m;
}

// Closes a file when the load that opened it ends, on every path.
struct FileCloser {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using OpenFile = std::unique_ptr<std::FILE, FileCloser>;

// Reads the whole file at `path` into `bytes`, in binary and in one read.
// False, with the error number in `error` and `bytes` untouched, when the
// file cannot be opened, measured or read, or is longer than a document may
// be. Throws std::bad_alloc when the bytes find no room.
bool ReadWholeFile(const char* path, std::string* bytes, int* error) {
  OpenFile file(path != nullptr ? std::fopen(path, "rb") : nullptr);
  if (file == nullptr) {
    *error = path != nullptr ? errno : EINVAL;
    return false;
  }
  long size = -1;
  errno = 0;
  if (std::fseek(file.get(), 0, SEEK_END) == 0) size = std::ftell(file.get());
  int failure = errno;
  if (size >= 0 && std::fseek(file.get(), 0, SEEK_SET) != 0) {
    failure = errno;
    size = -1;
  }
  if (size < 0) {
    *error = failure != 0 ? failure : EIO;
    return false;
  }
  if (static_cast<unsigned long>(size) > static_cast<unsigned long>(XmlDocument::kMaxTextLength)) {
    *error = EFBIG;
    return false;
  }
  std::string read;
  if (size > 0) {
    read.resize(static_cast<size_t>(size));
    const size_t got = std::fread(&read[0], 1, read.size(), file.get());
    if (got != read.size()) {
      if (std::ferror(file.get())) {
        failure = errno;
        *error = failure != 0 ? failure : EIO;
        return false;
      }
      read.resize(got);  // the file became shorter while it was read
    }
  }
  bytes->swap(read);
  return true;
}

}  // namespace

XmlTextPosition XmlPositionInText(const std::string& text, int32_t offset) {
  XmlTextPosition at;
  at.offset = offset;
  at.line = 1;
  at.column = 1;
  if (offset < 0) return at;
  const size_t end = static_cast<size_t>(offset) < text.size() ? static_cast<size_t>(offset) : text.size();
  for (size_t i = 0; i < end; ++i) {
    const char c = text[i];
    if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++at.line;
      at.column = 1;
    } else if (c != '\r') {
      ++at.column;
    }
  }
  return at;
}

XmlDocument::XmlDocument() { SetDocument(nullptr); }

XmlDocument::~XmlDocument() {
  if (segments_ != nullptr) {
    if (capacity_ > 0) {
      const int32_t last = (capacity_ - 1) >> 16;
      for (int32_t s = 0; s <= last; ++s) std::free(segments_[s]);
    }
    std::free(segments_);
  }
}

const ElementPos& XmlDocument::Element(int32_t index) const {
  static const ElementPos kNone = {0, 0, 0, 0, 0, 0, 0, 0};
  if (index < 0 || index >= elementCount_ || index >= capacity_) return kNone;
  return Rec(index);
}

bool XmlDocument::FailurePosition(XmlTextPosition* position) const {
  if (failureOffset_ < 0) return false;
  *position = XmlPositionInText(text_, failureOffset_);
  return true;
}

void XmlDocument::SetFailure(std::string message, int32_t offset) {
  status_.swap(message);
  failureOffset_ = offset;
}

void XmlDocument::NoteOutOfMemory() noexcept {
  // Nothing may be allocated here: the message goes in only where the string
  // already has the room (every string keeps room for it in practice).
  status_.clear();
  if (status_.capacity() >= sizeof(kOutOfMemory) - 1) status_.assign(kOutOfMemory);
  failureOffset_ = kNoOffset;
}

void XmlDocument::DropElements() {
  if (capacity_ > 0) Rec(0) = ElementPos{0, 0, 0, 0, 0, 0, 0, 0};
  elementCount_ = 1;
  cursorParent_ = 0;
  cursorCurrent_ = 0;
}

bool XmlDocument::LoadFile(const char* path) {
  try {
    std::string bytes;
    int error = 0;
    if (!ReadWholeFile(path, &bytes, &error)) {
      SetFailure(std::strerror(error), kNoOffset);
      return false;
    }
    // Made before anything changes, so that running out of memory here
    // leaves the document as it was.
    std::string loadMessage = std::to_string(bytes.size());
    loadMessage += " bytes";
    text_.swap(bytes);
    status_.swap(loadMessage);
    failureOffset_ = kNoOffset;
  } catch (const std::bad_alloc&) {
    NoteOutOfMemory();
    return false;
  }
  return Parse();
}

bool XmlDocument::SetDocument(const char* text) {
  status_.clear();
  failureOffset_ = kNoOffset;
  const size_t length = text != nullptr ? std::strlen(text) : 0;
  try {
    if (length > static_cast<size_t>(kMaxTextLength)) {
      text_.clear();
      DropElements();
      status_ = "Document too large";
      return false;
    }
    text_.assign(text != nullptr ? text : "", length);
  } catch (const std::bad_alloc&) {
    text_.clear();
    DropElements();
    NoteOutOfMemory();
    return false;
  }
  return Parse();
}

bool XmlDocument::Parse() {
  // The load message of LoadFile (nothing after SetDocument) stays in front
  // of the parse message.
  std::string loadMessage;
  loadMessage.swap(status_);
  failureOffset_ = kNoOffset;
  bool ok = false;
  try {
    ok = ParseText();
    if (!loadMessage.empty()) {
      if (status_.empty()) {
        status_.swap(loadMessage);
      } else {
        loadMessage += ", ";
        loadMessage += status_;
        status_.swap(loadMessage);
      }
    }
  } catch (const std::bad_alloc&) {
    ok = false;
    NoteOutOfMemory();
  }
  if (!ok) DropElements();
  cursorParent_ = 0;
  cursorCurrent_ = 0;
  return ok;
}

bool XmlDocument::ParseText() {
  cursorParent_ = 0;
  cursorCurrent_ = 0;
  elementCount_ = 1;
  if (text_.size() > static_cast<size_t>(kMaxTextLength)) {
    status_ = "Document too large";
    return false;
  }
  if (!Reserve(static_cast<int32_t>(text_.size() / 64 + 8)) || capacity_ < 1) {
    status_ = kOutOfMemory;
    return false;
  }
  if (text_.empty()) {
    status_ = "Empty document";
    return false;
  }
  Rec(0) = ElementPos{0, 0, 0, 0, 0, 0, 0, 0};
  ScanState scan(text_.c_str(), 0);
  const int32_t root = ParseElements(scan, 0);
  if (root <= 0) return false;
  Rec(0).firstChild = root;
  Rec(0).length = static_cast<int32_t>(text_.size());
  return true;
}

int32_t XmlDocument::ParseElements(ScanState& scan, int32_t parent) {
  if (parent < 0 || parent >= elementCount_ || parent >= capacity_) {
    SetFailure("Invalid parent element " + std::to_string(parent), kNoOffset);
    return -1;
  }
  std::vector<XmlToken> stack(1);
  size_t top = 0;  // the slot that receives the next token
  int32_t depth = 0;
  int32_t root = 0;
  int32_t current = parent;
  uint32_t level = parent == 0 ? 0 : (Rec(parent).level & kMaxLevel);

  for (;;) {
    XmlToken& token = stack[top];
    const TokenKind kind = NextToken(scan, token);
    switch (kind) {
      case TokenKind::StartTag: {
        if (root != 0 && depth == 0) {
          SetFailure(NamedMessage("Element", token.text.data(), token.text.size(), token.start, " is sibling to root"),
                     token.start);
          return -1;
        }
        if (token.length >= kStartTagLimit) {
          SetFailure(NamedMessage("Start tag", token.text.data(), token.text.size(), token.start, " too long"),
                     token.start);
          return -1;
        }
        if (level > kMaxLevel) {
          SetFailure(NamedMessage("Element", token.text.data(), token.text.size(), token.start, " nested too deeply"),
                     token.start);
          return -1;
        }
        const int32_t e = NewElement();
        if (e == 0) {
          SetFailure(kOutOfMemory, kNoOffset);
          return -1;
        }
        if (root == 0) root = e;
        ElementPos& rec = Rec(e);
        rec.parent = current;
        rec.nextSibling = 0;
        rec.firstChild = 0;
        ElementPos& p = Rec(current);
        if (p.firstChild != 0) {
          ElementPos& first = Rec(p.firstChild);
          const int32_t lastChild = first.previousSibling;
          Rec(lastChild).nextSibling = e;
          rec.previousSibling = lastChild;
          first.previousSibling = e;
          rec.level = level;
        } else {
          p.firstChild = e;
          rec.previousSibling = e;
          rec.level = level | kFirstChildBit;
        }
        rec.start = token.start;
        if (token.selfClosing) {
          rec.tagLengths = static_cast<uint32_t>(token.length);
          rec.length = token.length;
        } else {
          rec.tagLengths = static_cast<uint32_t>(token.length);
          ++depth;
          ++level;
          ++top;
          if (top == stack.size()) stack.resize(2 * stack.size() + 6);
          current = e;
        }
        break;
      }
      case TokenKind::EndTag: {
        const char* name = scan.text + scan.nameStart;
        const size_t nameLength = static_cast<size_t>(scan.nameEnd - scan.nameStart + 1);
        if (top == 0) {
          SetFailure(NamedMessage("No start tag for end tag", name, nameLength, token.start, ""), token.start);
          return -1;
        }
        if (token.length >= kEndTagLimit) {
          SetFailure(NamedMessage("End tag", name, nameLength, token.start, " too long"), token.start);
          return -1;
        }
        ElementPos& open = Rec(current);
        open.length = token.start + token.length - open.start;
        open.tagLengths = (open.tagLengths & 0x3FFFFFu) | (static_cast<uint32_t>(token.length) << 22);
        --top;
        const XmlToken& startTag = stack[top];
        if (!MatchName(scan, startTag.text.c_str())) {
          std::string m = NamedMessage("End tag", name, nameLength, scan.nameStart - 1, "");
          m += " does not match start tag '";
          m += startTag.text;
          m += "' at offset ";
          m += std::to_string(open.start);
          SetFailure(std::move(m), scan.nameStart - 1);
          return -1;
        }
        current = open.parent;
        --depth;
        --level;
        break;
      }
      case TokenKind::Error:
        SetFailure(token.text, token.errorOffset);
        return -1;
      case TokenKind::EndOfText:
        if (depth > 0) {
          const XmlToken& open = stack[top - 1];
          SetFailure(NamedMessage("Element", open.text.data(), open.text.size(), open.start, " not ended"), open.start);
          return -1;
        }
        if (root == 0) {
          SetFailure("Root element not found", kNoOffset);
          return 0;
        }
        return root;
      default:
        break;  // character data, white space, comments, CDATA, PIs, DOCTYPE
    }
  }
}

int32_t XmlDocument::NewElement() {
  if (elementCount_ >= capacity_) {
    Reserve(0);
    // Growing by half adds nothing to a one-record array.
    if (elementCount_ >= capacity_) Reserve(elementCount_ + 1);
    if (elementCount_ >= capacity_) return 0;
  }
  return elementCount_++;
}

bool XmlDocument::Reserve(int32_t request) {
  int64_t n = request;
  if (n == 0) n = int64_t{elementCount_} + elementCount_ / 2;
  if (capacity_ >= n) return true;
  if (n > kMaxCapacity) n = kMaxCapacity;
  if (capacity_ >= n) return false;

  const int64_t seg = kSegmentRecords;
  const int64_t oldLast = capacity_ > 0 ? (capacity_ - 1) >> 16 : 0;
  int64_t newLast = (n - 1) >> 16;
  if (newLast > oldLast + 1) {
    newLast = oldLast + 1;
    n = (oldLast + 2) * seg;
  }

  // Everything is obtained first, so that a failure changes nothing.
  ElementPos** table = segments_;
  if (segmentTableCapacity_ <= newLast) {
    const int64_t entries = 2 * newLast + 4;
    table = static_cast<ElementPos**>(std::malloc(static_cast<size_t>(entries) * sizeof(ElementPos*)));
    if (table == nullptr) return false;
    for (int64_t s = 0; s < entries; ++s) table[s] = nullptr;
  }
  const int64_t used = capacity_ - oldLast * seg;  // records in the old last segment
  ElementPos* completed = nullptr;
  if (newLast > oldLast && used < seg) {
    completed = AllocateRecords(seg);
    if (completed == nullptr) {
      if (table != segments_) std::free(table);
      return false;
    }
  }
  ElementPos* last = AllocateRecords(n - newLast * seg);
  if (last == nullptr) {
    std::free(completed);
    if (table != segments_) std::free(table);
    return false;
  }

  if (table != segments_) {
    if (capacity_ > 0) {
      const int64_t existing = ((capacity_ - 1) >> 16) + 1;
      for (int64_t s = 0; s < existing; ++s) table[s] = segments_[s];
    }
    std::free(segments_);
    segments_ = table;
    segmentTableCapacity_ = static_cast<int32_t>(2 * newLast + 4);
  }
  if (completed != nullptr) {
    if (used > 0) {
      std::memcpy(completed, segments_[oldLast], static_cast<size_t>(used) * sizeof(ElementPos));
      std::free(segments_[oldLast]);
    }
    segments_[oldLast] = completed;
  }
  if (newLast == oldLast && used > 0) {
    std::memcpy(last, segments_[oldLast], static_cast<size_t>(used) * sizeof(ElementPos));
    std::free(segments_[oldLast]);
  }
  segments_[newLast] = last;
  capacity_ = static_cast<int32_t>(n);
  return true;
}
