#pragma once
#include <string>
#include <vector>

#include "startup/path_string.h"
#include "xml/xml_document.h"

// Reads korvalin.xml in the product folder (the host executable's folder
// joined with "korvalin") and answers the attach sequence's questions.
class ConfigReader {
 public:
  ConfigReader();
  virtual ~ConfigReader();

  int Load();
  int IsDebugFlagSet(const char* flag);
  // The text of a Debug element ("" when absent), for settings other than
  // the on/off flags.
  std::string GetDebugText(const char* name);
  int IsModuleEnabled(const char* name);
  std::string GetModuleAttribute(const char* name, const char* attribute);
  std::string GetModuleAttributeOr(const char* name, const char* first, const char* second);
  int GetModuleChildTexts(const char* name, const char* child, std::vector<std::string>& list);
  // A relative path is taken inside the product folder; an absolute one is
  // left as it is. Changes `path` in place and returns a copy.
  PathString ResolvePath(PathString& path) const;

  const PathString& ProductFolder() const { return ProductFolder_; }
  const XmlDocument& Document() const { return document_; }

 private:
  XmlDocument document_;
  PathString ProductFolder_;
};
