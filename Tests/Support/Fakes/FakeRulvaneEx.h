// A scripted HTTP rules object. By default it passes both directions
// through unchanged, calling its sink from inside nextBlockInEx as the real
// one does; a test may queue the answers of nextBlockOutEx instead, hold the
// data toward the client, or cut the client's side after some bytes. It can
// be registered as the class RulvaneEx of the process, so that a filter
// that creates the rules object gets it.
#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "Common/Codes/ResultCodes.h"
#include "Interfaces/Rules.h"
#include "Platform/Com/Com.h"

namespace fakes {

struct RulesScript {
    HRESULT initResult = S_OK;
    bool passThrough = true;
    // Bytes toward the client after which every pull answers RULES_E_CUT (0: never).
    size_t cutClientAfter = 0;
    // While set, nothing is given toward the client (a scan in progress).
    bool holdClient = false;
};

struct RulesLog {
    std::mutex lock;
    std::vector<std::pair<DirectionT, std::string>> blocksIn;
    std::vector<std::pair<DirectionT, bool>> lastBlocks;
    std::atomic<int> inits{0};
    std::atomic<int> shutdowns{0};
    std::u16string client, server;
};

class FakeRulvaneEx : public CComObjectRootEx<CComMultiThreadModel>, public IRulvaneEx {
public:
    BEGIN_COM_MAP(FakeRulvaneEx)
    COM_INTERFACE_ENTRY(IRulvaneEx)
    END_COM_MAP()

    RulesScript script;
    RulesLog* log = nullptr;

    HRESULT initEx(ProtocolT, IRulvaneEventsEx* sink, IRulvaneEx*, BSTR client, BSTR server) override
    {
        if (log) {
            ++log->inits;
            std::lock_guard<std::mutex> lock(log->lock);
            log->client = client ? client : u"";
            log->server = server ? server : u"";
        }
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
        return S_OK;
    }
    HRESULT nextBlockInEx(DirectionT direction, ULONG size, ULONG, BYTE* buffer, VARIANT_BOOL last) override
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        const std::string bytes(reinterpret_cast<const char*>(buffer), buffer ? size : 0);
        if (log) {
            std::lock_guard<std::mutex> logLock(log->lock);
            log->blocksIn.emplace_back(direction, bytes);
            log->lastBlocks.emplace_back(direction, (last & 0xFFFF) == 0xFFFF);
        }
        if (!script.passThrough) return S_OK;
        Side& side = direction == direction2Server ? toServer_ : toClient_;
        side.pending += bytes;
        if ((last & 0xFFFF) == 0xFFFF) side.ended = true;
        // As the real object: the sink is called from the block's call.
        if (sink_) sink_->stateChangedEx(0, direction == direction2Server ? vstateDataForServer : vstateDataForClient,
                                         nullptr);
        return S_OK;
    }
    HRESULT nextBlockOutEx(DirectionT direction, ULONG size, ULONG* length, BYTE* buffer, VARIANT_BOOL*) override
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        *length = 0;
        Side& side = direction == direction2Server ? toServer_ : toClient_;
        if (!side.answers.empty()) {
            auto [result, bytes] = side.answers.front();
            side.answers.pop_front();
            std::memcpy(buffer, bytes.data(), bytes.size());
            *length = static_cast<ULONG>(bytes.size());
            return result;
        }
        if (direction == direction2Client) {
            if (script.cutClientAfter && side.given >= script.cutClientAfter) return RULES_E_CUT;
            if (script.holdClient) return RULES_E_NODATA;
        }
        const size_t left = side.pending.size() - side.taken;
        if (left == 0) return side.ended ? HRESULT_FROM_WIN32(ERROR_GRACEFUL_DISCONNECT) : RULES_E_NODATA;
        size_t count = std::min<size_t>(size, left);
        if (direction == direction2Client && script.cutClientAfter)
            count = std::min(count, script.cutClientAfter - side.given);
        std::memcpy(buffer, side.pending.data() + side.taken, count);
        side.taken += count;
        // What was given out goes now and then, not on every pull.
        if (side.taken > (1u << 20) && side.taken * 2 > side.pending.size()) {
            side.pending.erase(0, side.taken);
            side.taken = 0;
        }
        side.given += count;
        *length = static_cast<ULONG>(count);
        return RULES_S_DATA;
    }
    HRESULT getState(ULONG* state, BSTR* text) override
    {
        *state = 0;
        *text = nullptr;
        return S_OK;
    }

    // A scripted answer for the next pull of a direction.
    void QueueAnswer(DirectionT direction, HRESULT result, const std::string& bytes = {})
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        (direction == direction2Server ? toServer_ : toClient_).answers.emplace_back(result, bytes);
    }
    // Lets held client data go and tells the sink (from this thread, as a verdict).
    void ReleaseHeld()
    {
        CComPtr<IRulvaneEventsEx> sink;
        {
            std::lock_guard<std::recursive_mutex> lock(lock_);
            script.holdClient = false;
            sink = sink_;
        }
        if (sink) sink->stateChangedEx(0, vstateDataForClient, nullptr);
    }
    CComPtr<IRulvaneEventsEx> Sink()
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        return sink_;
    }

