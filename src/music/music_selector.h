#pragma once

// Rewrites the host's music table from a music list file.
class MusicSelector {
 public:
  MusicSelector();
  virtual ~MusicSelector();
  int Load(const char* path);
};
