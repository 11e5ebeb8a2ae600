#pragma once
// The GenApi interfaces through which camera control reads and writes a
// camera's features: node and value interfaces, typed node pointers and the
// node-map reference. The engine behind them is Debian's GenICam engine
// (aravis); nothing of the engine shows in this header.
//
// Threading: a node map serialises the calls on its nodes with a lock of its
// own, and its port is called back on the caller's thread under that lock.
#include "GCBase.h"
#include "PortWriteLog.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace GenApi {

using GenICam::gcstring;

enum EAccessMode { NI = 0, NA = 1, WO = 2, RO = 3, RW = 4, _UndefinedAccesMode = 5 };

// The principal interface of a node.
enum EInterfaceType {
    intfIValue = 0,
    intfIBase = 1,
    intfIInteger = 2,
    intfIBoolean = 3,
    intfICommand = 4,
    intfIFloat = 5,
    intfIString = 6,
    intfIRegister = 7,
    intfICategory = 8,
    intfIEnumeration = 9,
    intfIEnumEntry = 10,
    intfIPort = 11,
};

// Links that INode::GetChildren follows. A category's features are its
// children of kind ctFeatures.
enum ELinkType {
    ctParentNodes = 0,
    ctReadingChildren = 1,
    ctWritingChildren = 2,
    ctFeatures = 3,
};

class INode;
class IValue;
class IEnumEntry;
class INodeMap;

using NodeList_t = std::vector<INode*>;
using FeatureList_t = std::vector<IValue*>;

class IBase {
public:
    virtual ~IBase() = default;
    virtual EAccessMode GetAccessMode() const = 0;
};

// The device side of a node map: the camera's memory. A port reports a
// failed transfer by throwing a GenICam exception; the node map passes it on
// to the caller of the feature access.
class IPort : virtual public IBase {
public:
    virtual void Read(void* buffer, int64_t address, int64_t length) = 0;
    virtual void Write(const void* buffer, int64_t address, int64_t length) = 0;
    // The port's record of the writes that reach the camera through it, when
    // it keeps one: a node map on the port forgets what they may have changed.
    virtual PortWriteLog* GetWriteLog() { return nullptr; }
};

class INode : virtual public IBase {
public:
    // The node's own name (fullQualified false) or its name with the
    // namespace prefix of the description ("Std::" or "Cust::").
    virtual gcstring GetName(bool fullQualified = false) const = 0;
    virtual EInterfaceType GetPrincipalInterfaceType() const = 0;
    virtual gcstring GetDisplayName() const = 0;
    virtual gcstring GetToolTip() const = 0;
    virtual gcstring GetDescription() const = 0;
    virtual void GetChildren(NodeList_t& children, ELinkType linkType = ctReadingChildren) const = 0;
    virtual INodeMap* GetNodeMap() const = 0;
};

class IValue : virtual public IBase {
public:
    virtual INode* GetNode() = 0;
    virtual gcstring ToString(bool verify = false, bool ignoreCache = false) = 0;
    virtual void FromString(const gcstring& value, bool verify = true) = 0;
};

class IInteger : virtual public IValue {
public:
    virtual void SetValue(int64_t value, bool verify = true) = 0;
    virtual int64_t GetValue(bool verify = false, bool ignoreCache = false) = 0;
    virtual int64_t GetMin() = 0;
    virtual int64_t GetMax() = 0;
    virtual int64_t GetInc() = 0;
    IInteger& operator=(int64_t value)
    {
        SetValue(value);
        return *this;
    }
    int64_t operator()() { return GetValue(); }
};

class IFloat : virtual public IValue {
public:
    virtual void SetValue(double value, bool verify = true) = 0;
    virtual double GetValue(bool verify = false, bool ignoreCache = false) = 0;
    virtual double GetMin() = 0;
    virtual double GetMax() = 0;
    virtual gcstring GetUnit() const = 0;
    IFloat& operator=(double value)
    {
        SetValue(value);
        return *this;
    }
    double operator()() { return GetValue(); }
};

class IBoolean : virtual public IValue {
public:
    virtual void SetValue(bool value, bool verify = true) = 0;
    virtual bool GetValue(bool verify = false, bool ignoreCache = false) const = 0;
    IBoolean& operator=(bool value)
    {
        SetValue(value);
        return *this;
    }
    bool operator()() const { return GetValue(); }
};

class IString : virtual public IValue {
public:
    virtual void SetValue(const gcstring& value, bool verify = true) = 0;
    virtual gcstring GetValue(bool verify = false, bool ignoreCache = false) = 0;
    virtual int64_t GetMaxLength() = 0;
    IString& operator=(const gcstring& value)
    {
        SetValue(value);
        return *this;
    }
    gcstring operator()() { return GetValue(); }
};

