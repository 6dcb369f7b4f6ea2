#pragma once
// Message boxes, input boxes and the common file and print dialogs, all through
// one replaceable service: production shows Qt dialogs, tests install a scripted one.
#include <QString>
#include <QStringList>

class QWidget;
class QPrinter;

namespace Dialogs {

enum Buttons { vbOKOnly = 0, vbYesNo = 4 };
enum Answer { vbOK = 1, vbCancel = 2, vbYes = 6, vbNo = 7 };

enum class FileKind { Open, Save };

struct FileRequest {
    FileKind kind = FileKind::Open;
    QString title;
    QString fileName;   // initial name
    QString filter;     // "Description|pattern;pattern|Description|pattern"
    QString defaultExt;
    QString initDir;
    int flags = 0;
};

class Service {
public:
    virtual ~Service() = default;
    virtual int msgBox(const QString& text, int buttons, const QString& title) = 0;
    // Returns false on Cancel.
    virtual bool inputBox(const QString& prompt, const QString& title, const QString& def, QString* answer) = 0;
    // Returns false on Cancel; *path receives the chosen file.
    virtual bool fileDialog(const FileRequest& req, QString* path) = 0;
    // Returns false on Cancel; may adjust the printer (copies, target).
    virtual bool printDialog(QPrinter* printer, int* copies) = 0;
};

// The service in use; installing nullptr brings back the production one.
Service& service();
void setService(Service* s);

// Shows a message with OK, or a question with Yes and No; no icon; the program title by default.
int msgBox(const QString& text, int buttons = vbOKOnly, const QString& title = QString());
// "" on Cancel.
QString inputBox(const QString& prompt, const QString& title = QString(), const QString& def = QString());

// The width that a window needs for its whole title in the window manager's frame.
int titleWidth(const QString& title, const QWidget* w = nullptr);

// The parent used for production dialogs (the active window when null).
QWidget* defaultParent();

// True while a message, input, file or print dialog is open. Such boxes are not
// windows of the program: the windows' activation handlers do not run for them.
bool systemDialogOpen();
class SystemDialogScope {
public:
    SystemDialogScope();
    ~SystemDialogScope();
    SystemDialogScope(const SystemDialogScope&) = delete;
    SystemDialogScope& operator=(const SystemDialogScope&) = delete;
};

} // namespace Dialogs
