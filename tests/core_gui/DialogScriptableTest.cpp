/*
 * Tests dialogs that work on a document and its view. A dialog that needs an image takes the one
 * bound to it or asks a shared finder function, and is not created when neither gives one. The
 * last test covers the unattended run mode, in which the dialog is disabled, gets timer messages
 * and hides along with its minimised parent.
 */
#include "core/gui/ScriptableDialog.h"
#include "core_gui/DialogTestApp.h"
#include "platform/gui/DocView.h"

#include <QCoreApplication>
#include <QWidget>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

namespace {

class ImageDlg : public CScriptableDialog {
public:
    explicit ImageDlg(QWidget* parent = nullptr) : CScriptableDialog(0, parent) {}
    bool OnInitDialog() override
    {
        // Has to be set before the base class initialises, since that is where a missing image
        // makes Create fail.
        m_needsImage = true;
        return CScriptableDialog::OnInitDialog();
    }
    void InitControls() override
    {
        ++inits;
        CScriptableDialog::InitControls();
    }
    plat::LRESULT WindowProc(uint32_t m, plat::WPARAM w, plat::LPARAM l) override
    {
        // Counts the run timer's messages and still passes them on, so the base class handles them
        // as usual.
        if (m == plat::WM_TIMER && w == kRunTimerId)
            ++ticks;
        return CScriptableDialog::WindowProc(m, w, l);
    }
    plat::Document* Doc() const { return m_imageDoc; }
    plat::View* ViewOf() const { return m_imageView; }
    int inits = 0;
    int ticks = 0;
};

class DialogScriptableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::App();
        // Reads the members when called, so tests can set them after SetUp. It captures the
        // fixture and is stored statically, hence the reset in TearDown.
        CScriptableDialog::SetActiveImageFinder([this](plat::Document** d, plat::View** v) {
            *d = activeDoc;
            *v = activeView;
        });
    }
    void TearDown() override { CScriptableDialog::SetActiveImageFinder({}); }
    plat::Document* activeDoc = nullptr;
    plat::View* activeView = nullptr;
};

TEST_F(DialogScriptableTest, BindsToTheActiveImageOrRefusesToInitialise)
{
    plat::Document doc, other;
    plat::View view, otherView;
    {
        ImageDlg dlg;
        EXPECT_FALSE(dlg.Create()) << "no image active";
        // The refusal comes before the controls are set up.
        EXPECT_EQ(dlg.inits, 0);
    }
    activeDoc = &doc;
    activeView = &view;
    {
        ImageDlg dlg;
        EXPECT_TRUE(dlg.Create());
        EXPECT_EQ(dlg.Doc(), &doc);
        EXPECT_EQ(dlg.ViewOf(), &view);
        EXPECT_EQ(dlg.inits, 1);
        EXPECT_TRUE(dlg.isEnabled());
    }
    {
        ImageDlg dlg;
        // The finder would still give doc, so getting other proves that the binding has priority.
        dlg.BindImage(&other, &otherView);
        EXPECT_TRUE(dlg.Create());
        EXPECT_EQ(dlg.Doc(), &other) << "an explicit binding is kept";
    }
}

TEST_F(DialogScriptableTest, UnattendedDialogIsDisabledTimedAndFollowsItsParent)
{
    plat::Document doc;
    plat::View view;
    QWidget parent;
    parent.show();
    ImageDlg dlg(&parent);
    dlg.BindImage(&doc, &view);
    dlg.SetRunMode(1);
    ASSERT_TRUE(dlg.Create());
    EXPECT_FALSE(dlg.isEnabled());
    dlg.show();
    EXPECT_TRUE(dlg.isVisible());
    parent.showMinimized();
    EXPECT_FALSE(dlg.isVisible());
    dlg.show();
    EXPECT_FALSE(dlg.isVisible()) << "stays hidden while the parent is minimised";
    parent.showNormal();
    EXPECT_TRUE(dlg.isVisible());
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // Timer messages arrive only while events are processed; the two minutes are just a bound
    // against a hang.
    while (dlg.ticks < 2 && std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    EXPECT_GE(dlg.ticks, 2);
    dlg.DestroyWindow();
}

} // namespace