class ICommand : virtual public IValue {
public:
    virtual void Execute(bool verify = true) = 0;
    // True once the camera has finished the command: its register no longer
    // holds the command value.
    virtual bool IsDone(bool verify = true) = 0;
    void operator()() { Execute(); }
};

class IEnumEntry : virtual public IValue {
public:
    virtual int64_t GetValue() = 0;
    virtual gcstring GetSymbolic() const = 0;
};

class IEnumeration : virtual public IValue {
public:
    virtual void GetEntries(NodeList_t& entries) = 0;
    virtual IEnumEntry* GetEntryByName(const gcstring& symbolic) = 0;
    virtual IEnumEntry* GetEntry(int64_t value) = 0;
    virtual IEnumEntry* GetCurrentEntry(bool verify = false, bool ignoreCache = false) = 0;
    virtual int64_t GetIntValue(bool verify = false, bool ignoreCache = false) = 0;
    virtual void SetIntValue(int64_t value, bool verify = true) = 0;
    IEnumeration& operator=(const gcstring& symbolic);
};

class ICategory : virtual public IValue {
public:
    virtual void GetFeatures(FeatureList_t& features) const = 0;
};

class INodeMap {
public:
    virtual ~INodeMap() = default;
    // Null when the map has no node of that name.
    virtual INode* GetNode(const gcstring& name) const = 0;
    virtual void GetNodes(NodeList_t& nodes) const = 0;
    virtual gcstring GetDeviceName() const = 0;
    // False when the description has no port node of that name.
    virtual bool Connect(IPort* port, const gcstring& portName) = 0;
    // Forgets every cached register: the camera's memory was changed past
    // the node map (the next reads go to the camera).
    virtual void InvalidateNodes() const = 0;
};

// A typed view of a node: valid when the node offers interface T.
template <class T>
class CPointer {
public:
    CPointer() = default;
    CPointer(T* node) : node_(node) {}
    CPointer(IBase* base) : node_(dynamic_cast<T*>(base)) {}
    template <class U>
    CPointer(const CPointer<U>& other) : node_(dynamic_cast<T*>(static_cast<U*>(other))) {}

    CPointer& operator=(T* node)
    {
        node_ = node;
        return *this;
    }
    CPointer& operator=(IBase* base)
    {
        node_ = dynamic_cast<T*>(base);
        return *this;
    }

    bool IsValid() const { return node_ != nullptr; }
    explicit operator bool() const { return IsValid(); }
    operator T*() const { return node_; }
    T* operator->() const { return checked(); }
    T& operator*() const { return *checked(); }
    void Release() { node_ = nullptr; }

private:
    T* checked() const
    {
        if (!node_)
            throw GenICam::LogicalErrorException("NULL pointer dereferenced");
        return node_;
    }

    T* node_ = nullptr;
};

using CNodePtr = CPointer<INode>;
using CValuePtr = CPointer<IValue>;
using CIntegerPtr = CPointer<IInteger>;
using CFloatPtr = CPointer<IFloat>;
using CBooleanPtr = CPointer<IBoolean>;
using CStringPtr = CPointer<IString>;
using CCommandPtr = CPointer<ICommand>;
using CEnumerationPtr = CPointer<IEnumeration>;
using CEnumEntryPtr = CPointer<IEnumEntry>;
using CCategoryPtr = CPointer<ICategory>;

// Owner of one node map, built from a GenICam description held in memory.
class CNodeMapRef {
public:
    explicit CNodeMapRef(const gcstring& deviceName = "Device");
    ~CNodeMapRef();
    CNodeMapRef(const CNodeMapRef&) = delete;
    CNodeMapRef& operator=(const CNodeMapRef&) = delete;

    // Builds the node map from the XML text. Throws RuntimeException when a
    // map is already built and a GenICam exception for a faulty description.
    void _LoadXMLFromString(const gcstring& xml);
    // Connects the map to the camera's port under the description's port
    // node name; false when there is no such port node.
    bool _Connect(IPort* port, const gcstring& portName);
    bool _Connect(IPort* port) { return _Connect(port, "Device"); }
    // Null when the map has no such node; AccessException without a map.
    INode* _GetNode(const gcstring& name) const;
    // As INodeMap::InvalidateNodes; nothing without a map.
    void _InvalidateNodes() const;
    gcstring _GetDeviceName() const { return deviceName_; }
    INodeMap* _Ptr() const { return map_.get(); }
    operator INodeMap*() const { return map_.get(); }

private:
    gcstring deviceName_;
    std::unique_ptr<INodeMap> map_;
};

}  // namespace GenApi
