#pragma once
// Moved to platform/layout; kept for the rooms' includes.
#include "platform/layout/twips.h"
