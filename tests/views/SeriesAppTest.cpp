// A series assigned to an open image in the running program: its features are
// drawn where the image's navigation puts their points, and an edited member
// is drawn anew at the next series update.
#include "ImageViewFixture.h"
#include "common/TestUtil.h"
#include "controls/ColourControls.h"
#include "core/Registry.h"
#include "overlays/SeriesOverlay.h"
#include "overlays/gui/FeatureManagerDlg.h"
#include "overlays/gui/MapOptionsCommand.h"
#include "overlays/gui/SeriesManagerDlg.h"
#include "shell/AppSettings.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"
#include "views/ImageDocTemplate.h"
#include "views/ImageView.h"
#include "views/OstrelImageControl.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <gtest/gtest.h>

namespace {

// Whether the colour is within one pixel of the client point.
bool ColourNear(const QImage& image, plat::DibPoint p, QRgb colour)
{
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const int x = p.x + dx, y = p.y + dy;
            if (x >= 0 && y >= 0 && x < image.width() && y < image.height() &&
                (image.pixel(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF))
                return true;
        }
    return false;
}

TEST(SeriesApp, AnImagesSeriesIsDrawnWhereItsNavigationPutsThePoints)
{
    shelltest::App();
    setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
    shelltest::ClearRegistry();
    // Not a first start: its default map options would stay in the data
    // folder that later tests of this process share.
    const uint32_t no = 0;
    ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, kZelkGeneralKey, "First run", &no), 0);
    shelltest::BoxRecorder boxes;
    const std::string dir = testutil::MakeTempDir("series");
    const std::string path = ivtest::WriteDocument(dir, 300, 200, 5, 1.0f);
    ivtest::AddMapNavigation(path, 300, 200);
    auto app = std::make_unique<COstrelApp>();
    app->m_splashDelayMs = 0;
    app->m_updateMimeDatabase = false;
    ASSERT_NE(RegisterImageDocumentTemplate(app->GetDocManager()), nullptr);
    ASSERT_TRUE(app->InitInstance({path}));
    auto* view = dynamic_cast<CImageView*>(app->GetMainFrame()->GetActiveView());
    ASSERT_NE(view, nullptr);
    CImageDoc* doc = view->GetDocument();
    COSTRELImageControl* control = view->GetControl();
    control->SetMagnification(1.0, false, false, true);

    // Three points inside the polar map, found through the image's own navigation.
    const int pixels[3][2] = {{60, 50}, {150, 100}, {240, 150}};
    std::vector<std::pair<double, double>> positions;
    for (const auto& px : pixels) {
        double lat = 0, lon = 0;
        ASSERT_TRUE(view->PixelToLatLon(px[0], px[1], &lat, &lon));
        positions.emplace_back(lat, lon);
    }
    RegisterFeatureCommands(*app);

    // The features manager: a new feature "Marks" with three points, plus markers in magenta.
    bool ran = false;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CFeatureManagerDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        ran = true;
        // Nothing stored yet: the note says how a feature comes to be drawn.
        EXPECT_EQ(dlg->GetSeriesNote().rfind("A feature is drawn on images through a series", 0), 0u)
            << dlg->GetSeriesNote();
        dlg->FeatureBox()->setEditText("Marks");
        dlg->SymbolBox()->setCurrentIndex(5);
        dlg->MarkerColour()->SetColour(plat::RGB(255, 0, 255));
        dlg->LabelsCheck()->setChecked(false);
        for (const auto& [lat, lon] : positions) {
            dlg->AppendPoint(CFeaturePoint());
            const int row = dlg->PointGrid()->rowCount() - 1;
            dlg->PointGrid()->item(row, 1)->setText(QString::number(lat, 'f', 10));
            dlg->PointGrid()->item(row, 2)->setText(QString::number(-lon, 'f', 10));
            dlg->PointGrid()->item(row, 0)->setCheckState(Qt::Checked);
        }
        ASSERT_TRUE(dlg->SaveFeature(true));
        // Saved, it is still in no series: nothing draws it yet, and the window says so. A fresh
        // set-up has no stored series, so none is named.
        EXPECT_EQ(dlg->GetSeriesNote(),
                  "Not drawn on any image: it belongs to no series. Add it to a series with Navigation > "
                  "Series..., where \"Apply default\" makes that series the one drawn on every image that "
                  "names none.");
        const QLabel* shown = nullptr;
        for (const QLabel* label : dlg->findChildren<QLabel*>())
            if (label->isVisible() && label->text().toStdString() == dlg->GetSeriesNote())
                shown = label;
        EXPECT_NE(shown, nullptr);
        dlg->OnCancel();
    });
    app->GetMainFrame()->OnCommand(kFeaturesCommand);
    ASSERT_TRUE(ran);
    EXPECT_TRUE(boxes.boxes.empty());
    CFeatureOverlay feature;
    ASSERT_TRUE(feature.LoadByName("Marks", app->m_dataFolder, nullptr));
    ASSERT_EQ(feature.m_points.size(), 3u);
    EXPECT_TRUE(feature.m_points[2].m_enabled);
    EXPECT_NEAR(feature.m_points[1].m_longitude, positions[1].second, 1e-9);

    // The series manager: a new series "Mine" holding it, applied to the active image.
    ran = false;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CSeriesManagerDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        ran = true;
        ASSERT_EQ(dlg->AvailableList()->count(), 1);
        dlg->AvailableList()->item(0)->setSelected(true);
        dlg->OnSelectFeatures();
        EXPECT_EQ(dlg->SelectedList()->count(), 1);
        dlg->SeriesBox()->setEditText("Mine");
        ASSERT_TRUE(dlg->SaveSeries());
        EXPECT_TRUE(dlg->Button("Apply active")->isEnabled());
        dlg->Button("Apply active")->click();
        dlg->OnCancel();
    });
    app->GetMainFrame()->OnCommand(kSeriesCommand);
    ASSERT_TRUE(ran);
    EXPECT_EQ(doc->Definition.SeriesName, "Mine");
    QCoreApplication::processEvents();
    const QRgb magenta = qRgb(255, 0, 255);
    QImage shot = control->grab().toImage().convertToFormat(QImage::Format_RGB32);
    view->PrepareOrbitNavigation();
    for (const CFeaturePoint& p : feature.m_points) {
        int x = 0, y = 0;
        ASSERT_TRUE(view->LatLonToPixel(p.m_latitude, p.m_longitude, &x, &y));
        const plat::DibPoint client = control->ImageToClient(x, y, false, true);
        EXPECT_TRUE(ColourNear(shot, client, magenta)) << x << "," << y;
    }
    view->ReleaseOrbitNavigation();

    // An edited member is noticed at the next series update.
    feature.m_markerColour = plat::RGB(0, 255, 255);
    ASSERT_TRUE(feature.SaveByName("Marks", app->m_dataFolder, nullptr));
    doc->UpdateAllViews(nullptr, CImageView::hintSeriesChanged);
    QCoreApplication::processEvents();
    shot = control->grab().toImage().convertToFormat(QImage::Format_RGB32);
    int x = 0, y = 0;
    view->PrepareOrbitNavigation();
    ASSERT_TRUE(view->LatLonToPixel(feature.m_points[1].m_latitude, feature.m_points[1].m_longitude, &x, &y));
    view->ReleaseOrbitNavigation();
    EXPECT_TRUE(ColourNear(shot, control->ImageToClient(x, y, false, true), qRgb(0, 255, 255)));

    // A point ticked off is no longer drawn; the others stay.
    feature.m_points[1].m_enabled = false;
    ASSERT_TRUE(feature.SaveByName("Marks", app->m_dataFolder, nullptr));
    doc->UpdateAllViews(nullptr, CImageView::hintSeriesChanged);
    QCoreApplication::processEvents();
    shot = control->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_FALSE(ColourNear(shot, control->ImageToClient(x, y, false, true), qRgb(0, 255, 255)));
    view->PrepareOrbitNavigation();
    ASSERT_TRUE(view->LatLonToPixel(feature.m_points[0].m_latitude, feature.m_points[0].m_longitude, &x, &y));
    view->ReleaseOrbitNavigation();
    EXPECT_TRUE(ColourNear(shot, control->ImageToClient(x, y, false, true), qRgb(0, 255, 255)));

    // The features manager says which series draw the feature: first the
    // image's own, then, made the default, every image that names none.
    const auto note = [&] {
        std::string text;
        QTimer::singleShot(0, [&] {
            auto* dlg = qobject_cast<CFeatureManagerDlg*>(QApplication::activeModalWidget());
            if (!dlg)
                return;
            text = dlg->GetSeriesNote();
            dlg->OnCancel();
        });
        app->GetMainFrame()->OnCommand(kFeaturesCommand);
        return text;
    };
    EXPECT_EQ(note(),
              "Drawn only on the images that use the series \"Mine\". Add it to a series with "
              "Navigation > Series..., where \"Apply default\" makes that series the one drawn on every "
              "image that names none.");
    // A stored default series is named.
    {
        CSeriesOverlay stored;
        ASSERT_TRUE(stored.SaveByName("Default", app->m_dataFolder, nullptr));
    }
    EXPECT_EQ(note(), "Drawn only on the images that use the series \"Mine\". Add it to the default series "
                      "\"Default\" with Navigation > Series... to draw it on the others.");
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CSeriesManagerDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        ASSERT_TRUE(dlg->Button("Apply default")->isEnabled());
        dlg->Button("Apply default")->click();
        dlg->OnCancel();
    });
    app->GetMainFrame()->OnCommand(kSeriesCommand);
    EXPECT_EQ(app->m_defaultSeriesName, "Mine");
    EXPECT_EQ(note(), "Drawn on the images that use the default series \"Mine\".");

    // Opened from the series manager's "Edit...", the features manager works
    // with the station and the active image as from the menu, and a saved
    // member of the default series is drawn anew while the window stays open.
    ran = false;
    QTimer::singleShot(0, [&] {
        auto* series = qobject_cast<CSeriesManagerDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(series, nullptr);
        QTimer::singleShot(0, [&] {
            auto* dlg = qobject_cast<CFeatureManagerDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dlg, nullptr);
            ran = true;
            EXPECT_EQ(dlg->GetCurrentName(), "Marks");
            EXPECT_FALSE(dlg->CentreButton()->isHidden());
            dlg->MarkerColour()->SetColour(plat::RGB(255, 255, 0));
            EXPECT_TRUE(dlg->SaveFeature(true));
            QCoreApplication::processEvents();
            const QImage now = control->grab().toImage().convertToFormat(QImage::Format_RGB32);
            EXPECT_TRUE(ColourNear(now, control->ImageToClient(x, y, false, true), qRgb(255, 255, 0)));
            dlg->OnCancel();
        });
        series->OnFeaturesManager("Marks");
        series->OnCancel();
    });
    app->GetMainFrame()->OnCommand(kSeriesCommand);
    ASSERT_TRUE(ran);

    // An image without navigation draws no series: "Apply" to all open images
    // passes it over, and with it active "Apply" to the active one is greyed.
    const std::string plain = ivtest::WriteDocument(testutil::MakeTempDir("plain"), 100, 80, 5, 1.0f);
    ASSERT_TRUE(app->OpenDocument(plain, false, nullptr, nullptr));
    auto* plainView = dynamic_cast<CImageView*>(app->GetMainFrame()->GetActiveView());
    ASSERT_NE(plainView, nullptr);
    CImageDoc* plainDoc = plainView->GetDocument();
    ASSERT_NE(plainDoc, doc);
    ASSERT_FALSE(plainDoc->Definition.Navigation);
    ran = false;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CSeriesManagerDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(dlg, nullptr);
        ran = true;
        dlg->SeriesBox()->setEditText("Other");
        ASSERT_TRUE(dlg->SaveSeries());
        EXPECT_FALSE(dlg->Button("Apply active")->isEnabled());
        ASSERT_TRUE(dlg->Button("Apply all")->isEnabled());
        dlg->Button("Apply all")->click();
        dlg->OnCancel();
    });
    app->GetMainFrame()->OnCommand(kSeriesCommand);
    ASSERT_TRUE(ran);
    EXPECT_EQ(doc->Definition.SeriesName, "Other");
    EXPECT_EQ(plainDoc->Definition.SeriesName, "");

    app->GetDocManager().CloseAllDocuments(false);
    app->ExitInstance();
}

} // namespace
