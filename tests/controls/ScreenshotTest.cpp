// Renders a dialog built on the dialog bases, with a compass control, and
// compares it with a stored picture. Text depends on the fonts installed, so
// every widget that shows text is left out of the comparison.
#include "ControlsTestApp.h"
#include "ReferencePicture.h"
#include "controls/CompassControl.h"
#include "core/gui/StickyDlg.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <gtest/gtest.h>

namespace {

// Fixed size, fixed child positions and an explicit palette keep the picture independent of the
// desktop's colours and of any layout. The children are parented to the dialog, which deletes
// them, so the raw pointers own nothing.
class BearingDlg : public CModalSettingsDlg {
public:
    BearingDlg()
    {
        setFixedSize(320, 200);
        QPalette pal;
        pal.setColor(QPalette::Window, QColor(212, 208, 200));
        pal.setColor(QPalette::Button, QColor(212, 208, 200));
        pal.setColor(QPalette::WindowText, Qt::black);
        pal.setColor(QPalette::Highlight, QColor(10, 36, 106));
        setPalette(pal);
        setAutoFillBackground(true);
        label = new QLabel("Bearing to cursor:", this);
        label->setGeometry(10, 10, 150, 20);
        edit = new QLineEdit(this);
        edit->setGeometry(10, 36, 150, 24);
        check = new QCheckBox("Show needle", this);
        check->setGeometry(10, 70, 150, 20);
        bar = new QProgressBar(this);
        bar->setTextVisible(false);
        bar->setGeometry(10, 110, 150, 14);
        bar->setRange(0, 210);
        // Half of the range, so that both the filled and the empty part of the bar are in the
        // picture.
        bar->setValue(105);
        ok = new QPushButton("OK", this);
        ok->setGeometry(10, 160, 70, 26);
        cancel = new QPushButton("Cancel", this);
        cancel->setGeometry(90, 160, 70, 26);
        compass = new CCompassControl(this);
        compass->setGeometry(180, 20, 120, 120);
        compass->SetBackgroundColour(plat::RGB(255, 255, 255), false);
        compass->SetNeedleColour(plat::RGB(10, 36, 106), false);
        compass->SetRoseColour(plat::RGB(0, 0, 0), false);
        compass->SetDotStep(11.25, false);
    }
    void InitControls() override
    {
        // The key and the remember flag are set before the base class initialises, so that they
        // already hold when it runs.
        SetStickyKey(plat::HKEY_CURRENT_USER, std::string(kStickyThingsKey) + "\\Bearing");
        SetRemember(false);
        CModalSettingsDlg::InitControls();
        compass->Initialise();
    }
    void DoDataExchange(plat::DataExchange& dx) override
    {
        // Links the edit to bearing and the check box to showNeedle, so the members' initial
        // values are what the dialog exchanges.
        plat::DDX_Text(dx, edit, bearing);
        plat::DDX_Check(dx, check, showNeedle);
    }
    double bearing = 135;
    bool showNeedle = true;
    QLabel* label;
    QLineEdit* edit;
    QCheckBox* check;
    QProgressBar* bar;
    QPushButton *ok, *cancel;
    CCompassControl* compass;
};

TEST(ScreenshotTest, DialogWithCompassMatchesTheReferencePicture)
{
    guitest::App();
    BearingDlg dlg;
    ASSERT_TRUE(dlg.Create());
    dlg.show();
    dlg.compass->SetBearing(dlg.bearing);
    const QImage shot = dlg.grab().toImage().convertToFormat(QImage::Format_RGB32);
    // On a screen with a pixel ratio other than 1 the grab would be larger, and the widget
    // rectangles used below would no longer fit the picture.
    ASSERT_EQ(shot.size(), QSize(320, 200));
    std::vector<QRect> textAreas;
    // geometry() is relative to the parent, which is the dialog itself for the widgets made here,
    // so it matches picture coordinates. With the margin of 2 the label at (10, 10) sized 150 x 20
    // excludes (8, 8) sized 154 x 24.
    for (QWidget* w : dlg.findChildren<QWidget*>())
        if (qobject_cast<QLabel*>(w) || qobject_cast<QLineEdit*>(w) || qobject_cast<QAbstractButton*>(w))
            textAreas.push_back(w->geometry().adjusted(-2, -2, 2, 2));
    const QRect compassArea = dlg.compass->geometry();
    const guitest::PictureDifference d =
        guitest::CompareWithReference(shot, "bearing_dialog.png", 24, textAreas, compassArea);
    EXPECT_REFERENCE_READY(d);
    const int compared = d.compared, differing = d.differing, compassDiffering = d.differingInFocus;
    const std::string& actualPath = d.actualPath;
    // More than 32000 of the 64000 pixels must take part, or the limits below would prove little.
    ASSERT_GT(compared, 320 * 200 / 2);
    // Half a percent may differ: 40000 compared pixels allow 200.
    EXPECT_LE(differing, compared / 200) << "see " << actualPath;
    EXPECT_LE(compassDiffering, 20) << "the compass itself must match closely; see " << actualPath;

    // The needle at 135 degrees points to the lower right of the rose.
    const QPoint centre = compassArea.topLeft() + QPoint(60, 60);
    // At 135 degrees clockwise from the top, x and y grow equally, so (25, 25) from the centre
    // lies on the needle. The opposite point must show the background.
    EXPECT_EQ(shot.pixel(centre + QPoint(25, 25)), qRgb(10, 36, 106));
    EXPECT_EQ(shot.pixel(centre + QPoint(-25, -25)), qRgb(255, 255, 255));
}

} // namespace
