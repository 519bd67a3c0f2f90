#include "core/gui/COMObjectCache.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <new>

// While set, every allocation on this thread fails, as when memory runs out. Every plain
// form of the global allocation functions is replaced, so that each pair stays matched.
namespace cache_test {

thread_local bool t_allocationsFail = false;

void* Allocate(std::size_t size)
{
    if (t_allocationsFail)
        throw std::bad_alloc();
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}

void* AllocateOrNull(std::size_t size) noexcept
{
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

} // namespace cache_test

void* operator new(std::size_t size)
{
    return cache_test::Allocate(size);
}
void* operator new[](std::size_t size)
{
    return cache_test::Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept
{
    return cache_test::AllocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept
{
    return cache_test::AllocateOrNull(size);
}
void operator delete(void* p) noexcept
{
    std::free(p);
}
void operator delete[](void* p) noexcept
{
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete[](void* p, std::size_t) noexcept
{
    std::free(p);
}
void operator delete(void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}
void operator delete[](void* p, const std::nothrow_t&) noexcept
{
    std::free(p);
}

namespace {

class Counted : public IReleasable {
public:
    explicit Counted(int* releases) : m_releases(releases) {}
    unsigned long Release() override { return static_cast<unsigned long>(++*m_releases); }
    ~Counted() override = default;

private:
    int* m_releases;
};

TEST(CacheTest, LookupAddAndClearReleaseEachObjectOnce)
{
    int releases = 0;
    Counted a(&releases), b(&releases);
    CCOMObjectCache cache;
    CCOMSlot* out = reinterpret_cast<CCOMSlot*>(0x1);
    EXPECT_FALSE(cache.Lookup(42, &out));
    EXPECT_EQ(out, reinterpret_cast<CCOMSlot*>(0x1)) << "output left alone";
    CCOMSlot refused{&a};
    EXPECT_FALSE(cache.Add(0, &refused));
    EXPECT_FALSE(cache.Add(1, nullptr));

    auto* sa = new CCOMSlot{&a};
    auto* sb = new CCOMSlot{&b};
    auto* sNull = new CCOMSlot{nullptr};
    EXPECT_TRUE(cache.Add(1, sa));
    EXPECT_TRUE(cache.Add(2, sb));
    EXPECT_TRUE(cache.Add(3, sNull));
    EXPECT_TRUE(cache.Lookup(2, &out));
    EXPECT_EQ(out, sb);
    cache.Clear();
    EXPECT_EQ(releases, 2);
    EXPECT_EQ(cache.GetCount(), 0u);
    EXPECT_FALSE(cache.Lookup(1, &out));

    CCOMSlot kept{&a};
    cache_test::t_allocationsFail = true;
    const bool added = cache.Add(4, &kept);
    cache_test::t_allocationsFail = false;
    EXPECT_FALSE(added) << "running out of memory while the map grows is a refusal";
    EXPECT_FALSE(cache.Lookup(4, &out));
}

TEST(CacheTest, ShellItemLookupNeedsAnObjectInTheSlot)
{
    int releases = 0;
    Counted a(&releases);
    {
        CShellItemCache cache;
        int item1 = 0, item2 = 0;
        EXPECT_TRUE(cache.Add(&item1, new CCOMSlot{nullptr}));
        EXPECT_TRUE(cache.Add(&item2, new CCOMSlot{&a}));
        IReleasable* obj = nullptr;
        EXPECT_FALSE(cache.Lookup(&item1, &obj));
        EXPECT_TRUE(cache.Lookup(&item2, &obj));
        EXPECT_EQ(obj, &a);
        // Replacing a slot releases the one it replaces instead of leaking it.
        EXPECT_TRUE(cache.Add(&item2, new CCOMSlot{&a}));
        EXPECT_EQ(releases, 1);
    }
    EXPECT_EQ(releases, 2) << "destruction clears";
}

} // namespace
