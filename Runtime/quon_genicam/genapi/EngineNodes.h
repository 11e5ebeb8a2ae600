#pragma once
// GenApi node objects over the engine's nodes. Each engine node gets one
// wrapper of the class that matches its principal interface; the wrappers
// belong to their node map.
#include "GenApi.h"

typedef struct _ArvGcNode ArvGcNode;
typedef struct _ArvGcFeatureNode ArvGcFeatureNode;

namespace GenApi::engine {

class EngineNodeMap;

class EngineNode : public virtual INode, public virtual IValue {
public:
    EngineNode(const EngineNodeMap& map, ArvGcNode* node, EInterfaceType type);

    gcstring GetName(bool fullQualified = false) const override;
    EInterfaceType GetPrincipalInterfaceType() const override { return type_; }
    gcstring GetDisplayName() const override;
    gcstring GetToolTip() const override;
    gcstring GetDescription() const override;
    void GetChildren(NodeList_t& children, ELinkType linkType = ctReadingChildren) const override;
    INodeMap* GetNodeMap() const override;
    EAccessMode GetAccessMode() const override;

    INode* GetNode() override { return this; }
    gcstring ToString(bool verify = false, bool ignoreCache = false) override;
    void FromString(const gcstring& value, bool verify = true) override;

    ArvGcNode* Engine() const { return node_; }

protected:
    ArvGcFeatureNode* Feature() const { return feature_; }
    // Throws AccessException unless the node may be read (write false) or
    // written (write true) now.
    void RequireAccess(bool write) const;
    // The access mode the description gives the node (its own and that of
    // the nodes it stands for), an ArvGcAccessMode. The engine works it out
    // from the document alone, which does not change, so it is asked once
    // (under the map's lock); an answer that came with a complaint is not kept.
    int DeclaredAccessMode() const;

    const EngineNodeMap& map_;
    ArvGcNode* node_;
    ArvGcFeatureNode* feature_;  // node_ as a feature node, cast once
    EInterfaceType type_;

private:
    static constexpr int kNotAsked = -2;  // the engine's modes are -1 (undefined) to 2
    mutable int declaredAccessMode_ = kNotAsked;
};

// The wrapper for an engine node of any kind.
EngineNode* MakeEngineNode(const EngineNodeMap& map, ArvGcNode* node);

}  // namespace GenApi::engine
