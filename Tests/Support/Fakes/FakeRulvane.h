// A scripted FTP rules object, as the real one behaves toward its filter: it
// keeps a download, gives out all but the last `threshold` bytes while the
// transfer arrives, holds everything once it is complete until the verdict,
// and tells its sink once each time output becomes available, from inside
// nextBlockIn with its own lock held. A verdict (ReleaseHeld, ReportInfected,
// ReportScanError) comes from another thread, as a scan thread's does: the
// test's, or one of its own when the script asks for a verdict on every
// complete transfer. It can be registered as the class Rulvane of the
// process.
#pragma once

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Common/Codes/ResultCodes.h"
#include "Interfaces/Rules.h"
#include "Platform/Com/Com.h"

namespace fakes {

struct FtpRulesScript {
    HRESULT initResult = S_OK;
    // The first block's type is one the policy skips: S_FALSE.
    bool skipType = false;
    // Bytes held back while the transfer arrives.
    size_t threshold = 8192;
    // The complete transfer is held until the test gives a verdict; when
    // clear it is released at once (a trusted server).
    bool holdForVerdict = true;
    // Answered by nextBlockIn from the block with this index on (-1: never).
    int failBlockAt = -1;
    HRESULT failBlockWith = E_FAIL;
    // A thread of the fake gives the verdict once the transfer is complete:
    // infected when the transfer holds the marker, else released.
    bool verdictOnComplete = false;
    std::string infectedMarker;
};

// The verdict threads of every object of one factory, joined at its end.
class VerdictThreads {
public:
    ~VerdictThreads() { Join(); }
    void Add(std::thread thread)
    {
        std::lock_guard<std::mutex> lock(lock_);
        threads_.push_back(std::move(thread));
    }
    void Join()
    {
        std::vector<std::thread> threads;
        {
            std::lock_guard<std::mutex> lock(lock_);
            threads.swap(threads_);
        }
        for (std::thread& thread : threads) thread.join();
    }

private:
    std::mutex lock_;
    std::vector<std::thread> threads_;
};

struct FtpRulesLog {
    std::mutex lock;
    std::vector<std::string> blocksIn;
    std::vector<bool> lastBlocks;
    std::atomic<int> inits{0};
    std::atomic<int> shutdowns{0};
    std::u16string client, server;
};

class FakeRulvane : public CComObjectRootEx<CComMultiThreadModel>, public IRulvane {
public:
    BEGIN_COM_MAP(FakeRulvane)
    COM_INTERFACE_ENTRY(IRulvane)
    END_COM_MAP()

    FtpRulesScript script;
    FtpRulesLog* log = nullptr;
    VerdictThreads* verdicts = nullptr;

    HRESULT init(ProtocolT protocol, IRulvaneEvents* sink, BSTR client, BSTR server) override
    {
        if (log) {
            ++log->inits;
            std::lock_guard<std::mutex> lock(log->lock);
            log->client = client ? client : u"";
            log->server = server ? server : u"";
        }
        if (protocol != protocolFTP || !sink) return E_INVALIDARG;
        if (FAILED(script.initResult)) return script.initResult;
        std::lock_guard<std::recursive_mutex> lock(lock_);
        sink_ = sink;
        return S_OK;
    }
    HRESULT shutdown() override
    {
        if (log) ++log->shutdowns;
        std::lock_guard<std::recursive_mutex> lock(lock_);
        sink_.Release();
        shut_ = true;
        return S_OK;
    }
    HRESULT nextBlockIn(ULONG size, ULONG, BYTE* buffer, VARIANT_BOOL lastBlock) override
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        const std::string bytes(reinterpret_cast<const char*>(buffer), buffer ? size : 0);
        const bool last = (static_cast<USHORT>(lastBlock) & 0xFFFF) == 0xFFFF;
        if (log) {
            std::lock_guard<std::mutex> logLock(log->lock);
            log->blocksIn.push_back(bytes);
            log->lastBlocks.push_back(last);
        }
        const int index = blocks_++;
        if (script.failBlockAt >= 0 && index >= script.failBlockAt) return script.failBlockWith;
        if (index == 0 && script.skipType) return S_FALSE;
        data_ += bytes;
        if (last) {
            complete_ = true;
            holding_ = script.holdForVerdict;
            if (script.verdictOnComplete && verdicts) {
                const bool infected =
                    !script.infectedMarker.empty() && data_.find(script.infectedMarker) != std::string::npos;
                CComPtr<FakeRulvane> self(this);
                verdicts->Add(std::thread([self, infected] {
                    if (infected) {
                        self->ReportInfected();
                    } else {
                        self->ReleaseHeld();
                    }
                }));
            }
        }
        TestOutput();
        return S_OK;
    }
    HRESULT nextBlockOut(ULONG, ULONG* length, BYTE* buffer) override
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        if (shut_ || !sink_) return E_UNEXPECTED;
        const size_t available = Available();
        if (available > 0 && *length > 0) {
            const size_t count = std::min<size_t>(available, *length);
            std::memcpy(buffer, data_.data() + given_, count);
            given_ += count;
            *length = static_cast<ULONG>(count);
            return RULES_S_DATA;
        }
        *length = 0;
        if (complete_ && !holding_ && given_ == data_.size()) return RULES_S_ENDOFDATA;
        TestOutput();
        return RULES_E_NODATA;
    }
    HRESULT getState(ULONG*, BSTR*) override { return E_NOTIMPL; }

    // The verdicts, told after leaving the lock.
    void ReleaseHeld()
    {
        CComPtr<IRulvaneEvents> sink;
        ULONG flags = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(lock_);
            holding_ = false;
            if (Available() == 0 || (flags_ & vstateDataReady)) return;
            flags_ |= vstateDataReady;
            flags = flags_;
            sink = sink_;
        }
        if (sink) sink->stateChanged(0, flags, nullptr);
    }
    void ReportInfected() { Tell(vstateInfected); }
    void ReportScanError() { Tell(vstateScanError); }
    CComPtr<IRulvaneEvents> Sink()
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        return sink_;
    }
    bool Complete()
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        return complete_;
    }

