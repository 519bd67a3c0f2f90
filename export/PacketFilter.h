#pragma once
// The packet-type filter: a persistent tree of named data types, each with a
// "Process" flag, and a policy for types the tree does not know yet. The EPS
// level 0 export lists its first level (the instrument names) with check boxes.
#include "core/Settings.h"

#include <map>
#include <type_traits>
#include <string>

// Level 4, the leaf: "Process" only.
class CFilterSubSubSubNode : public CSettings {
public:
    CFilterSubSubSubNode() = default;
    CFilterSubSubSubNode(const CFilterSubSubSubNode& other) : CSettings() { CopyFrom(other); }
    CFilterSubSubSubNode& operator=(const CFilterSubSubSubNode& other)
    {
        CopyFrom(other);
        return *this;
    }
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override { m_process = false; }
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true, HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;

    bool m_process = false;
};

// Levels 1 to 3: "Process", links to the root's policy flags and children.
template <class Child>
class CFilterBranch : public CSettings {
public:
    CFilterBranch() = default;
    CFilterBranch(const CFilterBranch& other) : CSettings() { CopyFrom(other); }
    CFilterBranch& operator=(const CFilterBranch& other)
    {
        CopyFrom(other);
        return *this;
    }
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true, HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;

    // The test over this node's children: an unlinked "Process new types"
    // counts as true, an unlinked "Add new types" as false.
    bool IsProcessed(const std::string& name, bool* added = nullptr);
    void AddType(const std::string& name, bool process);
    void Link(bool* addNew, bool* processNew);

    bool m_process = true;
    bool* m_addNewTypes = nullptr;
    bool* m_processNewTypes = nullptr;
    std::map<std::string, Child> m_children;
};

using CFilterSubSubNode = CFilterBranch<CFilterSubSubSubNode>;
using CFilterSubNode = CFilterBranch<CFilterSubSubNode>;
using CFilterNode = CFilterBranch<CFilterSubNode>;

class CFilter : public CSettings {
public:
    CFilter() { SetDefaults(); }
    CFilter(const CFilter& other) : CSettings() { CopyFrom(other); }
    CFilter& operator=(const CFilter& other)
    {
        CopyFrom(other);
        return *this;
    }
    CSettings& CopyFrom(const CSettings& other) override;
    void SetDefaults() override;
    bool ReadRegistry(HKEY root, const std::string& keyPath, bool reset = true, HKEY openKey = nullptr) override;
    bool WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey = nullptr) override;

    bool IsProcessed(const std::string& name, bool* added = nullptr);
    // A fresh first-level node with that value, replacing any of the name with its children.
    void AddType(const std::string& name, bool process);
    CFilterNode* Lookup(const std::string& name);
    const std::map<std::string, CFilterNode>& GetTypes() const { return m_children; }

    bool m_enabled = false;
    bool m_addNewTypes = true;
    bool m_processNewTypes = true;

private:
    std::map<std::string, CFilterNode> m_children;
};
