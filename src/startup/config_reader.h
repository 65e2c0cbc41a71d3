#pragma once
#include <string>
#include <vector>

#include "startup/path_string.h"

// Reads korvalin.xml in the product folder (the host executable's folder
// joined with "korvalin") and answers the attach sequence's questions.
class ConfigReader {
 public:
  ConfigReader();
  virtual ~ConfigReader();

  int Load();
  int IsDebugFlagSet(const char* flag);
  int IsModuleEnabled(const char* name);
  std::string GetModuleAttribute(const char* name, const char* attribute);
  std::string GetModuleAttributeOr(const char* name, const char* first, const char* second);
  int GetModuleChildTexts(const char* name, const char* child, std::vector<std::string>& list);
  PathString ResolvePath(PathString& path) const;

  const PathString& ProductFolder() const { return productFolder_; }

 private:
  PathString productFolder_;
};