private:
    size_t Available() const
    {
        if (holding_) return 0;
        const size_t releasable =
            complete_ ? data_.size() : (data_.size() > script.threshold ? data_.size() - script.threshold : 0);
        return releasable > given_ ? releasable - given_ : 0;
    }
    // As the real object: the sink hears of output once, until a pull finds none.
    void TestOutput()
    {
        if (Available() > 0) {
            if (!(flags_ & vstateDataReady)) {
                flags_ |= vstateDataReady;
                if (sink_) sink_->stateChanged(0, flags_, nullptr);
            }
        } else {
            flags_ &= ~static_cast<ULONG>(vstateDataReady);
        }
    }
    void Tell(ULONG bit)
    {
        CComPtr<IRulvaneEvents> sink;
        ULONG flags = 0;
        {
            std::lock_guard<std::recursive_mutex> lock(lock_);
            flags_ &= ~static_cast<ULONG>(vstateDataReady);
            flags_ |= bit;
            flags = flags_;
            sink = sink_;
        }
        if (sink) sink->stateChanged(0, flags, nullptr);
    }

    std::recursive_mutex lock_;
    CComPtr<IRulvaneEvents> sink_;
    std::string data_;
    size_t given_ = 0;
    int blocks_ = 0;
    bool complete_ = false;
    bool holding_ = false;
    bool shut_ = false;
    ULONG flags_ = vstateInitialized | vstateTypeCheck;
};

// The class object: every rules object it makes follows one script; the
// last one made is kept for the test.
class FakeRulvaneFactory : public CComObjectRootEx<CComMultiThreadModel>, public IClassFactory {
public:
    BEGIN_COM_MAP(FakeRulvaneFactory)
    COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()

    FtpRulesScript script;
    FtpRulesLog log;
    VerdictThreads verdicts;
    std::atomic<int> made{0};
    bool refuse = false;

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** result) override
    {
        if (outer) return CLASS_E_NOAGGREGATION;
        if (refuse) return REGDB_E_CLASSNOTREG;
        CComObject<FakeRulvane>* object = nullptr;
        const HRESULT hr = CComObject<FakeRulvane>::CreateInstance(&object);
        if (FAILED(hr)) return hr;
        {
            std::lock_guard<std::mutex> lock(lock_);
            object->script = script;
        }
        object->log = &log;
        object->verdicts = &verdicts;
        CComPtr<IRulvane> hold(object);
        ++made;
        {
            std::lock_guard<std::mutex> lock(lock_);
            last_ = object;
        }
        return hold->QueryInterface(iid, result);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

    CComPtr<FakeRulvane> Last()
    {
        std::lock_guard<std::mutex> lock(lock_);
        return last_;
    }
    void SetScript(const FtpRulesScript& next)
    {
        std::lock_guard<std::mutex> lock(lock_);
        script = next;
    }
    void Forget()
    {
        std::lock_guard<std::mutex> lock(lock_);
        last_.Release();
    }

private:
    std::mutex lock_;
    CComPtr<FakeRulvane> last_;
};

// Registers a factory as the class Rulvane of this process for its life.
class RegisteredFtpRules {
public:
    RegisteredFtpRules()
    {
        CComObject<FakeRulvaneFactory>* object = nullptr;
        CComObject<FakeRulvaneFactory>::CreateInstance(&object);
        factory = object;
        CoRegisterClassObject(CLSID_Rulvane, static_cast<IClassFactory*>(object), CLSCTX_INPROC_SERVER,
                              REGCLS_MULTIPLEUSE, &cookie_);
    }
    ~RegisteredFtpRules()
    {
        CoRevokeClassObject(cookie_);
        factory->verdicts.Join();
        factory->Forget();
        factory.Release();
    }
    RegisteredFtpRules(const RegisteredFtpRules&) = delete;
    RegisteredFtpRules& operator=(const RegisteredFtpRules&) = delete;

    CComPtr<FakeRulvaneFactory> factory;

private:
    DWORD cookie_ = 0;
};

}  // namespace fakes
