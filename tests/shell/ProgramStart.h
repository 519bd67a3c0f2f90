#pragma once
// The program made on a fresh registry for the shell tests that start it.
#include "ShellTestApp.h"
#include "common/TestUtil.h"
#include "core/Registry.h"
#include "shell/AppSettings.h"
#include "shell/OstrelApp.h"

#include <cstdlib>
#include <memory>

namespace shelltest {

// The program on a fresh registry in a scratch home, its first run over and,
// when given (0 or 1), "Floating windows" set; made but not started, with
// no pause for the splash window.
inline std::unique_ptr<COstrelApp> MakeProgram(int floatingWindows = -1)
{
    setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
    ClearRegistry();
    const uint32_t no = 0;
    WriteRegistryDword(plat::HKEY_CURRENT_USER, kZelkGeneralKey, "First run", &no);
    if (floatingWindows >= 0) {
        const uint32_t floating = uint32_t(floatingWindows);
        WriteRegistryDword(plat::HKEY_CURRENT_USER, kZelkStickyKey, "Floating windows", &floating);
    }
    auto app = std::make_unique<COstrelApp>();
    app->m_splashDelayMs = 0;
    app->m_updateMimeDatabase = false;
    return app;
}

} // namespace shelltest
