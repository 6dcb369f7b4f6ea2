#pragma once
// Moved to the bottom layer; kept so the rooms' includes still read app/.
#include "base/ErrorNumbers.h"
