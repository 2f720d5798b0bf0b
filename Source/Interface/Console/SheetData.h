// What the pages of one property sheet or wizard share, beyond their own
// records: the node the sheet was opened for, the managed server's
// configuration server for the calling thread, the console's interface
// carried to the sheet's thread, and a count of references (the function that
// opens the sheet and every page hold one; the object goes with the last).
#pragma once

#include <atomic>
#include <functional>

#include "Interfaces/Settings.h"
#include "Platform/Windows.h"
#include "SnapinNode.h"

namespace ubraconsole {

// The configuration server as the calling thread may use it; null when none.
using ConfigSource = std::function<CComPtr<ICfgMgr>()>;
// The configuration server of a node's connection (null without one).
ConfigSource ConnectionConfig(SnapinNode* node);

// An interface made on one thread and carried to another in a marshalling
// stream: put on the first, taken once on the second.
template <class I>
class InterfaceHandoff {
public:
    HRESULT Put(I* object)
    {
        stream_.Release();
        return CoMarshalInterThreadInterfaceInStream(UUIDOF(I), object, &stream_);
    }
    bool Ready() const { return stream_ || received_; }
    // On the receiving thread; a second call keeps what the first took.
    HRESULT Take()
    {
        if (received_) return S_OK;
        if (!stream_) return E_UNEXPECTED;
        return CoGetInterfaceAndReleaseStream(stream_.Detach(), UUIDOF(I), reinterpret_cast<void**>(&received_));
    }
    I* get() const { return received_; }

private:
    CComPtr<IStream> stream_;
    CComPtr<I> received_;
};

class SheetData {
public:
    SheetData(const SheetData&) = delete;
    SheetData& operator=(const SheetData&) = delete;

    ULONG AddRef();
    ULONG Release();

    SnapinNode* Owner() const { return owner_.get(); }
    // The configuration server on the calling thread.
    CComPtr<ICfgMgr> ConfigManager() const { return config_ ? config_() : CComPtr<ICfgMgr>(); }
    // On the sheet's thread: every view of the console shows `node` afresh
    // (its data object for `type`); the console's answer.
    HRESULT RefreshViews(SnapinNode* node, DATA_OBJECT_TYPES type);

protected:
    // On the console thread: the console's interface goes into its stream.
    SheetData(SnapinNode* owner, ConfigSource config);
    virtual ~SheetData() = default;
    // On the sheet's thread: the console's interface out of its stream.
    HRESULT UnmarshalConsole();

private:
    std::atomic<ULONG> references_{1};
    NodePtr<SnapinNode> owner_;
    ConfigSource config_;
    InterfaceHandoff<IConsole> console_;
};

// A counted reference to sheet data.
template <class T>
class SheetDataPtr {
public:
    SheetDataPtr() = default;
    explicit SheetDataPtr(T* data) : data_(data)
    {
        if (data_) data_->AddRef();
    }
    SheetDataPtr(const SheetDataPtr& other) : SheetDataPtr(other.data_) {}
    SheetDataPtr& operator=(SheetDataPtr other) noexcept
    {
        std::swap(data_, other.data_);
        return *this;
    }
    ~SheetDataPtr()
    {
        if (data_) data_->Release();
    }
    // Takes over the first reference of new data.
    static SheetDataPtr Adopt(T* data)
    {
        SheetDataPtr ptr;
        ptr.data_ = data;
        return ptr;
    }
    T* get() const { return data_; }
    T* operator->() const { return data_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    T* data_ = nullptr;
};

}  // namespace ubraconsole
