/*
 * Checks two caches that take over heap-allocated slots, one keyed by number and one by item
 * pointer. The objects in the slots count their releases, which shows that clearing, replacing and
 * destruction release what a slot holds once.
 */
#include "core/gui/COMObjectCache.h"

#include "common/LimitedRoom.h"

#include <cstddef>
#include <gtest/gtest.h>

namespace {

// Release counts and does not delete, so the objects can live on the stack and share one counter.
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
    // A marker that is not dereferenced; it shows whether a failed lookup writes to the output.
    CCOMSlot* out = reinterpret_cast<CCOMSlot*>(0x1);
    EXPECT_FALSE(cache.Lookup(42, &out));
    EXPECT_EQ(out, reinterpret_cast<CCOMSlot*>(0x1)) << "output left alone";
    CCOMSlot refused{&a};
    // Key 0 and a null slot are refused. A refused slot stays with the caller, so this one can be
    // on the stack.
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
    // Three slots but two releases, as the third holds no object.
    EXPECT_EQ(releases, 2);
    EXPECT_EQ(cache.GetCount(), 0u);
    EXPECT_FALSE(cache.Lookup(1, &out));
}

// Memory that runs out while the map grows refuses the entry instead of
// throwing; what was added before stays.
TEST(CacheTest, AddingWithoutMemoryAnswersFalse)
{
#ifdef ZELK_TEST_SANITIZED
    GTEST_SKIP() << "sanitizers reserve more address space than a limit allows";
#else
    const int result = testutil::RunWithRoom(size_t(16) << 20, [] {
        // Left to the child's exit: every key holds the one slot.
        auto* cache = new CCOMObjectCache;
        static CCOMSlot slot;
        uintptr_t key = 1;
        while (cache->Add(key, &slot)) {
            // Ends the loop with code 2 if memory does not run out.
            if (++key > (uintptr_t(100) << 20))
                return 2;
        }
        CCOMSlot* out = nullptr;
        // Keys start at 1, so if key 1001 is refused, the count must be 1000 and key 1000 still be
        // found.
        if (cache->Lookup(key, &out) || cache->GetCount() != key - 1 || !cache->Lookup(key - 1, &out))
            return 3;
        return out == &slot ? 0 : 4;
    });
    EXPECT_EQ(result, 0) << "100 means memory running out was thrown out of Add";
#endif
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
        // The item has a slot, but one without an object counts as not found.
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
