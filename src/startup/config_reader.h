#pragma once
#include <string>
#include <vector>

#include "common/path_string.h"
#include "xml/xml_document.h"

// Reads korvalin.xml in the product folder (the host executable's folder
// joined with "korvalin") and answers the attach sequence's questions.
//
// Every query starts from the top of the document (KORVALIN, Configuration,
// then Debug or Modules, the first element of each name) and moves only the
// document's cursor; a step that finds nothing ends it with its negative
// answer. Names, attribute values and "1" compare exactly, with letter case.
// Before Load, and after a Load that failed, every query gives its negative
// answer. Not thread-safe: the attaching thread alone uses a reader.
class ConfigReader {
 public:
  // Fixes the product folder; the document stays empty. Whether the folder
  // exists is not tested.
  ConfigReader();
  virtual ~ConfigReader();

  // Reads and parses korvalin.xml in the product folder. Nonzero on success;
  // 0 when the file is missing, unreadable or not well formed, and the
  // document then holds no element.
  int Load();
  // Nonzero when the first Debug element's first child named `flag` has the
  // text "1".
  int IsDebugFlagSet(const char* flag);
  // The text of the first Debug element's first child named `name` ("" when
  // absent), for settings other than the on/off flags.
  std::string GetDebugText(const char* name);
  // Nonzero when some Module element whose name attribute is `name` has
  // enable "1".
  int IsModuleEnabled(const char* name);
  // The value of `attribute` on the first Module element named `name`; the
  // empty text when there is no such element or attribute.
  std::string GetModuleAttribute(const char* name, const char* attribute);
  // GetModuleAttribute of `first`, or of `second` when that one is empty.
  std::string GetModuleAttributeOr(const char* name, const char* first, const char* second);
  // Appends the text of each `child` element of the first Module element
  // named `name` to `list`, in order, empty texts and repetitions included.
  // Nonzero when that Module element exists (also with no such child); 0,
  // with `list` untouched, when it does not.
  int GetModuleChildTexts(const char* name, const char* child, std::vector<std::string>& list);
  // A relative path is taken inside the product folder; an absolute one is
  // left as it is. Changes `path` in place and returns a copy.
  PathString ResolvePath(PathString& path) const;

  // The product folder, fixed at construction.
  const PathString& ProductFolder() const { return productFolder_; }
  // The configuration document, for messages and tests.
  const XmlDocument& Document() const { return document_; }

 private:
  XmlDocument document_;
  PathString productFolder_;
};
