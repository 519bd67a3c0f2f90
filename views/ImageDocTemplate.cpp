/*
 * Registers the ".qim" document type and hands CImageDoc the callbacks it uses to ask about things
 * outside the document: palettes, time display, station text, lock and timer state. The palette
 * callbacks load the bytes into a temporary CFormulaPalette, while the others fetch the
 * application object each time they run and fall back to a neutral answer when there is none.
 */
#include "views/ImageDocTemplate.h"

#include "documents/ImageDoc.h"
#include "platform/base/Archive.h"
#include "platform/base/Stream.h"
#include "processing/FormulaPalette.h"
#include "processing/gui/ProfilerDlg.h"
#include "shell/MainFrame.h"
#include "shell/MainMenu.h"
#include "shell/OstrelApp.h"
#include "views/ImageChildFrame.h"
#include "views/ImageView.h"

#include <exception>
#include <memory>

namespace {

// Loading reports trouble by exception, which is turned into false here. The palette may then be
// half filled, so callers use a local one and drop it. The reason may be null.
bool ReadPalette(const TBlock& bytes, CFormulaPalette* palette, std::string* reason)
{
    try {
        plat::MemoryStream stream(bytes);
        plat::Archive ar(stream, plat::Archive::load);
        palette->Serialize(ar);
        return true;
    } catch (const std::exception& e) {
        if (reason)
            *reason = e.what();
        return false;
    }
}

} // namespace

// A repeated call installs the callbacks again but returns the ".qim" template already in the
// manager.
plat::DocTemplate* RegisterImageDocumentTemplate(plat::DocManager& manager)
{
    // The profiler belongs to the image views: it comes with their template.
    RegisterProfilerWindow();
    CImageDoc::SetFormulaPaletteCheck([](const TBlock& bytes, std::string* reason) {
        CFormulaPalette palette;
        return ReadPalette(bytes, &palette, reason);
    });
    // The information text names the palette and its formula.
    CImageDoc::SetFormulaPaletteDescriber([](const TBlock& bytes, std::string* name, std::string* formula) {
        CFormulaPalette palette;
        // On failure name and formula stay untouched.
        if (!ReadPalette(bytes, &palette, nullptr))
            return false;
        *name = palette.Name;
        *formula = palette.Formula.GetText();
        return true;
    });
    CImageDoc::SetTimeDisplay([] {
        const COstrelApp* app = GetOstrelApp();
        return app ? app->m_timeDisplay : 0;
    });
    CImageDoc::SetStationDescription([] {
        const COstrelApp* app = GetOstrelApp();
        return app ? app->m_description : std::string();
    });
    CImageDoc::SetLockQuery([] {
        const COstrelApp* app = GetOstrelApp();
        return app && app->IsLocked();
    });
    // Automatic processing runs inside the timer's tick, with nobody to answer a box.
    CImageDoc::SetQuietQuery([] {
        const COstrelApp* app = GetOstrelApp();
        return app && app->GetMainFrame() && app->GetMainFrame()->IsTimerTickRunning();
    });
    for (const auto& t : manager.GetTemplates())
        if (t->GetExtension() == ".qim")
            return t.get();
    plat::DocTemplate* t = manager.AddDocTemplate(std::make_unique<plat::DocTemplate>(
        "Image", ".qim", [] { return std::make_unique<CImageDoc>(); }, [] { return new CImageView; },
        [] { return new CChildFrame; }));
    // The manager may give back null, which then goes to the caller.
    if (t)
        t->SetMenuResource(kImageMenuResource);
    return t;
}
