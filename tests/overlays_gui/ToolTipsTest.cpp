// The managers' dialogs register their buttons' tips with their tool-tip
// manager, and each control shows the text it was registered with.
#include "common/TestUtil.h"
#include "controls/Popup.h"
#include "overlays/gui/FeatureManagerDlg.h"
#include "overlays/gui/MapOptionsManagerDlg.h"
#include "overlays/gui/SeriesManagerDlg.h"
#include "shell/ShellTestApp.h"

#include <QPushButton>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace {

using Tools = std::vector<std::pair<QWidget*, std::string>>;

// Keeps the dialog alive together with pointers borrowed from it: tips points at the dialog's own
// manager and tools at its controls, so both are valid only as long as dialog is held.
struct Opened {
    std::unique_ptr<QWidget> dialog;
    const CToolTipManager* tips = nullptr;
    Tools tools;
};

// Creates the dialog's window and lists the controls it should have registered.
template <class Dlg>
Opened Created(std::unique_ptr<Dlg> dialog, std::type_identity_t<Tools (*)(Dlg&)> expected)
{
    EXPECT_TRUE(dialog->Create());
    // The manager and the controls are read while the local pointer still owns the dialog. Moving
    // it in this initializer would leave it null for the two entries after it, as braces evaluate
    // left to right. The later move changes only the owner, not the dialog's address, so the
    // pointers stay good.
    Opened o{nullptr, &dialog->GetToolTips(), expected(*dialog)};
    o.dialog = std::move(dialog);
    return o;
}

// Holds a way to open a dialog rather than an open one, so that each is created in its own pass of
// the loop and destroyed before the next.
struct Case {
    const char* name;
    std::function<Opened()> open;
};

TEST(ToolTips, DialogsRegisterTheirControlsWithTheirManager)
{
    // Qt needs the application object before the first widget is constructed.
    shelltest::App();
    shelltest::ClearRegistry();
    shelltest::BoxRecorder boxes;
    const Case cases[] = {
        {"feature manager",
         [] {
             auto d = std::make_unique<CFeatureManagerDlg>();
             d->SetBaseFolder(testutil::MakeTempDir("tips_features"));
             // Dlg is deduced from the first argument alone, which lets this lambda convert to a
             // plain function pointer; it must therefore capture nothing.
             return Created(std::move(d), [](CFeatureManagerDlg& f) {
                 return Tools{{f.SaveButton(), "Save feature"}, {f.RemoveButton(), "Delete feature"}};
             });
         }},
        {"series manager",
         [] {
             auto d = std::make_unique<CSeriesManagerDlg>();
             d->SetBaseFolder(testutil::MakeTempDir("tips_series"));
             return Created(std::move(d), [](CSeriesManagerDlg& f) {
                 return Tools{{f.Button("Save"), "Save series"}, {f.Button("Remove"), "Delete series"}};
             });
         }},
        {"map options manager",
         [] {
             auto d = std::make_unique<CMapOptionsManagerDlg>();
             d->SetTemporaryFolder(testutil::MakeTempDir("tips_map"));
             return Created(std::move(d), [](CMapOptionsManagerDlg& f) {
                 return Tools{{f.SaveButton(), "Save map option"},
                              {f.RemoveButton(), "Delete map option"},
                              {f.ZoomOutButton(), "Zoom out"},
                              {f.ZoomInButton(), "Zoom in"}};
             });
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Opened o = c.open();
        ASSERT_TRUE(o.dialog && o.tips);
        for (const auto& [control, text] : o.tools) {
            SCOPED_TRACE(text);
            ASSERT_NE(control, nullptr);
            const std::string* registered = o.tips->ToolText(control);
            ASSERT_NE(registered, nullptr) << "the control is not registered with the manager";
            EXPECT_EQ(*registered, text);
            // The manager's record and the tip Qt itself holds are checked apart, since either
            // could be set without the other.
            EXPECT_EQ(control->toolTip().toStdString(), text);
        }
    }
}

// A control that goes away leaves the manager; one removed no longer shows a tip.
TEST(ToolTips, ManagerForgetsRemovedAndDestroyedControls)
{
    shelltest::App();
    QWidget window;
    CToolTipManager tips;
    auto* kept = new QPushButton(&window);
    // Deleted by hand below; Qt then takes it off the window's children, so the window does not
    // delete it again.
    auto* gone = new QPushButton(&window);
    QPushButton orphan;
    // Unlike the two buttons above, this one has no parent, and the manager answers 0 and keeps no
    // text for it.
    EXPECT_EQ(tips.AddTool(&orphan, "x"), 0);
    EXPECT_EQ(tips.ToolText(&orphan), nullptr);
    ASSERT_EQ(tips.AddTool(kept, "Save"), 1);
    ASSERT_EQ(tips.AddTool(gone, "Remove"), 1);
    ASSERT_TRUE(tips.UpdateTipText(kept, "Save again"));
    EXPECT_EQ(*tips.ToolText(kept), "Save again");
    EXPECT_EQ(kept->toolTip(), "Save again");
    delete gone;
    // The pointer dangles by now and serves only as an address to look up.
    EXPECT_EQ(tips.ToolText(gone), nullptr);
    EXPECT_TRUE(tips.RemoveTool(kept));
    EXPECT_EQ(tips.ToolText(kept), nullptr);
    EXPECT_TRUE(kept->toolTip().isEmpty());
    // The control still exists, but once removed it cannot be given a text without being added
    // again.
    EXPECT_FALSE(tips.UpdateTipText(kept, "late"));
}

} // namespace
