// The append-only record of a filter's state changes, kept for diagnosis:
// each change with the state's name, the tick count and the code's site.
#pragma once

#include <string>
#include <vector>

#include "Platform/Windows.h"

class StateHistory {
public:
    struct Record {
        std::u16string stateName;
        DWORD tickCount;
        std::string sourceFile;
        LONG line;
    };

    void add(LPCWSTR stateName, const char* sourceFile, LONG line);
    const std::vector<Record>& records() const { return records_; }
    void clear() { records_.clear(); }

private:
    std::vector<Record> records_;
};
