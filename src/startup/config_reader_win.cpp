#include "startup/config_reader.h"

#include "startup/config_query.h"

ConfigReader::ConfigReader() : productFolder_(GetExeFolder().Append("korvalin")) {}

ConfigReader::~ConfigReader() {}

int ConfigReader::Load() {
  PathString file = productFolder_.Append("korvalin.xml");
  return document_.LoadFile(file.CStr()) ? 1 : 0;
}

int ConfigReader::IsDebugFlagSet(const char* flag) {
  return config::IsDebugFlagSet(document_, flag);
}

std::string ConfigReader::GetDebugText(const char* name) {
  return config::GetDebugText(document_, name);
}

int ConfigReader::IsModuleEnabled(const char* name) {
  return config::IsModuleEnabled(document_, name);
}

std::string ConfigReader::GetModuleAttribute(const char* name, const char* attribute) {
  return config::GetModuleAttribute(document_, name, attribute);
}

std::string ConfigReader::GetModuleAttributeOr(const char* name, const char* first,
                                               const char* second) {
  return config::GetModuleAttributeOr(document_, name, first, second);
}

int ConfigReader::GetModuleChildTexts(const char* name, const char* child,
                                      std::vector<std::string>& list) {
  return config::GetModuleChildTexts(document_, name, child, list);
}

PathString ConfigReader::ResolvePath(PathString& path) const {
  if (path.IsRelative()) path = productFolder_.Append(path.CStr());
  return path;
}
