#pragma once

// The work of the library's entry point: the attach sequence runs once when
// the process loads the library; the detach step closes the log.
void RunAttachSequence();
void RunDetachStep();

// The banner line written first to every output.
extern const char* const kKorvalinVersion;
