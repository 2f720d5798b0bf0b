// An open file: the kernel object behind a file HANDLE. It owns the descriptor
// (and with it the share-mode locks of its open file description), the rights
// that the open was granted, and the delete-on-close duty.
#pragma once

#include <string>

#include "Platform/Base/Handles.h"
#include "Platform/Files/Files.h"

namespace platform {

class FileObject : public KernelObject {
public:
    FileObject(int fd, std::string path, DWORD rights, DWORD flags);
    ~FileObject() override;
    FileObject(const FileObject&) = delete;
    FileObject& operator=(const FileObject&) = delete;

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    bool canRead() const;
    bool canWrite() const;
    bool overlapped() const;


    // Closing the last handle removes the file of a delete-on-close open (not
    // one that replaced it since); the descriptor closes with the object.
    void OnLastHandleClosed() override;

private:
    const int fd_;
    std::string path_;
    DWORD rights_;
    DWORD flags_;
};

}  // namespace platform
