/*
 * Rotate fills the name list on its first call, shifts the backups to free slot 0, then moves the
 * log there.
 */
#include "Common/LogRotator.h"

bool CLogRotator::Rotate(const std::u16string& logPath)
{
    for (int index = static_cast<int>(names_.size()); index < kBackups; ++index) {
        names_.push_back(BackupName(logPath, index));
    }
    ShiftBackups();
    return MoveFileW(logPath.c_str(), names_[0].c_str()) != FALSE;
}

std::u16string CLogRotator::BackupName(const std::u16string& logPath, int index)
{
    std::u16string number = platform::Widen(std::to_string(index < 0 ? 0 : index));
    // Both separators count, so that a '.' in a folder name is never taken
    // for the file name's.
    size_t separator = logPath.find_last_of(u"\\/");
    size_t nameStart = separator == std::u16string::npos ? 0 : separator + 1;
    // The first dot counts: "svc.old.log" with index 3 becomes "svc3.old.log".
    size_t dot = logPath.find(u'.', nameStart);
    if (dot == std::u16string::npos) return logPath + number;
    return logPath.substr(0, dot) + number + logPath.substr(dot);
}

void CLogRotator::ShiftBackups()
{
    // Before the first Rotate there are no names, so nothing is moved.
    if (names_.size() < static_cast<size_t>(kBackups)) return;
    DeleteFileW(names_[kBackups - 1].c_str());
    // Runs downwards because MoveFileW does not replace an existing file: 8 must move to 9 before
    // 7 can move to 8.
    for (int index = kBackups - 2; index >= 0; --index) {
        MoveFileW(names_[index].c_str(), names_[index + 1].c_str());
    }
}
