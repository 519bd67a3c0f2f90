// The system's message text of an error code: the C library's text for an
// errno value, and nothing for no error or a code the library does not know.
#include "core/ErrorText.h"

#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <thread>

namespace {

TEST(ErrorText, TextOfACode)
{
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {0, ""},
        {ENOENT, "No such file or directory"},
        {EACCES, "Permission denied"},
        {ENOSPC, "No space left on device"},
        {EROFS, "Read-only file system"},
        // No text of the system's own: no "Unknown error 123456".
        {123456, ""},
        {-1, ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(GetErrorText(c.code), c.text) << c.code;
}

TEST(ErrorText, LastErrorIsTheCallingThreadsOwn)
{
    errno = EACCES;
    std::string other;
    std::thread([&] {
        errno = ENOSPC;
        other = GetLastErrorText();
    }).join();
    EXPECT_EQ(GetLastErrorText(), "Permission denied");
    EXPECT_EQ(other, "No space left on device");
    errno = 0;
    EXPECT_EQ(GetLastErrorText(), "");
}

} // namespace
