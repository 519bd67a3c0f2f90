/*
 * Keeps a four-level tree of named types, answers whether a type is to be processed, and stores
 * the tree in the registry with one key per type. The root owns the two policy flags and the
 * branch nodes reach them through raw pointers, so copying, reading and inserting at the root must
 * link its nodes to that root's own flags. Asking about an unknown type can itself grow the tree.
 * Reading merges registry keys into the tree, while writing deletes the stored sub-keys and then
 * writes the tree afresh.
 */
#include "export/PacketFilter.h"

#include "core/Registry.h"

namespace {

// The current value doubles as the default, so a missing entry leaves the flag as it was; a
// nonzero number such as 2 reads as true.
void ReadFlag(HKEY* key, const char* name, bool* flag)
{
    uint32_t v = *flag ? 1 : 0;
    ReadRegistryDword(key, name, &v, v);
    *flag = v != 0;
}

bool WriteFlag(HKEY* key, const char* name, bool flag)
{
    const uint32_t v = flag ? 1 : 0;
    return WriteRegistryDword(key, name, &v) == plat::ERROR_SUCCESS;
}

// Reads every sub-key of key as a child; a child whose read fails is not stored.
// A child new to the tree reads unlinked, as built: a key without "Process"
// makes it processed whatever the policy for new types. It is linked once stored.
template <class Child, class Link>
bool ReadChildren(HKEY key, bool reset, std::map<std::string, Child>& children, Link link)
{
    bool ok = true;
    std::string name;
    for (uint32_t index = 0; EnumRegistryKey(key, index, &name) == plat::ERROR_SUCCESS; ++index) {
        auto found = children.find(name);
        // Reading works on a copy, so a failed read leaves the stored child unchanged.
        Child child = found != children.end() ? found->second : Child();
        if (child.ReadRegistry(key, name, reset, nullptr)) {
            // The descendants of a child read unlinked still hold null links; this hands the real
            // pointers down before the child is stored.
            link(child);
            children[name] = child;
        } else {
            ok = false;
        }
    }
    return ok;
}

} // namespace

// ------------------------------------------------------------------ leaf

CSettings& CFilterSubSubSubNode::CopyFrom(const CSettings& other)
{
    if (auto* o = dynamic_cast<const CFilterSubSubSubNode*>(&other); o && o != this)
        m_process = o->m_process;
    return *this;
}

// After a reset, a leaf without "Process" ends up unprocessed; without a reset it keeps its flag.
bool CFilterSubSubSubNode::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    if (reset)
        m_process = false;
    ReadFlag(&key, "Process", &m_process);
    CloseKey(key, openKey);
    return true;
}

bool CFilterSubSubSubNode::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    const bool ok = WriteFlag(&key, "Process", m_process);
    CloseKey(key, openKey);
    return ok;
}

// ------------------------------------------------------------------ levels 1 to 3

template <class Child>
CSettings& CFilterBranch<Child>::CopyFrom(const CSettings& other)
{
    // A source of another type, or the node itself, changes nothing. The links are copied too, so
    // they point at the source's root until this node is linked again.
    auto* o = dynamic_cast<const CFilterBranch*>(&other);
    if (!o || o == this)
        return *this;
    m_process = o->m_process;
    m_addNewTypes = o->m_addNewTypes;
    m_processNewTypes = o->m_processNewTypes;
    m_children = o->m_children;
    Link(m_addNewTypes, m_processNewTypes);
    return *this;
}

// Passes the pointers down through the branches. The recursion stops above the leaves, which have
// no Link to call.
template <class Child>
void CFilterBranch<Child>::Link(bool* addNew, bool* processNew)
{
    m_addNewTypes = addNew;
    m_processNewTypes = processNew;
    if constexpr (!std::is_same_v<Child, CFilterSubSubSubNode>)
        for (auto& [name, child] : m_children)
            child.Link(addNew, processNew);
}

// Deeper types are forgotten, not reset. The fallback true serves a node that is not linked yet.
template <class Child>
void CFilterBranch<Child>::SetDefaults()
{
    m_process = m_processNewTypes ? *m_processNewTypes : true;
    m_children.clear();
}

// Answers for the named child alone; this node's own flag is not consulted. With adding on and
// "Process new types" off, the first question about X stores X, sets added and answers false; the
// second finds X and leaves added false.
template <class Child>
bool CFilterBranch<Child>::IsProcessed(const std::string& name, bool* added)
{
    if (added)
        *added = false;
    if (name.empty())
        return true;
    auto found = m_children.find(name);
    if (found != m_children.end())
        return found->second.m_process;
    const bool answer = m_processNewTypes ? *m_processNewTypes : true;
    if (m_addNewTypes && *m_addNewTypes) {
        AddType(name, answer);
        if (added)
            *added = true;
    }
    return answer;
}

// Replaces a child of the same name together with its subtree.
template <class Child>
void CFilterBranch<Child>::AddType(const std::string& name, bool process)
{
    Child child;
    if constexpr (!std::is_same_v<Child, CFilterSubSubSubNode>)
        child.Link(m_addNewTypes, m_processNewTypes);
    child.m_process = process;
    m_children[name] = child;
}

