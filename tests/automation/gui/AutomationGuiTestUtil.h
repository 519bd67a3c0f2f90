#pragma once
// What the tests of the automation dialogs share: running the macro-set
// editor modally, and a user who edits overlays in the overlay settings dialog.
#include "automation/gui/AutoProcessingSettingsDlg.h"
#include "automation/gui/OperationPages.h"
#include "overlays/gui/OverlaysDlg.h"

#include <QCheckBox>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace autotest {

// Runs body once the editor is up, then ends it with OK or Cancel.
inline void RunModal(CAutoProcessingSettingsDlg& dlg, const std::function<void()>& body, bool ok)
{
    bool ran = false;
    QTimer::singleShot(0, [&] {
        ran = true;
        body();
        ok ? dlg.OnOK() : dlg.OnCancel();
    });
    dlg.DoModal();
    EXPECT_TRUE(ran);
}

// Turns the major grid off and the minor grid on in the overlay settings
// dialog it is given, then presses OK.
inline operation_pages::DialogRunner OverlaysEditor()
{
    return [](plat::Dialog& dialog) {
        auto* overlays = dynamic_cast<COverlaysDlg*>(&dialog);
        EXPECT_NE(overlays, nullptr);
        if (!overlays)
            return static_cast<int>(plat::IDCANCEL);
        QTimer::singleShot(0, [overlays] {
            overlays->MajorCheck()->setChecked(false);
            overlays->MinorCheck()->setChecked(true);
            overlays->OnOK();
        });
        return dialog.DoModal();
    };
}

} // namespace autotest
