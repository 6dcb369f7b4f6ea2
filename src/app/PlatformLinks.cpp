#include "app/PlatformLinks.h"

#include "app/State.h"
#include "platform/spell/SpellControl.h"

namespace App {

void connectPlatform()
{
    // The spelling word list and options are the logged-in user's.
    SpellControl::setUserStoreLookup([] { return Globals::UserMailDBPath; });
}

} // namespace App
