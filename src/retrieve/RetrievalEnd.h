#pragma once
// The end of a retrieval run and the new-mail notices.
#include <QString>
#include <cstdint>
#include <functional>

namespace MailStuff {
// Ends a run whose last account was skipped: the end-of-run steps, then the
// "close when finished" choice recorded in Config.
void FinishRetrieval();
// Runs one step of a handler; how a failing step is met is the handler's.
using StepRunner = std::function<void(const std::function<void()>&)>;
// The end-of-run steps the status window also runs after the last account, each
// through `step` (without one, a failure ends them and goes to the caller).
// Without `listAgain` the listed folder is not read again (the store is held elsewhere).
void EndOfRunSteps(const StepRunner& step = {}, bool listAgain = true);
// Puts an account's folder on the "Fresh Mail Folders" menu and in the fresh-mail list.
void AddFreshMailFolder(const QString& name);
// The per-account flags of a run, all 0, positions 0 to NumAccounts.
void ClearBoxFlags();
// Plays the wave file and waits until it has played.
void PlayWaveFile(const QString& path);
// Items of the "Fresh Mail Folders" menu in use.
extern int16_t FreshMenuCount;

// Selects the folder tree node whose position is `node` (its key "t" + node) and lists it.
void SelectAndShowFolderNode(int16_t node);
// The node position of the first tree node whose folder name equals `name`
// exactly; `fallback` when none does.
int16_t FolderNodeNamed(const QString& name, int16_t fallback);
// The run's status text: the main window's status bar and the status window's lblStatus.
void ShowRunStatus(const QString& text);
} // namespace MailStuff
