#include "music/music_selector.h"

MusicSelector::MusicSelector() {}
MusicSelector::~MusicSelector() {}
int MusicSelector::Load(const char*) { return 0; }
