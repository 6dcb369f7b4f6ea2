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
    // FileName is a name proposed from outside data (a message's subject): the
    // dialog refuses it before it shows (ErrNo::DlgInvalidFileName) unless it is a
    // plain file name, so such a proposal can never choose the folder.
    static constexpr int cdlOFNPlainName = 0x40000000;

    // A name of one file without any folder: no "/" or "\", no control character,
    // not "." or "..". The empty name is plain (an empty file-name box).
    static bool isPlainFileName(const QString& name);

    void ShowOpen();
    void ShowSave();
    // Asks for the printer; on OK the printer is set up (copies in Copies).
    void ShowPrinter(QPrinter* printer);
};