private:
    struct Side {
        std::string pending;
        size_t taken = 0;  // bytes of pending already given out
        bool ended = false;
        size_t given = 0;
        std::deque<std::pair<HRESULT, std::string>> answers;
    };
    std::recursive_mutex lock_;
    CComPtr<IRulvaneEventsEx> sink_;
    Side toServer_, toClient_;
};

// The class object: every rules object it makes follows one script; the
// last one made is kept for the test.
class FakeRulvaneExFactory : public CComObjectRootEx<CComMultiThreadModel>, public IClassFactory {
public:
    BEGIN_COM_MAP(FakeRulvaneExFactory)
    COM_INTERFACE_ENTRY(IClassFactory)
    END_COM_MAP()

    RulesScript script;
    RulesLog log;
    std::atomic<int> made{0};
    bool refuse = false;

    HRESULT CreateInstance(IUnknown* outer, REFIID iid, void** result) override
    {
        if (outer) return CLASS_E_NOAGGREGATION;
        if (refuse) return REGDB_E_CLASSNOTREG;
        CComObject<FakeRulvaneEx>* object = nullptr;
        const HRESULT hr = CComObject<FakeRulvaneEx>::CreateInstance(&object);
        if (FAILED(hr)) return hr;
        object->script = script;
        object->log = &log;
        CComPtr<IRulvaneEx> hold(object);
        ++made;
        {
            std::lock_guard<std::mutex> lock(lock_);
            last_ = object;
        }
        return hold->QueryInterface(iid, result);
    }
    HRESULT LockServer(BOOL) override { return S_OK; }

    CComPtr<FakeRulvaneEx> Last()
    {
        std::lock_guard<std::mutex> lock(lock_);
        return last_;
    }
    void Forget()
    {
        std::lock_guard<std::mutex> lock(lock_);
        last_.Release();
    }

private:
    std::mutex lock_;
    CComPtr<FakeRulvaneEx> last_;
};

// Registers a factory as the class RulvaneEx of this process for its life.
class RegisteredRules {
public:
    RegisteredRules()
    {
        CComObject<FakeRulvaneExFactory>* object = nullptr;
        CComObject<FakeRulvaneExFactory>::CreateInstance(&object);
        factory = object;
        CoRegisterClassObject(CLSID_RulvaneEx, static_cast<IClassFactory*>(object), CLSCTX_INPROC_SERVER,
                              REGCLS_MULTIPLEUSE, &cookie_);
    }
    ~RegisteredRules()
    {
        CoRevokeClassObject(cookie_);
        factory->Forget();
        factory.Release();
    }
    RegisteredRules(const RegisteredRules&) = delete;
    RegisteredRules& operator=(const RegisteredRules&) = delete;

    CComPtr<FakeRulvaneExFactory> factory;

private:
    DWORD cookie_ = 0;
};

}  // namespace fakes
