#include "startup/config_query.h"

#include "xml/xml_document.h"

namespace config {
namespace {

// Rewinds and enters KORVALIN, Configuration, then `section`.
bool EnterSection(XmlDocument& document, const char* section) {
  document.Rewind();
  const char* path[] = {"KORVALIN", "Configuration", section};
  for (const char* name : path) {
    if (!document.FindElement(name)) return false;
    document.EnterElement();
  }
  return true;
}

// Leaves the cursor on the first Module element whose name is `name`.
bool FindModule(XmlDocument& document, const char* name) {
  if (!EnterSection(document, "Modules")) return false;
  while (document.FindElement("Module")) {
    if (document.GetAttribute("name") == name) return true;
  }
  return false;
}

}  // namespace

int IsDebugFlagSet(XmlDocument& document, const char* flag) {
  if (!EnterSection(document, "Debug")) return 0;
  if (!document.FindElement(flag)) return 0;
  return document.GetElementText() == "1" ? 1 : 0;
}

std::string GetDebugText(XmlDocument& document, const char* name) {
  if (!EnterSection(document, "Debug")) return std::string();
  if (!document.FindElement(name)) return std::string();
  return document.GetElementText();
}

int IsModuleEnabled(XmlDocument& document, const char* name) {
  if (!EnterSection(document, "Modules")) return 0;
  while (document.FindElement("Module")) {
    if (document.GetAttribute("name") == name && document.GetAttribute("enable") == "1") return 1;
  }
  return 0;
}

std::string GetModuleAttribute(XmlDocument& document, const char* name, const char* attribute) {
  if (!FindModule(document, name)) return std::string();
  return document.GetAttribute(attribute);
}

std::string GetModuleAttributeOr(XmlDocument& document, const char* name, const char* first,
                                 const char* second) {
  std::string value = GetModuleAttribute(document, name, first);
  if (!value.empty()) return value;
  return GetModuleAttribute(document, name, second);
}

int GetModuleChildTexts(XmlDocument& document, const char* name, const char* child,
                        std::vector<std::string>& list) {
  if (!FindModule(document, name)) return 0;
  document.EnterElement();
  while (document.FindElement(child)) list.push_back(document.GetElementText());
  return 1;
}

}  // namespace config
