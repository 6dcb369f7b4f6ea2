#pragma once
// The scripted dialog service for tests: every box shown is recorded; OK-only
// messages answer OK by themselves; questions, input boxes, file and print dialogs
// take their answers from queues the test fills. A question or dialog with no
// answer queued is recorded in `unexpected` (check it with verify()).
#include "platform/dialogs/Dialogs.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>

namespace TestSupport {

class ScriptedDialogs : public Dialogs::Service {
public:
    struct Shown {
        QString kind; // "msg", "question", "input", "open", "save", "print"
        QString text; // message or prompt; for file dialogs the filter
        QString title;
        int buttons = 0;
    };

    ScriptedDialogs();  // installs itself
    ~ScriptedDialogs() override; // restores the production service

    QList<Shown> shown;
    QStringList unexpected;

    void answerYes() { answers.push_back(Dialogs::vbYes); }
    void answerNo() { answers.push_back(Dialogs::vbNo); }
    void answerInput(const QString& text) { inputs.push_back(text); }
    void cancelInput() { inputs.push_back(std::nullopt); }
    void answerFile(const QString& path) { files.push_back(path); }
    void cancelFile() { files.push_back(std::nullopt); }
    void answerPrint(int copies = 1) { prints.push_back(copies); }
    void cancelPrint() { prints.push_back(std::nullopt); }

    // Texts of the message boxes and questions shown, in order.
    QStringList messages() const;
    QString lastMessage() const;
    void clear();
    // True when nothing unexpected was shown and every queued answer was used.
    bool verify() const;

    int msgBox(const QString& text, int buttons, const QString& title) override;
    bool inputBox(const QString& prompt, const QString& title, const QString& def, QString* answer) override;
    bool fileDialog(const Dialogs::FileRequest& req, QString* path) override;
    bool printDialog(QPrinter* printer, int* copies) override;

    std::deque<int> answers;
    std::deque<std::optional<QString>> inputs;
    std::deque<std::optional<QString>> files;
    std::deque<std::optional<int>> prints;
    QList<Dialogs::FileRequest> fileRequests;
};

} // namespace TestSupport