template <class Child>
bool CFilterBranch<Child>::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    if (reset)
        SetDefaults();
    ReadFlag(&key, "Process", &m_process);
    bool* addNew = m_addNewTypes;
    bool* processNew = m_processNewTypes;
    const bool ok = ReadChildren(key, reset, m_children, [addNew, processNew](Child& c) {
        if constexpr (!std::is_same_v<Child, CFilterSubSubSubNode>)
            c.Link(addNew, processNew);
        else
            (void)c, (void)addNew, (void)processNew;
    });
    CloseKey(key, openKey);
    return ok;
}

template <class Child>
bool CFilterBranch<Child>::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    bool ok = WriteFlag(&key, "Process", m_process);
    // The call stands before "&& ok" so that the remaining children are written even after one has
    // failed.
    for (auto& [name, child] : m_children)
        ok = child.WriteRegistry(key, name, nullptr) && ok;
    CloseKey(key, openKey);
    return ok;
}

// The member templates are defined in this source file, so the branch types used elsewhere must be
// instantiated here.
template class CFilterBranch<CFilterSubSubSubNode>;
template class CFilterBranch<CFilterSubSubNode>;
template class CFilterBranch<CFilterSubNode>;

// ------------------------------------------------------------------ root

CSettings& CFilter::CopyFrom(const CSettings& other)
{
    auto* o = dynamic_cast<const CFilter*>(&other);
    if (!o || o == this)
        return *this;
    m_enabled = o->m_enabled;
    m_addNewTypes = o->m_addNewTypes;
    m_processNewTypes = o->m_processNewTypes;
    m_children = o->m_children;
    // The copied nodes still point at the other filter's flags and would dangle once that filter
    // is gone.
    for (auto& [name, node] : m_children)
        node.Link(&m_addNewTypes, &m_processNewTypes);
    return *this;
}

// First-level names survive with emptied subtrees. The policy flags are set first because each
// node takes its default from them through its link.
void CFilter::SetDefaults()
{
    m_enabled = false;
    m_addNewTypes = true;
    m_processNewTypes = true;
    for (auto& [name, node] : m_children) {
        node.Link(&m_addNewTypes, &m_processNewTypes);
        node.SetDefaults();
    }
}

// Unknown names are recorded even while the filter is disabled; only the answer is forced to true.
// Disabled with "Process new types" off, a new X is stored as unprocessed yet answered true.
bool CFilter::IsProcessed(const std::string& name, bool* added)
{
    if (added)
        *added = false;
    bool answer = true;
    if (!name.empty()) {
        auto found = m_children.find(name);
        if (found != m_children.end()) {
            answer = found->second.m_process;
        } else {
            answer = m_processNewTypes;
            if (m_addNewTypes) {
                AddType(name, answer);
                if (added)
                    *added = true;
            }
        }
    }
    return m_enabled ? answer : true;
}

void CFilter::AddType(const std::string& name, bool process)
{
    CFilterNode node;
    node.Link(&m_addNewTypes, &m_processNewTypes);
    node.m_process = process;
    m_children[name] = node;
    m_children[name].Link(&m_addNewTypes, &m_processNewTypes);
}

// Null for an unknown name. The pointer survives adding other types, as map entries do not move,
// but a copy into this filter can invalidate it.
CFilterNode* CFilter::Lookup(const std::string& name)
{
    auto found = m_children.find(name);
    return found != m_children.end() ? &found->second : nullptr;
}

bool CFilter::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    if (reset)
        SetDefaults();
    // The policy is read before the nodes because, on a reset, a node already in the tree takes
    // its default from it. First-level types without a key stay in the tree.
    ReadFlag(&key, "Enabled", &m_enabled);
    ReadFlag(&key, "Add new types", &m_addNewTypes);
    ReadFlag(&key, "Process new types", &m_processNewTypes);
    const bool ok = ReadChildren(key, reset, m_children,
                                 [this](CFilterNode& n) { n.Link(&m_addNewTypes, &m_processNewTypes); });
    for (auto& [name, node] : m_children)
        node.Link(&m_addNewTypes, &m_processNewTypes);
    CloseKey(key, openKey);
    return ok;
}

bool CFilter::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    // A failed flag skips the flags after it, but the types are still written and the result stays
    // false.
    bool ok = WriteFlag(&key, "Enabled", m_enabled) && WriteFlag(&key, "Add new types", m_addNewTypes) &&
              WriteFlag(&key, "Process new types", m_processNewTypes);
    // Writing replaces the stored tree: a type gone from the tree goes from the registry.
    std::string name;
    // Index 0 is asked for each time because a deletion moves the next key into its place.
    // Stopping at a failed delete avoids looping forever on the same key.
    while (EnumRegistryKey(key, 0, &name) == plat::ERROR_SUCCESS)
        if (DeleteRegistryKeyTree(&key, name) != plat::ERROR_SUCCESS)
            break;
    for (auto& [type, node] : m_children)
        ok = node.WriteRegistry(key, type, nullptr) && ok;
    CloseKey(key, openKey);
    return ok;
}
