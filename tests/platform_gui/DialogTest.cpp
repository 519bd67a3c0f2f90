/*
 * Exercises modal and modeless dialogs, message boxes, the wait cursor and placement on a monitor.
 * A modal run blocks its test, so the steps that drive it are queued on a zero timer beforehand
 * and run inside the dialog's own event loop. Message boxes go to a hook that records them as
 * text, which lets a test check a warning without anyone answering it. The fixture installs that
 * hook before each test and removes it afterwards.
 */
#include "platform/gui/Dialog.h"

#include "platform/gui/Window.h"
#include "platform_gui/WindowTestApp.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>
#include <gtest/gtest.h>

namespace {

// Pairs each control with a member whose starting value differs from what an untouched control
// would show, so a skipped transfer to the controls shows up in the test.
class ValuesDlg : public plat::Dialog {
public:
    ValuesDlg()
    {
        auto* l = new QVBoxLayout(this);
        // The pointers get their values inside this list, so the controls exist only from here on.
        // The combo box must be created before it is given its items below.
        for (QWidget* w : std::initializer_list<QWidget*>{name = new QLineEdit, count = new QLineEdit,
                          scale = new QLineEdit, check = new QCheckBox, combo = new QComboBox,
                          r0 = new QRadioButton, r1 = new QRadioButton})
            l->addWidget(w);
        combo->addItems({"UTC", "Data", "Local"});
    }
    // The one exchange routine serves both directions: it fills the controls from the members when
    // the dialog opens and reads them back on OK or UpdateData(true).
    void DoDataExchange(plat::DataExchange& dx) override
    {
        plat::DDX_Text(dx, name, m_name);
        plat::DDX_Text(dx, count, m_count);
        plat::DDX_Text(dx, scale, m_scale);
        plat::DDX_Check(dx, check, m_check);
        plat::DDX_CBIndex(dx, combo, m_zone);
        plat::DDX_Radio(dx, {r0, r1}, m_radio);
    }
    bool OnInitDialog() override
    {
        ++inits;
        return plat::Dialog::OnInitDialog();
    }
    QLineEdit *name, *count, *scale;
    QCheckBox* check;
    QComboBox* combo;
    QRadioButton *r0, *r1;
    std::string m_name = "NOAA 19";
    int m_count = 5;
    double m_scale = 1.5;
    bool m_check = true;
    int m_zone = 2;
    int m_radio = 1;
    int inits = 0;
};

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        guitest::App();
        // The hook captures this fixture, so TearDown has to clear it before boxes is destroyed.
        // It answers IDOK whatever buttons were asked for.
        plat::SetMessageBoxHook([this](const std::string& text, const std::string& caption, unsigned flags) {
            boxes.push_back(caption + "|" + text + "|" + std::to_string(flags));
            return plat::IDOK;
        });
    }
    void TearDown() override { plat::SetMessageBoxHook({}); }
    std::vector<std::string> boxes;
};

