#pragma once
// Builder and owner of a parameter-description tree (per port). Filled once
// on one thread before readers see it; afterwards read-only except for the
// access words and limits that the owner rewrites. Not thread-safe while
// being built.
#include "quon_parameter_info.h"

#include <cstdint>
#include <string>
#include <vector>

namespace quon::templates::patterns {

class ParameterInfoTable {
public:
    explicit ParameterInfoTable(int32_t portCount);
    ~ParameterInfoTable();
    ParameterInfoTable(const ParameterInfoTable&) = delete;
    ParameterInfoTable& operator=(const ParameterInfoTable&) = delete;

    int32_t portCount() const { return static_cast<int32_t>(ports_.size()); }
    ParameterInfoNode* getPortInfo(int32_t port) const;
    ParameterInfoNode* getNextNode(const ParameterInfoNode* node, int32_t port) const;
    void lockPort(int32_t port);
    void clearPort(int32_t port);

    // Each returns the new node, or null when the port is out of range or
    // locked, or (for parameters) the parent is null.
    ParameterInfoNode* addCategory(int32_t port, ParameterInfoNode* parent, const char* displayName,
                                   const char* name = nullptr, uint32_t attribute2 = 0);
    ParameterInfoNode* addUInt32Parameter(ParameterInfoNode* parent, const char* displayName, const char* name,
                                          uint32_t minimum, uint32_t maximum, uint32_t increment, uint32_t access,
                                          uint32_t attribute1, uint32_t attribute2, const char* unit, int32_t id,
                                          int32_t port);
    ParameterInfoNode* addInt32Parameter(ParameterInfoNode* parent, const char* displayName, const char* name,
                                         int32_t minimum, int32_t maximum, int32_t increment, uint32_t access,
                                         uint32_t attribute1, uint32_t attribute2, const char* unit, int32_t id,
                                         int32_t port);
    ParameterInfoNode* addUInt64Parameter(ParameterInfoNode* parent, const char* displayName, const char* name,
                                          uint64_t minimum, uint64_t maximum, uint64_t increment, uint32_t access,
                                          uint32_t attribute1, uint32_t attribute2, const char* unit, int32_t id,
                                          int32_t port);
    ParameterInfoNode* addInt64Parameter(ParameterInfoNode* parent, const char* displayName, const char* name,
                                         int64_t minimum, int64_t maximum, int64_t increment, uint32_t access,
                                         uint32_t attribute1, uint32_t attribute2, const char* unit, int32_t id,
                                         int32_t port);
    ParameterInfoNode* addDoubleParameter(ParameterInfoNode* parent, const char* displayName, const char* name,
                                          double minimum, double maximum, double increment, uint32_t access,
                                          uint32_t attribute1, uint32_t attribute2, const char* unit, int32_t id,
                                          int32_t port);
    ParameterInfoNode* addStringParameter(ParameterInfoNode* parent, const char* displayName, const char* name,
                                          const char* defaultValue, uint32_t access, uint32_t attribute1,
                                          uint32_t attribute2, const char* unit, int32_t id, int32_t port);
    ParameterInfoNode* addEnumParameter(ParameterInfoNode* parent, const char* displayName, const char* name,
                                        int32_t entryCount, uint32_t access, uint32_t attribute1, uint32_t attribute2,
                                        const char* unit, int32_t id, int32_t port);
    ParameterInfoNode* addUInt32FieldParameter(ParameterInfoNode* parent, const char* displayName, const char* name,
                                               uint32_t elementCount, uint32_t minimum, uint32_t maximum,
                                               uint32_t increment, uint32_t access, uint32_t attribute1,
                                               uint32_t attribute2, const char* unit, int32_t id, int32_t port);
    ParameterInfoNode* addInt32FieldParameter(ParameterInfoNode* parent, const char* displayName, const char* name,
                                              uint32_t elementCount, int32_t minimum, int32_t maximum,
                                              int32_t increment, uint32_t access, uint32_t attribute1,
                                              uint32_t attribute2, const char* unit, int32_t id, int32_t port);
    ParameterInfoNode* addDoubleFieldParameter(ParameterInfoNode* parent, const char* displayName, const char* name,
                                               uint32_t elementCount, double minimum, double maximum,
                                               double increment, uint32_t access, uint32_t attribute1,
                                               uint32_t attribute2, const char* unit, int32_t id, int32_t port);

    // Entry setters ignore an index outside the node's entries (-1 returned).
    int32_t setEnumEntry(ParameterInfoNode* node, int32_t index, const char* displayName, int32_t value,
                         const char* symbol);
    void setEnumEntryDescription(ParameterInfoNode* node, int32_t index, const char* text);
    void setEnumEntryToolTip(ParameterInfoNode* node, int32_t index, const char* text);
    void setEnumEntryFeatureName(ParameterInfoNode* node, int32_t index, const char* text);

    static void setDescription(ParameterInfoNode* node, const char* text);
    static void setShortDescription(ParameterInfoNode* node, const char* text);
    static void setFeatureName(ParameterInfoNode* node, const char* text);
    static ParameterInfoNode* setStoredInConfig(ParameterInfoNode* node, bool flag);
    static ParameterInfoNode* setCommandRole(ParameterInfoNode* node, uint32_t value);
    static ParameterInfoNode* setTier(ParameterInfoNode* node, uint32_t value);
    static void appendString(ParameterInfoNode* node, const char* text);

private:
    struct Port {
        ParameterInfoNode* first = nullptr;
        std::vector<ParameterInfoNode*> nodes;  // owns every node of the port
        bool locked = false;
    };
    ParameterInfoNode* create(int32_t port, ParameterInfoNode* parent, bool parameter, uint32_t kind,
                              const char* displayName, const char* name, uint32_t access, uint32_t attribute1,
                              uint32_t attribute2, const char* unit, int32_t id);
    void link(int32_t port, ParameterInfoNode* parent, ParameterInfoNode* node);
    static void freeNode(ParameterInfoNode* node);
    bool validPort(int32_t port) const { return port >= 0 && port < portCount(); }

    std::vector<Port> ports_;
};

// Searches a tree from its first node: a category's children in order, each
// child category completely before the next child, then the next top-level
// node. Names are compared exactly. Null when nothing matches.
const ParameterInfoNode* findParameterById(const ParameterInfoNode* first, int32_t id);
const ParameterInfoNode* findParameterByName(const ParameterInfoNode* first, const char* name);

// The value type a reader reports for a node kind: 1 int32, 2 uint32, 3 int64,
// 4 uint64, 5 double, 6 text, 0x1000 | element type for fields; -1 for a
// category or an invalid kind.
int32_t parameterValueTypeOfKind(uint32_t kind);

}  // namespace quon::templates::patterns
