/*
 * Stands in for the real dialogs so that tests run without a user. Each call is first recorded in
 * shown, then takes the oldest answer from the queue for its kind. With an empty queue it notes
 * the call in unexpected and answers No or cancel, so the test goes on and verify() reports it
 * later. The object is the installed service for its whole lifetime, so it must outlive the code
 * that shows dialogs.
 */
#include "ScriptedDialogs.h"

#include <QPrinter>

namespace TestSupport {

ScriptedDialogs::ScriptedDialogs() { Dialogs::setService(this); }
ScriptedDialogs::~ScriptedDialogs() { Dialogs::setService(nullptr); }

QStringList ScriptedDialogs::messages() const
{
    QStringList out;
    for (const auto& s : shown)
        if (s.kind == "msg" || s.kind == "question")
            out << s.text;
    return out;
}

QString ScriptedDialogs::lastMessage() const
{
    const QStringList m = messages();
    return m.isEmpty() ? QString() : m.last();
}

void ScriptedDialogs::clear()
{
    shown.clear();
    unexpected.clear();
    answers.clear();
    inputs.clear();
    files.clear();
    prints.clear();
    fileRequests.clear();
}

bool ScriptedDialogs::verify() const
{
    // Leftover answers count as failures too: two answerYes() calls and a single question leave
    // one answer queued, and the result is false.
    return unexpected.isEmpty() && answers.empty() && inputs.empty() && files.empty() && prints.empty();
}

int ScriptedDialogs::msgBox(const QString& text, int buttons, const QString& title)
{
    // Only exactly vbYesNo is a question; any other button set gets vbOK and uses up no queued
    // answer.
    const bool question = buttons == Dialogs::vbYesNo;
    shown.append({question ? "question" : "msg", text, title, buttons});
    if (!question)
        return Dialogs::vbOK;
    if (answers.empty()) {
        unexpected << "question: " + text;
        return Dialogs::vbNo;
    }
    const int a = answers.front();
    answers.pop_front();
    return a;
}

bool ScriptedDialogs::inputBox(const QString& prompt, const QString& title, const QString&, QString* answer)
{
    shown.append({"input", prompt, title, 0});
    if (inputs.empty()) {
        unexpected << "input: " + prompt;
        return false;
    }
    auto a = inputs.front();
    inputs.pop_front();
    // A queued nullopt is a planned cancel: it returns false, leaves *answer untouched and is not
    // noted as unexpected.
    if (!a)
        return false;
    *answer = *a;
    return true;
}

bool ScriptedDialogs::fileDialog(const Dialogs::FileRequest& req, QString* path)
{
    shown.append({req.kind == Dialogs::FileKind::Save ? "save" : "open", req.filter, req.title, 0});
    fileRequests << req;
    if (files.empty()) {
        unexpected << "file dialog: " + req.filter;
        return false;
    }
    auto a = files.front();
    files.pop_front();
    if (!a)
        return false;
    *path = *a;
    return true;
}

bool ScriptedDialogs::printDialog(QPrinter* printer, int* copies)
{
    shown.append({"print", QString(), QString(), 0});
    if (prints.empty()) {
        unexpected << "print dialog";
        return false;
    }
    auto a = prints.front();
    prints.pop_front();
    if (!a)
        return false;
    *copies = *a;
    // The count goes to the printer as well as to the caller's variable, so both agree.
    printer->setCopyCount(*a);
    return true;
}

} // namespace TestSupport