TEST_F(DialogTest, ModalDialogFillsControlsAndReadsThemBackOnOk)
{
    ValuesDlg dlg;
    EXPECT_FALSE(dlg.HasWindow());
    // Queued before DoModal, as nothing after that call runs until the dialog ends. The closing
    // OnOK is what lets DoModal return.
    QTimer::singleShot(0, &dlg, [&] {
        EXPECT_TRUE(dlg.HasWindow());
        EXPECT_EQ(dlg.name->text().toStdString(), "NOAA 19");
        EXPECT_EQ(dlg.count->text().toStdString(), "5");
        EXPECT_EQ(dlg.scale->text().toStdString(), "1.5");
        EXPECT_TRUE(dlg.check->isChecked());
        EXPECT_EQ(dlg.combo->currentIndex(), 2);
        EXPECT_TRUE(dlg.r1->isChecked());
        dlg.name->setText("Metop-B");
        // The surrounding blanks are deliberate: the integer field must still read back as 12.
        dlg.count->setText(" 12 ");
        dlg.check->setChecked(false);
        dlg.r0->setChecked(true);
        dlg.OnOK();
    });
    EXPECT_EQ(dlg.DoModal(), plat::IDOK);
    EXPECT_EQ(dlg.inits, 1);
    EXPECT_FALSE(dlg.HasWindow());
    EXPECT_EQ(dlg.m_name, "Metop-B");
    EXPECT_EQ(dlg.m_count, 12);
    EXPECT_FALSE(dlg.m_check);
    EXPECT_EQ(dlg.m_radio, 0);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(DialogTest, BadNumberKeepsTheDialogOpenWithAWarning)
{
    ValuesDlg dlg;
    // Opened without a modal loop, so OnOK can be called directly and the dialog inspected after
    // it refuses.
    ASSERT_TRUE(dlg.Create());
    dlg.count->setText("12abc");
    dlg.OnOK();
    ASSERT_EQ(boxes.size(), 1u);
    // An entry is caption, text and flags joined by bars; 48 is MB_ICONEXCLAMATION with MB_OK,
    // which adds nothing.
    EXPECT_EQ(boxes[0], "Brellin Zelk|Please enter an integer.|48");
    EXPECT_EQ(dlg.m_count, 5);
    EXPECT_EQ(dlg.m_name, "NOAA 19") << "values before the bad field are not taken either way";
    dlg.count->setText("7");
    dlg.scale->setText("x");
    EXPECT_FALSE(dlg.UpdateData(true));
    EXPECT_EQ(boxes.back(), "Brellin Zelk|Please enter a number.|48");
}

TEST_F(DialogTest, CancelAndEndDialogDuringInitialisation)
{
    ValuesDlg dlg;
    QTimer::singleShot(0, &dlg, [&] { dlg.reject(); });
    EXPECT_EQ(dlg.DoModal(), plat::IDCANCEL);

    class Quick : public plat::Dialog {
    public:
        bool OnInitDialog() override
        {
            // Ends the run before the dialog has been shown to the user; DoModal must still hand
            // back this result.
            EndDialog(plat::IDABORT);
            return true;
        }
    } quick;
    EXPECT_EQ(quick.DoModal(), plat::IDABORT);
}

// Dialogs keep their choices and place in DestroyWindow; a modal run that
// skipped it lost them whichever way it ended.
TEST_F(DialogTest, EveryModalRunEndsInDestroyWindow)
{
    class Counting : public plat::Dialog {
    public:
        bool OnInitDialog() override
        {
            if (endAtInit)
                EndDialog(plat::IDABORT);
            return plat::Dialog::OnInitDialog();
        }
        bool DestroyWindow() override
        {
            ++destroys;
            // Sampled before the base call, which takes the window away.
            hadWindow = HasWindow();
            return plat::Dialog::DestroyWindow();
        }
        bool endAtInit = false;
        bool hadWindow = false;
        int destroys = 0;
    };
    struct Case {
        const char* how;
        bool endAtInit;
        bool ok;
        int result;
    };
    for (const Case& c : {Case{"OK", false, true, plat::IDOK}, Case{"Cancel", false, false, plat::IDCANCEL},
                          Case{"ended at initialisation", true, false, plat::IDABORT}}) {
        Counting dlg;
        dlg.endAtInit = c.endAtInit;
        // The third case needs no timer because OnInitDialog has already ended the run.
        if (!c.endAtInit)
            QTimer::singleShot(0, &dlg, [&dlg, ok = c.ok] { ok ? dlg.OnOK() : dlg.OnCancel(); });
        EXPECT_EQ(dlg.DoModal(), c.result) << c.how;
        EXPECT_EQ(dlg.destroys, 1) << c.how;
        EXPECT_TRUE(dlg.hadWindow) << c.how;
        EXPECT_FALSE(dlg.HasWindow()) << c.how;
        // This call also goes through the override, raising destroys to 2 and clearing hadWindow,
        // so it must follow the checks on both.
        EXPECT_FALSE(dlg.DestroyWindow()) << c.how;
    }
}

TEST_F(DialogTest, MessageBoxCaptionDefaultsToTheApplicationTitle)
{
    // Yields IDOK even for a yes/no box, since the answer comes from the hook; MB_YESNO appears as
    // the 4 in the first entry.
    EXPECT_EQ(plat::MessageBox(nullptr, "text", "", plat::MB_YESNO), plat::IDOK);
    EXPECT_EQ(plat::MessageBox(nullptr, "text", "Brellin Zelk 11", plat::MB_OK | plat::MB_ICONEXCLAMATION),
              plat::IDOK);
    plat::AppMessageBox("hello");
    ASSERT_EQ(boxes.size(), 3u);
    EXPECT_EQ(boxes[0], "Brellin Zelk|text|4");
    EXPECT_EQ(boxes[1], "Brellin Zelk 11|text|48");
    EXPECT_EQ(boxes[2], "Brellin Zelk|hello|0");
    {
        plat::WaitCursor wait;
        EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
    }
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// A dialog the program grows past the screen's edge moves back inside its
// work area; one whose edges the user drags past it (a size that comes from
// the window system) stays where the user holds it.
TEST_F(DialogTest, OnlyAGrowthByTheProgramBringsTheDialogBackOnTheScreen)
{
    plat::SetMonitorsForTesting({{{0, 0, 1000, 700}, {0, 0, 1000, 660}}});
    // Restores the monitors even when an ASSERT leaves the test early. Declared before dlg, it is
    // destroyed after it, so the dialog never outlives the test layout.
    struct Reset {
        ~Reset() { plat::SetMonitorsForTesting({}); }
    } reset;
    plat::Dialog dlg;
    // Fits at first: the right edge is 700 + 250 = 950 of 1000. At 400 by 450 it would reach 1100
    // across and 750 down, past the 660 work area.
    dlg.setGeometry(700, 300, 250, 200);
    dlg.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dlg));
    const QRect placed = dlg.frameGeometry();

    // The window system hands the dialog the size the user dragged it to.
    dlg.windowHandle()->resize(400, 450);
    // The size arrives through the window system's events, so it has to be waited for.
    ASSERT_TRUE(QTest::qWaitFor([&] { return dlg.size() == QSize(400, 450); }, 120000));
    QApplication::processEvents();
    EXPECT_EQ(dlg.frameGeometry().topLeft(), placed.topLeft()) << "moved under the user's pointer";

    dlg.resize(420, 470);
    EXPECT_EQ(dlg.size(), QSize(420, 470));
    // QRect's bottom right is inclusive, so a frame flush with the 1000 by 660 work area ends at
    // 999, 659.
    EXPECT_EQ(dlg.frameGeometry().bottomRight(), QPoint(999, 659)) << "grown by the program";
}

} // namespace
