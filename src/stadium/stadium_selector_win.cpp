#include "stadium/stadium_selector.h"

StadiumSelector::StadiumSelector() {}
StadiumSelector::~StadiumSelector() {}
int StadiumSelector::Load(const char*) { return 0; }
