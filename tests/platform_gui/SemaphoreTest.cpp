#include "platform/gui/Semaphore.h"

#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

TEST(SemaphoreTest, SecondHolderIsRefusedUntilTheFirstReleases)
{
    plat::NamedSemaphore first, second;
    ASSERT_FALSE(plat::NamedSemaphore::Exists("BRELZelk"));
    ASSERT_TRUE(first.Create("BRELZelk"));
    EXPECT_TRUE(first.IsOwner());
    EXPECT_TRUE(plat::NamedSemaphore::Exists("BRELZelk"));
    EXPECT_FALSE(second.Create("BRELZelk"));
    EXPECT_FALSE(second.IsOwner());
    EXPECT_FALSE(plat::NamedSemaphore::Exists("BRELQUORVATH"));

    const std::string path = plat::NamedSemaphore::LockPath("BRELZelk");
    EXPECT_EQ(std::filesystem::path(path).parent_path(),
              std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")));

    first.Release();
    EXPECT_FALSE(plat::NamedSemaphore::Exists("BRELZelk"));
    EXPECT_TRUE(second.Create("BRELZelk"));
}

TEST(SemaphoreTest, NamesThatAreNotPlainFileNamesAreRefused)
{
    plat::NamedSemaphore s;
    for (const char* bad : {"", "..", "a/b", "../../etc/x"})
        EXPECT_FALSE(s.Create(bad)) << bad;
}
