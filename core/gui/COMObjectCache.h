#pragma once
// Caches of reference-counted shell objects kept per item of their user (a
// tree item of the folder dialog), made once per item and released together.
// The application object holds the folder dialog's cache, so that what a
// search of the network found outlives one showing of the dialog.
#include <cstddef>
#include <cstdint>
#include <unordered_map>

// A reference-counted object whose one reference the cache holds.
class IReleasable {
public:
    virtual unsigned long Release() = 0;

protected:
    virtual ~IReleasable() = default;
};

// A separately allocated slot holding one interface pointer (may be null).
struct CCOMSlot {
    IReleasable* object = nullptr;
};

class CCOMObjectCache {
public:
    CCOMObjectCache();
    virtual ~CCOMObjectCache();
    CCOMObjectCache(const CCOMObjectCache&) = delete;
    CCOMObjectCache& operator=(const CCOMObjectCache&) = delete;

    // Takes ownership of the slot. A slot already cached under the key is
    // released and freed, so that replacing never leaks. False (the slot
    // stays the caller's) for a null key or slot, or when memory runs out.
    bool Add(uintptr_t key, CCOMSlot* slot);
    bool Lookup(uintptr_t key, CCOMSlot** slot) const;
    void Clear();
    size_t GetCount() const { return m_map.size(); }

private:
    static void Free(CCOMSlot* slot);
    std::unordered_map<uintptr_t, CCOMSlot*> m_map;
};

class CShellItemCache : public CCOMObjectCache {
public:
    ~CShellItemCache() override;
    bool Add(const void* treeItem, CCOMSlot* slot)
    {
        return CCOMObjectCache::Add(reinterpret_cast<uintptr_t>(treeItem), slot);
    }
    // True only for a cached item whose slot holds an object.
    bool Lookup(const void* treeItem, IReleasable** object) const;
};
