#pragma once
// The README's roads start alike: a fresh home and settings, the sample pass made by
// make_dundee_recording, and the program with the commands those roads use.
#include "common/TestUtil.h"
#include "export/gui/DataExportDlg.h"
#include "export/gui/PolarExportDlg.h"
#include "export/gui/ProjectedExporterDlg.h"
#include "navigation/gui/SatelliteCommand.h"
#include "overlays/gui/MapOptionsCommand.h"
#include "polar/gui/ImportCommands.h"
#include "polar/gui/PolarOrbiterImporterDlg.h"
#include "polar/gui/SubSamplerDlg.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"
#include "views/ImageDocTemplate.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QMetaObject>
#include <QTimer>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace readme {

// Runs body on the dialog of type T once it is up and says it is ready. Offscreen a dialog may be
// up without being the active modal window, so every visible top-level window is looked at too,
// which the common WhenModal does not do. boundMs is a bound against a hang only: a dialog that
// never comes up, or never says it is ready, fails the test and is not acted on.
template <class T>
void WhenUp(std::function<void(T*)> body, std::function<bool(T*)> ready = {}, int boundMs = 120000,
            std::shared_ptr<QElapsedTimer> waited = {})
{
    if (!waited) {
        waited = std::make_shared<QElapsedTimer>();
        waited->start();
    }
    QTimer::singleShot(10, [body, ready, boundMs, waited] {
        T* w = qobject_cast<T*>(QApplication::activeModalWidget());
        for (QWidget* top : QApplication::topLevelWidgets())
            if (!w && top->isVisible())
                w = qobject_cast<T*>(top);
        if (w && (!ready || ready(w)))
            body(w);
        else if (waited->elapsed() <= boundMs)
            WhenUp<T>(body, ready, boundMs, waited);
        else {
            ADD_FAILURE() << "no " << T::staticMetaObject.className()
                          << (w ? " said it was ready" : " came up") << " in " << boundMs << " ms";
            // Closed unread, so that the test goes on to its end instead of waiting on it.
            if (w)
                QMetaObject::invokeMethod(w, "reject");
        }
    });
}

// A fresh home of the name under the scratch folder, with empty settings; answers its path.
inline std::string FreshHome(const std::string& name)
{
    shelltest::App();
    const std::string home = testutil::ScratchDir() + "/" + name;
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    shelltest::ClearRegistry();
    return home;
}

// The sample, as the README makes it, in folder; false (a failure added) when it could not be made.
// out receives what the maker said.
inline bool MakeSample(const std::string& folder, std::string* out)
{
    const int status = testutil::RunCommand(
        std::string(ZELK_BINARY_DIR) + "/tools/make_dundee_recording '" + folder + "'", out);
    EXPECT_EQ(status, 0) << *out;
    return status == 0;
}

// The program with the commands of the README's roads, started; null (a failure added) when it
// does not start.
inline std::unique_ptr<COstrelApp> StartProgram()
{
    auto app = std::make_unique<COstrelApp>();
    app->m_splashDelayMs = 0;
    app->m_updateMimeDatabase = false;
    RegisterImageDocumentTemplate(app->GetDocManager());
    RegisterImportCommands(*app);
    RegisterSatelliteCommand(*app);
    RegisterPolarCommands(*app);
    RegisterExportCommands(*app);
    RegisterProjectedExportCommands(*app);
    RegisterMapOptionsCommand(*app);
    RegisterDataExportCommand();
    if (!app->InitInstance({})) {
        ADD_FAILURE() << "the program did not start";
        return nullptr;
    }
    return app;
}

// File > Import > Dundee standard raw..., the sample's folder, Import selected images.
inline void ImportSample(COstrelApp& app, const std::string& sample)
{
    WhenUp<CPolarOrbiterImporterDlg>([&](CPolarOrbiterImporterDlg* d) {
        d->GetImporter().m_settings.m_inputPath = sample;
        d->InputEdit()->setText(QString::fromStdString(sample));
        d->RefreshList();
        d->SetAllChecks(true);
        d->ImportButton()->click();
        d->reject();
    });
    app.GetMainFrame()->OnCommand(32910);
}

} // namespace readme
