#pragma once
// A node map on the GenICam engine: owns the engine's document and device,
// wraps the engine's nodes in GenApi node objects on first use, and turns the
// engine's errors into GenICam exceptions.
#include "CallBudget.h"
#include "EngineComplaints.h"
#include "GenApi.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>

typedef struct _ArvGc ArvGc;
typedef struct _ArvDevice ArvDevice;
typedef struct _ArvGcNode ArvGcNode;
typedef struct _GError GError;

namespace GenApi::engine {

class EngineNode;
class RegisterCache;
class RegisterLengthGuard;

class EngineNodeMap final : public INodeMap {
public:
    // Parses the description; throws a GenICam exception when it is unusable.
    EngineNodeMap(const gcstring& deviceName, const char* xml, size_t length);
    ~EngineNodeMap() override;

    INode* GetNode(const gcstring& name) const override;
    void GetNodes(NodeList_t& nodes) const override;
    gcstring GetDeviceName() const override { return deviceName_; }
    bool Connect(IPort* port, const gcstring& portName) override;
    void InvalidateNodes() const override;

    // The wrapper of an engine node (created on first use), or null.
    EngineNode* Wrap(ArvGcNode* node) const;

    // Every read goes to the camera from now on: the plain way that the
    // register cache is proven against.
    void DisableRegisterCache();

    // The camera has finished the command: what it invalidates is read again.
    void CommandDone(ArvGcNode* command) const;

    // Serialises engine use: every node operation holds it.
    std::unique_lock<std::recursive_mutex> Lock() const { return std::unique_lock(mutex_); }

    // One access as the caller makes it (a check of the access mode, then
    // the value, say): the map's lock held throughout, each length the
    // camera decides checked once in it however many engine calls it takes,
    // and its work counted in the thread's call budget (opened here unless
    // the caller's call holds one).
    class Call {
    public:
        explicit Call(const EngineNodeMap& map);
        ~Call();
        Call(const Call&) = delete;
        Call& operator=(const Call&) = delete;

    private:
        const EngineNodeMap& map_;
        std::unique_lock<std::recursive_mutex> lock_;
        CallBudget::Scope budget_;
    };

    // What an engine call works out for a node: its value, a write of it,
    // or its access (whether it is implemented, available and locked).
    enum class Work { kValue, kWrite, kAccess };

    // Runs one engine call on node with a GError slot and throws what it
    // reports. Runs under the map's lock, as part of the caller's Call; the
    // node reads it takes are counted first, and past the call's budget it
    // throws without running. RunWrite: a call that writes node's value;
    // RunAccess: one that asks for its access.
    template <class Engine>
    auto Run(ArvGcNode* node, Engine&& engine) const
    {
        return RunCounted(node, Work::kValue, std::forward<Engine>(engine));
    }
    // Run for an engine call that evaluates node's value: once it answers,
    // node's formula is parsed.
    template <class Engine>
    auto RunEvaluation(ArvGcNode* node, Engine&& engine) const
    {
        return RunCounted(node, Work::kValue, std::forward<Engine>(engine), true);
    }
    template <class Engine>
    auto RunWrite(ArvGcNode* node, Engine&& engine) const
    {
        return RunCounted(node, Work::kWrite, std::forward<Engine>(engine));
    }
    template <class Engine>
    auto RunAccess(ArvGcNode* node, Engine&& engine) const
    {
        return RunCounted(node, Work::kAccess, std::forward<Engine>(engine));
    }

    // The units a listing of node's features takes (none for a node that is
    // not a category).
    uint64_t ListingWork(ArvGcNode* node) const;

private:
    // Tells the loader's guard, under the map's lock, that node's value was
    // evaluated, unless the engine call failed (it throws); no node, nothing.
    class Evaluated {
    public:
        Evaluated(const EngineNodeMap& map, ArvGcNode* node);
        ~Evaluated();
        Evaluated(const Evaluated&) = delete;
        Evaluated& operator=(const Evaluated&) = delete;

    private:
        const EngineNodeMap& map_;
        ArvGcNode* node_;
        int unwinding_;
    };

    template <class Engine>
    auto RunCounted(ArvGcNode* node, Work work, Engine&& engine, bool evaluates = false) const
    {
        const Call call(*this);
        const Evaluated evaluated(*this, evaluates ? node : nullptr);
        const CallBudget::Feature feature(NameOf(node));
        Spend(node, work);
        CheckLengthsReachedBy(node);
        return RunEngine(std::forward<Engine>(engine));
    }
    static const char* NameOf(ArvGcNode* node);
    // Counts what the loader found that work on node takes; throws once
    // the call is past its budget.
    void Spend(ArvGcNode* node, Work work) const;

public:
    // Counts units of work on node (a listing of its children, say) in the
    // caller's Call; throws once the call is past its budget.
    void Spend(ArvGcNode* node, uint64_t units) const;

private:

    template <class Call>
    auto RunEngine(Call&& call) const
    {
        BeginEngineCall();
        EngineComplaints complaints;
        GError* error = nullptr;
        if constexpr (std::is_void_v<decltype(call(&error))>) {
            call(&error);
            EndEngineCall(error, complaints);
        } else {
            auto result = call(&error);
            EndEngineCall(error, complaints);
            return result;
        }
    }

    void BeginEngineCall() const;
    // Throws the port's own exception when a port transfer failed, else the
    // GenICam exception that matches the engine's error, else a runtime
    // exception when the engine complained; nothing without any.
    void EndEngineCall(GError* error, const EngineComplaints& complaints) const;
    // Throws when a register node may read has a length, read from the
    // camera now, that no camera register can have. Nothing to do, and
    // nothing read, for a description that decides every length itself.
    void CheckLengthsReachedBy(ArvGcNode* node) const;

    gcstring deviceName_;
    ArvDevice* device_ = nullptr;
    ArvGc* gc_ = nullptr;
    std::unique_ptr<RegisterLengthGuard> lengths_;
    std::unique_ptr<RegisterCache> cache_;
    mutable std::recursive_mutex mutex_;
    mutable int callDepth_ = 0;
    // The registers whose length the current Call has checked.
    mutable std::unordered_set<ArvGcNode*> lengthsChecked_;
    mutable std::map<ArvGcNode*, std::unique_ptr<EngineNode>> wrappers_;
};

// Throws the GenICam exception that matches an engine error (and frees it).
[[noreturn]] void ThrowEngineError(GError* error);

}  // namespace GenApi::engine
