#pragma once
#include "xml/xml_document.h"

// Rewrites the host's music table from a music list file. Built, loaded once
// and destroyed by the attach sequence; the string area that the host's table
// points into after Load is never released.
class MusicSelector {
 public:
  MusicSelector();
  virtual ~MusicSelector();
  MusicSelector(const MusicSelector&) = delete;
  MusicSelector& operator=(const MusicSelector&) = delete;

  // Loads the list file at `path` and writes the music table back in one
  // block. Nonzero on success; 0 (host untouched) when the file cannot be
  // loaded, lacks KORVALIN/MusicSelector, the string area could not be
  // obtained, the host table is not there, or it cannot be made writable.
  int Load(const char* path);

  // The string area (16384 bytes), or null when it could not be obtained.
  const char* Strings() const { return strings_; }

 private:
  char* strings_;
  XmlDocument document_;
};
