/*
 * Opens a file, checks that it is regular and not empty, and maps it whole into an object that
 * unmaps it when the last shared_ptr goes.
 */
#include "Platform/Modules/DataFileMapping.h"

#include <sys/mman.h>

#include "Platform/Internal/Unix.h"

namespace platform {

std::shared_ptr<DataFileMapping> DataFileMapping::Open(const std::string& path, DWORD* error)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = Win32FromErrno(errno);
        return nullptr;
    }
    struct stat info;
    // Stays MAP_FAILED on each error path, so one test after the close covers them all.
    void* data = MAP_FAILED;
    size_t size = 0;
    if (::fstat(fd, &info) != 0) {
        *error = Win32FromErrno(errno);
    } else if (!S_ISREG(info.st_mode) || info.st_size <= 0) {
        *error = ERROR_BAD_FORMAT;
    } else {
        size = static_cast<size_t>(info.st_size);
        data = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
        if (data == MAP_FAILED) *error = Win32FromErrno(errno);
    }
    ::close(fd);
    // The mapping outlives the closed descriptor.
    if (data == MAP_FAILED) return nullptr;
    return std::shared_ptr<DataFileMapping>(new DataFileMapping(data, size));
}

DataFileMapping::~DataFileMapping() { ::munmap(data_, size_); }

}  // namespace platform
