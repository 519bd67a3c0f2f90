#pragma once
// The main program started as a user starts it, not for the first time, with
// every command it registers and one navigated image open.
#include "app/types/ProgramTypes.h"
#include "app/zelk/ProgramCommands.h"
#include "common/TestUtil.h"
#include "core/Registry.h"
#include "shell/AppSettings.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"
#include "views/ImageViewFixture.h"

#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace programtest {

// Null, with the failure reported, when the program does not start with the image active.
inline std::unique_ptr<COstrelApp> StartWithImage(const char* folder)
{
    shelltest::App();
    setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
    shelltest::ClearRegistry();
    const uint32_t no = 0; // not a first start: the setup assistant stays away
    EXPECT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, kZelkGeneralKey, "First run", &no), 0);
    const std::string path = ivtest::WriteDocument(testutil::MakeTempDir(folder), 120, 80, 5, 1.0f);
    ivtest::AddMapNavigation(path, 120, 80);
    RegisterProgramTypes();
    auto app = std::make_unique<COstrelApp>();
    app->m_splashDelayMs = 0;
    app->m_updateMimeDatabase = false;
    RegisterProgramCommands(*app);
    const bool started = app->InitInstance({path});
    EXPECT_TRUE(started);
    EXPECT_TRUE(started && app->GetMainFrame()->GetActiveView());
    if (!started || !app->GetMainFrame()->GetActiveView())
        return nullptr;
    return app;
}

} // namespace programtest
