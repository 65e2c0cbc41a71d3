#pragma once

// Rewrites the host's stadium table from a stadium list file.
class StadiumSelector {
 public:
  StadiumSelector();
  virtual ~StadiumSelector();
  int Load(const char* path);
};
