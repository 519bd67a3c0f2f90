/*
 * Maps keys to slots that the cache owns, each slot holding at most one reference to an object.
 * Replacing, clearing and destruction all give slots up through Free, which releases the object
 * before deleting its slot.
 */
#include "core/gui/COMObjectCache.h"

#include <new>

CCOMObjectCache::CCOMObjectCache()
{
    m_map.reserve(17);
}

CCOMObjectCache::~CCOMObjectCache()
{
    Clear();
}

void CCOMObjectCache::Free(CCOMSlot* slot)
{
    if (!slot)
        return;
    if (slot->object)
        slot->object->Release();
    delete slot;
}

bool CCOMObjectCache::Add(uintptr_t key, CCOMSlot* slot)
{
    if (!key || !slot)
        return false;
    auto it = m_map.find(key);
    if (it != m_map.end()) {
        // Adding the slot that is already cached must not free it, or the map would keep a
        // dangling pointer.
        if (it->second != slot)
            Free(it->second);
        it->second = slot;
        return true;
    }
    try {
        m_map.emplace(key, slot);
    } catch (const std::bad_alloc&) {
        // The caller still owns the slot and frees it.
        return false;
    }
    return true;
}

bool CCOMObjectCache::Lookup(uintptr_t key, CCOMSlot** slot) const
{
    if (!key)
        return false;
    auto it = m_map.find(key);
    if (it == m_map.end())
        return false;
    if (slot)
        *slot = it->second;
    return true;
}

void CCOMObjectCache::Clear()
{
    for (auto& [key, slot] : m_map)
        Free(slot);
    m_map.clear();
}

CShellItemCache::~CShellItemCache() = default;

bool CShellItemCache::Lookup(const void* treeItem, IReleasable** object) const
{
    CCOMSlot* slot = nullptr;
    if (!CCOMObjectCache::Lookup(reinterpret_cast<uintptr_t>(treeItem), &slot) || !slot || !slot->object)
        return false;
    // No reference is added for the caller, so the pointer holds only until the slot is replaced
    // or cleared.
    if (object)
        *object = slot->object;
    return true;
}
