#pragma once
// One window's file/print dialog object: set its members, call ShowOpen/ShowSave/
// ShowPrinter, read FileName. With CancelError set, Cancel throws ErrNo::DlgCancel.
#include <QString>

class QPrinter;

class CommonDialog {
public:
    QString FileName;
    QString Filter;
    QString DefaultExt;
    QString DialogTitle;
    QString InitDir;
    int Flags = 0;
    bool CancelError = false;
    int Copies = 1;

    // Flag bits that callers use
    static constexpr int cdlOFNOverwritePrompt = 0x2;
    static constexpr int cdlOFNHideReadOnly = 0x4;
    static constexpr int cdlOFNFileMustExist = 0x1000;

    void ShowOpen();
    void ShowSave();
    // Asks for the printer; on OK the printer is set up (copies in Copies).
    void ShowPrinter(QPrinter* printer);
};
