#pragma once
// Test seam of the compaction: a hook run before each step, which may throw an
// AppError to make that step fail.
#include <functional>

namespace MailDB {
enum class CompactStep { Close, RemoveWorkFiles, Repair, Compact, RenameToBackup, RenameCompacted, Reopen, Report, RemoveBackup };
void setCompactStepHook(std::function<void(CompactStep)> hook);
} // namespace MailDB
