// Part of every test program of window code: a message box that no test answers (none set a
// hook for it) would wait for ever on the offscreen platform, where nobody sees it. It fails
// the test that raised it, with its text, and takes the cautious answer, so the test goes on.
#include "platform/gui/Dialog.h"

#include <gtest/gtest.h>

namespace {

[[maybe_unused]] const bool g_unexpectedBoxesFail = [] {
    plat::SetMessageBoxFallback([](const std::string& text, const std::string& caption, unsigned flags) {
        ADD_FAILURE() << "a message box no test expected: \"" << caption << "\": " << text;
        return plat::CautiousAnswer(flags);
    });
    return true;
}();

} // namespace
