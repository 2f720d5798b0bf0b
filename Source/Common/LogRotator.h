// Moves a full log into ten numbered backups. The backup names are made from
// the first log path rotated and kept for the rotator's life.
#pragma once

#include <string>
#include <vector>

#include "Platform/Windows.h"

class CLogRotator {
public:
    static constexpr int kBackups = 10;

    // Deletes the oldest backup, shifts the others up by one and renames the
    // log to backup 0. True when the log was renamed (so it no longer exists
    // under its own name); failures of the other moves are ignored.
    bool Rotate(const std::u16string& logPath);
    // The path with `index` (negative counts as 0) inserted before the first
    // '.' of its file name, or appended when the file name has none.
    static std::u16string BackupName(const std::u16string& logPath, int index);
    void ShiftBackups();

    const std::vector<std::u16string>& Names() const { return names_; }

private:
    std::vector<std::u16string> names_;
};
