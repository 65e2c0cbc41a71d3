#include "startup/config_reader.h"

// Until the configuration file is read, every query answers no.
ConfigReader::ConfigReader() : productFolder_(GetExeFolder().Append("korvalin")) {}
ConfigReader::~ConfigReader() {}
int ConfigReader::Load() { return 0; }
int ConfigReader::IsDebugFlagSet(const char*) { return 0; }
int ConfigReader::IsModuleEnabled(const char*) { return 0; }
std::string ConfigReader::GetModuleAttribute(const char*, const char*) { return std::string(); }
std::string ConfigReader::GetModuleAttributeOr(const char*, const char*, const char*) {
  return std::string();
}
int ConfigReader::GetModuleChildTexts(const char*, const char*, std::vector<std::string>&) {
  return 0;
}
PathString ConfigReader::ResolvePath(PathString& path) const {
  if (path.IsRelative()) path = productFolder_.Append(path.CStr());
  return path;
}
