// Commands of the main window that arrive with later work (folder commands and
// moving messages). Until then they do nothing: their menu items and buttons are
// disabled, and the few other paths that reach them (the Delete key in the list)
// are quiet. Each definition goes when its real one is written.
#include "mainwin/frmMain.h"

void frmMain::mnuNewFolder_Click() {}
void frmMain::mnuDeleteFolder_Click() {}
void frmMain::mnuEmptyTrash_Click() {}
void frmMain::mnuDelete_Click() {}
