// The real velmora.auf2, loaded once for the whole test program as the editor
// loads it (aborts, with the reason, where it cannot be).
#ifndef VELMORA_EXEDIT2_TESTS_LOADED_H
#define VELMORA_EXEDIT2_TESTS_LOADED_H

#include "exedit2/standin/host2.h"

const standin2::Plugin& Loaded();

#endif  // VELMORA_EXEDIT2_TESTS_LOADED_H
