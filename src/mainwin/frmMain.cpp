#include "mainwin/frmMain.h"

#include <QResizeEvent>

frmMain::frmMain() {}
frmMain::~frmMain() = default;

void frmMain::Form_Load() {}
void frmMain::Form_Activate() {}
void frmMain::Form_Deactivate() {}
void frmMain::Form_QueryUnload(bool&, int) {}
void frmMain::Form_Unload(bool&) {}
void frmMain::resizeEvent(QResizeEvent* e) { QMainWindow::resizeEvent(e); }
bool frmMain::eventFilter(QObject* o, QEvent* e) { return QMainWindow::eventFilter(o, e); }
