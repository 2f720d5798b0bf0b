// A file's bytes mapped read-only: what a library loaded as a data file is.
// Internal to the platform.
#pragma once

#include <memory>
#include <string>

#include "Platform/Base/Types.h"

namespace platform {

class DataFileMapping {
public:
    // Null with a Win32 error: the file's own, ERROR_BAD_FORMAT for an empty
    // file or one that is not a regular file.
    static std::shared_ptr<DataFileMapping> Open(const std::string& path, DWORD* error);
    ~DataFileMapping();
    DataFileMapping(const DataFileMapping&) = delete;
    DataFileMapping& operator=(const DataFileMapping&) = delete;

    const void* data() const { return data_; }
    size_t size() const { return size_; }

private:
    DataFileMapping(void* data, size_t size) : data_(data), size_(size) {}
    void* data_;
    size_t size_;
};

}  // namespace platform
