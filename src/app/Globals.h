#pragma once
// The end of the program; its entry point is login/Entry.h, the shared values app/State.h.
#include "app/AppEnd.h"
