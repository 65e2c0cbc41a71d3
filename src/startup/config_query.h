#pragma once
#include <string>
#include <vector>

class XmlDocument;

// The questions the attach sequence asks of korvalin.xml. Every query starts
// from the top of the document, walks down KORVALIN / Configuration and takes
// the first element of each name on the way; a step that finds nothing ends
// the query with its negative answer. Names and "1" compare exactly.
namespace config {

int IsDebugFlagSet(XmlDocument& document, const char* flag);
// The text of the Debug element `name`; empty when there is none.
std::string GetDebugText(XmlDocument& document, const char* name);
int IsModuleEnabled(XmlDocument& document, const char* name);
std::string GetModuleAttribute(XmlDocument& document, const char* name, const char* attribute);
std::string GetModuleAttributeOr(XmlDocument& document, const char* name, const char* first,
                                 const char* second);
int GetModuleChildTexts(XmlDocument& document, const char* name, const char* child,
                        std::vector<std::string>& list);

}  // namespace config
