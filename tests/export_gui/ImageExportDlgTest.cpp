// The image export dialog in the running program: the output sizes, the
// composed picture (title, image part, palette key, information band with the
// logo) against its reference, the dialog's control rules and what it
// remembers, and the road of a user who exports the open image to a file.
#include "export/gui/ImageExportDlg.h"

#include "../controls/ReferencePicture.h"
#include "common/MainLoop.h"
#include "common/ScreenSize.h"
#include "common/TestUtil.h"
#include "controls/ProgressDlg.h"
#include "core/Registry.h"
#include "documents/ImageDoc.h"
#include "export/gui/GeoTIFFImporterDlg.h"
#include "navigation/CartographicNavigation.h"
#include "platform/base/Archive.h"
#include "platform/base/Format.h"
#include "platform/base/Picture.h"
#include "platform/base/Registry.h"
#include "platform/base/Stream.h"
#include "platform/gui/RasterCanvas.h"
#include "processing/FormulaPalette.h"
#include "processing/ReprojectionDefinition.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"
#include "views/ImageDocTemplate.h"
#include "views/ImageView.h"
#include "views/ImageViewCommands.h"
#include "views/ImageViewFixture.h"
#include "views/OstrelImageControl.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPalette>
#include <QProgressBar>
#include <QPushButton>
#include <QRect>
#include <QScreen>
#include <QSize>
#include <QSlider>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <sstream>
#include <tiffio.h>

namespace fs = std::filesystem;

namespace {

TEST(ImageExportSize, LimitsKeepTheShape)
{
    const struct {
        int w, h;
        bool limitWidth;
        int width;
        bool limitHeight;
        int height;
        int outW, outH;
    } cases[] = {
        {4000, 3000, true, 1000, false, 12000, 1000, 750},
        {24000, 1000, false, 1000, false, 1000, 12000, 500},
        {300, 200, false, 0, false, 0, 300, 200},
        {300, 200, false, 0, true, 100, 150, 100},
        {4000, 3000, true, 1000, true, 500, 666, 500},
        {1000, 30000, false, 0, true, 20000, 400, 12000},
        // Both limits: the width is taken from the area (50 / 107 x 100), not from 50 x 53.
        {100, 107, true, 50, true, 50, 46, 50},
    };
    for (const auto& c : cases) {
        const TExportImageSize s =
            ComputeExportImageSize(c.w, c.h, c.limitWidth, c.width, c.limitHeight, c.height);
        EXPECT_EQ(s.width, c.outW) << c.w << " x " << c.h;
        EXPECT_EQ(s.height, c.outH) << c.w << " x " << c.h;
    }
}

// The colour the view shows at a pixel, whatever the image's depth.
uint32_t ViewColour(CTiledImage* image, int x, int y)
{
    if (image->GetBitsPerPixel() > 8)
        return image->GetPixelRGB(x, y) & 0xFFFFFF;
    uint8_t entry[4] = {};
    const int index = image->GetPixel8(x, y);
    entry[0] = entry[1] = entry[2] = uint8_t(index);
    image->GetPaletteEntry(index, entry);
    return uint32_t(entry[0]) | (uint32_t(entry[1]) << 8) | (uint32_t(entry[2]) << 16);
}

class ImageExportAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::App();
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        shelltest::ClearRegistry();
        dir = testutil::MakeTempDir("export");
        out = testutil::MakeTempDir("pictures");
    }
    void Open(const std::string& path)
    {
        app = std::make_unique<COstrelApp>();
        app->m_splashDelayMs = 0;
        app->m_updateMimeDatabase = false;
        ASSERT_NE(RegisterImageDocumentTemplate(app->GetDocManager()), nullptr);
        ASSERT_TRUE(app->InitInstance({path}));
        frame = app->GetMainFrame();
        view = dynamic_cast<CImageView*>(frame->GetActiveView());
        ASSERT_NE(view, nullptr);
        doc = view->GetDocument();
    }
    void TearDown() override
    {
        CImageExportDlg::SetSavePathChooser({});
        CImageExportDlg::SetProgressHook({});
        if (app) {
            app->GetMainFrame() && app->GetDocManager().CloseAllDocuments(false);
            app->ExitInstance();
            app.reset();
        }
    }
    // Runs the view's export command; body works on the open dialog.
    void RunDialog(const std::function<void(CImageExportDlg&)>& body)
    {
        bool ran = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CImageExportDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            ran = true;
            body(*dialog);
            dialog->OnCancel();
        });
        frame->OnCommand(viewcmd::ExportImage);
        EXPECT_TRUE(ran);
    }
    void SelectFormat(CImageExportDlg& dialog, int code)
    {
        const auto it = std::find(dialog.m_formatMap.begin(), dialog.m_formatMap.end(), code);
        ASSERT_NE(it, dialog.m_formatMap.end());
        const int index = int(it - dialog.m_formatMap.begin());
        dialog.FormatList()->setCurrentIndex(index);
        emit dialog.FormatList()->activated(index);
    }
    uint32_t StoredDword(const char* name)
    {
        HKEY key = nullptr;
        uint32_t value = 0xFFFFFFFF;
        if (plat::RegOpenKey(plat::HKEY_CURRENT_USER, std::string(kStickyThingsKey) + "\\Image export",
                             &key) == 0) {
            ReadRegistryDword(&key, name, &value, 0xFFFFFFFF);
            plat::RegCloseKey(key);
        }
        return value;
    }

    shelltest::BoxRecorder boxes;
    std::string dir, out;
    std::unique_ptr<COstrelApp> app;
    CMainFrame* frame = nullptr;
    CImageView* view = nullptr;
    CImageDoc* doc = nullptr;
};

CFormulaPalette Palette()
{
    CFormulaPalette p;
    p.Scale = CFormulaPalette::ScaleLinear;
    p.Count = 12;
    p.Minimum = 250;
    p.Maximum = 310;
    p.Decimals = 1;
    p.Rebuild();
    for (int i = 0; i < p.Count; ++i)
        p.Colours[size_t(i)] = CFormulaPalette::GetKeyColour(i * 255 / (p.Count - 1));
    p.Name = "Sea surface temperature";
    p.Formula.SetName("Kelvin");
    return p;
}

// A 200 x 100 logo: red left half, blue right half.
std::string WriteLogo(const std::string& folder)
{
    plat::Dib logo(200, 100, 32);
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 200; ++x)
            logo.SetPixel32(x, y, x < 100 ? 0xFFFF0000u : 0xFF0000FFu);
    const std::string path = folder + "/logo.png";
    plat::PictureEncoder::EncodeFile(logo, plat::PictureFormat::png, path);
    return path;
}

TEST_F(ImageExportAppTest, ComposedPictureMatchesItsReference)
{
    Open(ivtest::WriteDocument(dir, 120, 80, 5, 1.0f));
    plat::MemoryStream stream;
    {
        plat::Archive ar(stream, plat::Archive::store);
        CFormulaPalette palette = Palette();
        palette.Serialize(ar);
        ar.Close();
    }
    doc->FormulaPaletteBytes = stream.data();
    doc->HasFormulaPalette = 1;
    app->m_logoFilePath = WriteLogo(dir);

    CImageExportDlg dialog(frame);
    dialog.BindImage(doc, view);
    ASSERT_TRUE(dialog.Create(frame));
    dialog.setFont(QFont("DejaVu Sans", 8));
    CPrintExportSettings& s = dialog.m_settings.m_layout;
    s.m_format = CPrintExportSettings::formatPNG;

    // Plain: exactly the image part.
    s.m_title = s.m_information = false;
    s.m_limitWidth = true;
    s.m_width = 60;
    plat::Dib picture;
    std::string reason;
    bool cancelled = false;
    ASSERT_TRUE(dialog.ComposePicture(&picture, nullptr, &reason, &cancelled)) << reason;
    EXPECT_EQ(picture.GetWidth(), 60);
    EXPECT_EQ(picture.GetHeight(), 40);

    // Everything: title, image, key beside it, information with the logo.
    s.m_title = s.m_information = true;
    s.m_limitWidth = false;
    ASSERT_TRUE(dialog.ComposePicture(&picture, nullptr, &reason, &cancelled)) << reason;
    const CImageExportDlg::TLayout& l = dialog.GetLastLayout();
    EXPECT_EQ(l.title.top, 0);
    EXPECT_GT(l.title.bottom, 0);
    EXPECT_EQ(l.image, (plat::WinRect{0, l.title.bottom + 5, 120, l.title.bottom + 5 + 80}));
    ASSERT_FALSE(l.key.IsEmpty());
    EXPECT_EQ(l.key.left, 125);
    EXPECT_EQ(l.key.top, l.image.top);
    EXPECT_EQ(l.information.top, std::max(l.image.bottom, l.key.bottom) + 5);
    EXPECT_GE(l.information.Height(), 40);
    EXPECT_EQ(l.logo, (plat::WinRect{picture.GetWidth() - 80, l.information.bottom - 40, picture.GetWidth(),
                                     l.information.bottom}));
    EXPECT_EQ(l.information.right, picture.GetWidth() - 85);
    EXPECT_EQ(picture.GetWidth(), 125 + l.key.Width());
    EXPECT_EQ(picture.GetHeight(), l.information.bottom);
    // The image part holds the view's pixels, the logo its two halves.
    CTiledImage* image = view->GetControl()->GetTiledImage();
    for (auto [x, y] : {std::pair{0, 0}, {119, 0}, {57, 41}, {119, 79}})
        EXPECT_EQ(picture.GetPixel32(x, l.image.top + y) & 0xFFFFFF, ViewColour(image, x, y))
            << x << "," << y;
    EXPECT_EQ(picture.GetPixel32(l.logo.left + 10, l.logo.top + 20) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(picture.GetPixel32(l.logo.right - 10, l.logo.top + 20) & 0xFFFFFF, 0x0000FFu);

    // Text is drawn with the machine's fonts: compared within a tolerance,
    // the bands' places exactly.
    const guitest::PictureDifference d = guitest::CompareWithReference(
        plat::DibToImage(picture), "image-export-composed.png", 48, {}, QRect(), "tests/export_gui/data");
    EXPECT_REFERENCE_READY(d);
    EXPECT_LE(d.differing, d.compared / 50) << d.actualPath;
    dialog.DestroyWindow();
}

// A document with only a calibration key exports the key built from it.
TEST_F(ImageExportAppTest, KeyOfACalibrationKeyBesideTheImage)
{
    Open(ivtest::WriteDocument(dir, 120, 80, 5, 1.0f));
    doc->HasColourTable = 1;
    doc->Definition.DataFormat = 5;
    doc->Definition.ImageType = 20;
    doc->ColourTable.Value1 = 10.0f;
    doc->ColourTable.Value2 = 1.0f;
    doc->ColourTable.Word1 = 20;
    doc->ColourTable.Word2 = 504;
    for (int i = 0; i < 40; ++i)
        doc->ColourTable.Table[i] = uint16_t(16 + 2 * i); // the red ramp
    CImageExportDlg dialog(frame);
    dialog.BindImage(doc, view);
    ASSERT_TRUE(dialog.Create(frame));
    CPrintExportSettings& s = dialog.m_settings.m_layout;
    s.m_format = CPrintExportSettings::formatPNG;
    s.m_title = false;
    s.m_information = true;
    plat::Dib picture;
    std::string reason;
    bool cancelled = false;
    ASSERT_TRUE(dialog.ComposePicture(&picture, nullptr, &reason, &cancelled)) << reason;
    const CImageExportDlg::TLayout& l = dialog.GetLastLayout();
    ASSERT_FALSE(l.key.IsEmpty());
    EXPECT_EQ(l.key.left, 125);
    int red = 0;
    for (int y = l.key.top; y < l.key.bottom; ++y)
        for (int x = l.key.left; x < l.key.right; ++x) {
            const uint32_t p = picture.GetPixel32(x, y) & 0xFFFFFF;
            red += (p >> 16) > 100 && (p & 0xFFFF) == 0;
        }
    EXPECT_GT(red, 100);
}

TEST_F(ImageExportAppTest, CompositionRules)
{
    Open(ivtest::WriteDocument(dir, 120, 80, 5, 1.0f));
    CImageExportDlg dialog(frame);
    dialog.BindImage(doc, view);
    ASSERT_TRUE(dialog.Create(frame));
    CPrintExportSettings& s = dialog.m_settings.m_layout;
    struct Case {
        const char* name;
        int format;
        bool title, information, reduce;
        int bits; // of the composed picture
        bool titleBand, informationBand;
    } cases[] = {
        {"title only", CPrintExportSettings::formatPNG, true, false, false, 32, true, false},
        // No palette: no key, whatever the information band says.
        {"information", CPrintExportSettings::formatPNG, false, true, false, 32, false, true},
        {"JPEG never reduces", CPrintExportSettings::formatJPEG, false, false, true, 32, false, false},
        {"PNG reduced", CPrintExportSettings::formatPNG, false, false, true, 8, false, false},
        // A georeferenced picture holds the image part alone.
        {"GeoTIFF", CPrintExportSettings::formatGeoTIFF, true, true, false, 32, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        s.m_format = c.format;
        s.m_title = c.title;
        s.m_information = c.information;
        s.m_reduceColours = c.reduce;
        plat::Dib picture;
        std::string reason;
        bool cancelled = false;
        ASSERT_TRUE(dialog.ComposePicture(&picture, nullptr, &reason, &cancelled)) << reason;
        const CImageExportDlg::TLayout& l = dialog.GetLastLayout();
        EXPECT_EQ(picture.GetBitsPerPixel(), c.bits);
        EXPECT_EQ(picture.GetWidth(), 120);
        EXPECT_TRUE(l.key.IsEmpty());
        EXPECT_EQ(l.title.bottom > 0, c.titleBand);
        EXPECT_EQ(l.image.top, c.titleBand ? l.title.bottom + 5 : 0);
        EXPECT_EQ(l.image.Height(), 80);
        if (c.informationBand) {
            EXPECT_EQ(l.information.top, l.image.bottom + 5);
            EXPECT_EQ(picture.GetHeight(), l.information.bottom);
        } else {
            EXPECT_EQ(picture.GetHeight(), l.image.bottom);
        }
    }
    // A logo that is no picture ends the run with the file's name.
    testutil::WriteFileText(dir + "/logo.png", "not a picture");
    app->m_logoFilePath = dir + "/logo.png";
    s.m_format = CPrintExportSettings::formatPNG;
    s.m_information = true;
    plat::Dib picture;
    std::string reason;
    bool cancelled = false;
    EXPECT_FALSE(dialog.ComposePicture(&picture, nullptr, &reason, &cancelled));
    EXPECT_EQ(reason.rfind("The logo file \"" + dir + "/logo.png\" could not be loaded - ", 0), 0u) << reason;
    // A format the program has no exporter for.
    s.m_information = false;
    s.m_format = 9;
    CImageExportDlg::SetSavePathChooser([&](const std::string&, const std::string&, std::string* chosen) {
        *chosen = out + "/picture";
        return true;
    });
    dialog.m_settings.m_layout.m_format = 9;
    dialog.FormatList()->setCurrentIndex(-1);
    EXPECT_FALSE(dialog.OnExportImage());
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text,
              "The image could not be exported.\n\nThe (unknown) exporter could not be created.");
    EXPECT_TRUE(fs::is_empty(out));
    dialog.DestroyWindow();
}

TEST_F(ImageExportAppTest, ControlRulesAndRememberedChoices)
{
    Open(ivtest::WriteDocument(dir, 120, 80, 5, 1.0f));
    // A legends frequency that the list does not hold.
    {
        CImageExportDlgSettings stored;
        stored.m_layout.m_legendsFrequency = 3;
        ASSERT_TRUE(
            stored.WriteRegistry(plat::HKEY_CURRENT_USER, std::string(kStickyThingsKey) + "\\Image export"));
    }
    RunDialog([&](CImageExportDlg& dialog) {
        // Not navigated: no decoration is offered.
        for (int i = 0; i < 6; ++i) {
            EXPECT_FALSE(dialog.DecorationBox(i)->isChecked()) << i;
            EXPECT_FALSE(dialog.DecorationBox(i)->isEnabled()) << i;
        }
        EXPECT_FALSE(dialog.LegendsBox()->isEnabled());
        EXPECT_EQ(dialog.FrequencyList()->currentIndex(), -1);
        EXPECT_TRUE(dialog.WholeImageBox()->isChecked());
        EXPECT_EQ(dialog.AreaEdit(2)->text().toStdString(), "120");
        EXPECT_EQ(dialog.AreaEdit(3)->text().toStdString(), "80");

        dialog.TitleBox()->setChecked(true);
        dialog.InformationBox()->setChecked(true);
        SelectFormat(dialog, CPrintExportSettings::formatGeoTIFF);
        EXPECT_FALSE(dialog.TitleBox()->isChecked());
        EXPECT_FALSE(dialog.InformationBox()->isEnabled());
        EXPECT_TRUE(dialog.ReduceBox()->isEnabled());
        EXPECT_FALSE(dialog.QualitySlider()->isEnabled());
        SelectFormat(dialog, CPrintExportSettings::formatJPEG);
        EXPECT_FALSE(dialog.ReduceBox()->isEnabled());
        EXPECT_TRUE(dialog.QualitySlider()->isEnabled());
        dialog.QualitySlider()->setValue(40);
        EXPECT_EQ(dialog.QualityText()->text().toStdString(), "40%");

        // A part of width 0 cannot be exported.
        dialog.WholeImageBox()->click();
        EXPECT_TRUE(dialog.AreaEdit(0)->isEnabled());
        dialog.AreaEdit(2)->setText("0");
        dialog.AreaEdit(3)->setText("10");
        EXPECT_FALSE(dialog.ExportButton()->isEnabled());
        dialog.AreaEdit(2)->setText("20");
        dialog.AreaEdit(3)->setText("30");
        EXPECT_TRUE(dialog.ExportButton()->isEnabled());
        SelectFormat(dialog, CPrintExportSettings::formatPNG);
        // Enter in a field runs nothing: the default button is the hidden, disabled OK.
        bool asked = false;
        CImageExportDlg::SetSavePathChooser([&](const std::string&, const std::string&, std::string*) {
            asked = true;
            return false;
        });
        dialog.AreaEdit(2)->setFocus();
        QTest::keyClick(dialog.AreaEdit(2), Qt::Key_Return);
        EXPECT_FALSE(asked);
        EXPECT_TRUE(dialog.isVisible());
        EXPECT_TRUE(dialog.OkButton()->isDefault());
        EXPECT_FALSE(dialog.OkButton()->isEnabled());
        EXPECT_FALSE(dialog.OkButton()->isVisibleTo(&dialog));

        // The limits' spins stand beside their edits, follow their checks, step the edits' values
        // within 1 to 12000 and follow what is typed.
        struct Limit {
            QCheckBox* box;
            QLineEdit* edit;
            QSpinBox* spin;
        } limits[] = {{dialog.LimitWidthBox(), dialog.WidthEdit(), dialog.WidthSpin()},
                      {dialog.LimitHeightBox(), dialog.HeightEdit(), dialog.HeightSpin()}};
        for (const Limit& l : limits) {
            EXPECT_TRUE(l.spin->isVisibleTo(&dialog));
            EXPECT_EQ(l.spin->minimum(), 1);
            EXPECT_EQ(l.spin->maximum(), 12000);
            if (!l.box->isChecked())
                l.box->click();
            EXPECT_TRUE(l.spin->isEnabled());
            l.edit->setText("640");
            EXPECT_EQ(l.spin->value(), 640);
            l.spin->stepUp();
            EXPECT_EQ(l.edit->text().toStdString(), "641");
            l.edit->setText("12000");
            l.spin->stepUp();
            EXPECT_EQ(l.edit->text().toStdString(), "12000");
            l.box->click();
            EXPECT_FALSE(l.spin->isEnabled());
        }
    });
    // Closing stores the choices, the missing frequency as 0.
    EXPECT_EQ(StoredDword("Image format"), uint32_t(CPrintExportSettings::formatPNG));
    EXPECT_EQ(StoredDword("Image quality"), 40u);
    EXPECT_EQ(StoredDword("Options legends frequency"), 0u);
    EXPECT_EQ(StoredDword("Options title"), 0u);
}

// A session's end asked from inside an export's progress, with the dialog still up: the image stays
// the dialog's for a second export; the close comes from the main loop after the dialog, and both
// files are whole.
TEST_F(ImageExportAppTest, ASessionEndInAnExportsProgressClosesOnlyAfterTheDialog)
{
    Open(ivtest::WriteDocument(dir, 120, 80, 5, 1.0f));
    int exports = 0;
    CImageExportDlg::SetSavePathChooser([&](const std::string&, const std::string&, std::string* chosen) {
        *chosen = out + "/picture" + std::to_string(++exports) + ".png";
        return true;
    });
    bool asked = false, dialogUp = false, closed = false, closedUnderTheDialog = false, secondExport = false;
    QObject watch; // the watch on the image ends with this test
    QObject::connect(view, &QObject::destroyed, &watch, [&] {
        closed = true;
        closedUnderTheDialog = dialogUp;
    });
    CImageExportDlg::SetProgressHook([&](CProgressDlg&) {
        if (asked)
            return;
        asked = true;
        app->OnEndSession();
    });
    const bool ended = testutil::RunMainLoopUntil(
        [&] {
            QTimer::singleShot(0, [&] {
                auto* dialog = qobject_cast<CImageExportDlg*>(QApplication::activeModalWidget());
                ASSERT_NE(dialog, nullptr);
                SelectFormat(*dialog, CPrintExportSettings::formatPNG);
                dialog->ExportButton()->click();
                EXPECT_TRUE(asked);
                // The session's end was asked within that click, so the close's first try (due at
                // once) comes before this next click by the timers' order, however late both are;
                // the dialog's loop serves more of them meanwhile.
                QTimer::singleShot(300, dialog, [&, dialog] {
                    if (closed)
                        return; // a click on a freed image would only crash
                    dialog->ExportButton()->click();
                    secondExport = true;
                    dialog->OnCancel();
                });
            });
            dialogUp = true;
            frame->OnCommand(viewcmd::ExportImage);
            dialogUp = false;
        },
        [&] { return !frame->isVisible(); }, 120000);
    CImageExportDlg::SetProgressHook({});
    EXPECT_TRUE(asked);
    EXPECT_TRUE(secondExport);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(closed);
    EXPECT_FALSE(closedUnderTheDialog);
    EXPECT_FALSE(boxes.Saw("Are you sure you want to close Zelk?"));
    ASSERT_EQ(exports, 2);
    for (int i = 1; i <= 2; ++i) {
        const plat::Dib written = plat::PictureDecoder::DecodeFile(out + "/picture" + std::to_string(i) + ".png");
        EXPECT_EQ(written.GetWidth(), 120) << i;
        EXPECT_EQ(written.GetHeight(), 80) << i;
    }
}

// A user opens an image and exports it through the dialog: the file appears
// and reads back; a cancel or a failure leaves the file that was there.
TEST_F(ImageExportAppTest, ExportedFileAppearsAndReadsBack)
{
    Open(ivtest::WriteDocument(dir, 120, 80, 5, 1.0f));
    const std::string target = out + "/sub/picture.png";
    std::string proposed, startFolder;
    CImageExportDlg::SetSavePathChooser(
        [&](const std::string& folder, const std::string& name, std::string* chosen) {
            startFolder = folder;
            proposed = name;
            *chosen = target;
            return true;
        });
    RunDialog([&](CImageExportDlg& dialog) {
        SelectFormat(dialog, CPrintExportSettings::formatPNG);
        dialog.TitleBox()->setChecked(false);
        dialog.InformationBox()->setChecked(false);
        dialog.ExportButton()->click();
    });
    // The export says what it wrote where.
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "The image was exported as a PNG file to \"" + target + "\".");
    EXPECT_EQ(boxes.boxes[0].caption, "Brellin Zelk 11");
    boxes.boxes.clear();
    EXPECT_EQ(proposed, "img.png");
    ASSERT_TRUE(fs::exists(target));
    EXPECT_EQ(app->m_currentExportPath, out + "/sub");
    const plat::Dib written = plat::PictureDecoder::DecodeFile(target);
    EXPECT_EQ(written.GetWidth(), 120);
    EXPECT_EQ(written.GetHeight(), 80);
    CTiledImage* image = view->GetControl()->GetTiledImage();
    EXPECT_EQ(written.GetPixel32(37, 21) & 0xFFFFFF, ViewColour(image, 37, 21));

    // Cancelled from the progress window: the file is the one before.
    const std::vector<uint8_t> before = testutil::ReadFileBytes(target);
    CImageExportDlg::SetProgressHook([](CProgressDlg& progress) { progress.SetCancelled(true); });
    RunDialog([&](CImageExportDlg& dialog) {
        dialog.WholeImageBox()->click();
        dialog.AreaEdit(2)->setText("30");
        dialog.AreaEdit(3)->setText("20");
        dialog.ExportButton()->click();
    });
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_EQ(testutil::ReadFileBytes(target), before);

    // A folder that cannot be made fails with the reason and writes nothing.
    CImageExportDlg::SetProgressHook({});
    testutil::WriteFileText(out + "/file", "x");
    CImageExportDlg::SetSavePathChooser([&](const std::string&, const std::string&, std::string* chosen) {
        *chosen = out + "/file/picture.png";
        return true;
    });
    RunDialog([&](CImageExportDlg& dialog) { dialog.ExportButton()->click(); });
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "The image could not be exported.\n\nThe output path \"" + out +
                                       "/file\" could not be created.");
    EXPECT_EQ(boxes.boxes[0].caption, "Brellin Zelk 11");
    EXPECT_EQ(testutil::ReadFileBytes(target), before);
    // The chosen folder is where the next export starts, though it could not be made.
    EXPECT_EQ(app->m_currentExportPath, out + "/file");

    // Pillow reads the exported picture.
    REQUIRE_PYTHON_MODULES("PIL");
    std::string text;
    ASSERT_EQ(testutil::RunPython("import sys\nfrom PIL import Image\nim = Image.open(sys.argv[1])\n"
                                  "print(im.format, im.size[0], im.size[1])",
                                  {target}, &text),
              0)
        << text;
    EXPECT_EQ(text, "PNG 120 80\n");
}

// An 80 x 60 map; with own overlays, their major grid spacing.
std::string WriteMap(const std::string& dir, bool ownOverlays = false, double majorSpacing = 0,
                     int projection = 6)
{
    ivtest::WriteTiles(dir, "map", 80, 60);
    CReprojectionDefinition map;
    map.Navigation.m_projectionCode = projection;
    map.Navigation.m_spheroidCode = 12;
    map.Navigation.m_width = 80;
    map.Navigation.m_height = 60;
    map.Navigation.m_pixelSize = 4.0;
    map.Navigation.m_referenceColumn = 40;
    map.Navigation.m_referenceLine = 30;
    map.Navigation.m_originLatitude = projection == 6 ? 60 : projection == 4 ? 50 : 0;
    map.Navigation.m_firstParallel = 40;
    map.Navigation.m_secondParallel = 60;
    map.Navigation.m_centralMeridian = 10;
    map.Navigation.InvalidateProjection();
    CImageDefinition d;
    d.Satellite = 11;
    d.DataFormat = 5;
    d.ImageType = 5;
    d.ViewImageFile = "map.iti";
    d.DataImageFile = "map.itd";
    d.Navigation = std::make_unique<CCartographicNavigation>(map.Navigation);
    const std::string path = dir + "/map.qim";
    d.OwnOverlays = ownOverlays;
    d.Overlays.m_majorSpacing = majorSpacing;
    EXPECT_TRUE(d.WriteToFile(path, true));
    return path;
}

// The legends start at the grid the document's overlays were drawn with, or
// else at the view's; bytes of a drawn overlay say nothing of whose grid it is.
TEST_F(ImageExportAppTest, LegendSpacingFollowsTheDocumentsOwnOverlays)
{
    const struct {
        const char* what;
        bool ownOverlays, overlayBytes;
        const char* shown;
    } cases[] = {
        {"own overlays, none drawn yet", true, false, "15\xC2\xB0"},
        {"own overlays drawn", true, true, "15\xC2\xB0"},
        {"default overlays drawn", false, true, "5\xC2\xB0"},
        {"default overlays", false, false, "5\xC2\xB0"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = WriteMap(dir, c.ownOverlays, 15.0);
        Open(path);
        doc->OverlayMetafileBits.assign(c.overlayBytes ? 16 : 0, 1);
        view->GetControl()->SetLegendSpacing(5.0, false);
        RunDialog([&](CImageExportDlg& dialog) {
            EXPECT_EQ(dialog.FrequencyList()->currentText().toStdString(), c.shown);
        });
        app->GetDocManager().CloseAllDocuments(false);
        app->ExitInstance();
        app.reset();
    }
}

// A map exported as GeoTIFF through the dialog, read by GDAL where the map
// puts it.
TEST_F(ImageExportAppTest, MapExportsAsGeoTIFFReadByGDAL)
{
    REQUIRE_PYTHON_MODULES("osgeo.gdal");
    Open(WriteMap(dir));
    const std::string target = out + "/map.tif";
    CImageExportDlg::SetSavePathChooser([&](const std::string&, const std::string&, std::string* chosen) {
        *chosen = target;
        return true;
    });
    int barTop = -1, barEnd = 0;
    CImageExportDlg::SetProgressHook([&](CProgressDlg& progress) {
        QProgressBar* bar = progress.Bar();
        QObject::connect(bar, &QProgressBar::valueChanged, [&barTop, &barEnd, bar](int v) {
            barTop = std::max(barTop, v);
            barEnd = bar->maximum();
        });
    });
    RunDialog([&](CImageExportDlg& dialog) {
        // Navigated: the decorations are offered, and the preview's cursor
        // reads out as a position.
        EXPECT_TRUE(dialog.DecorationBox(0)->isEnabled());
        dialog.CursorX()->setText("40");
        dialog.CursorY()->setText("30");
        EXPECT_EQ(dialog.PositionText()->text().toStdString().rfind("Lat: ", 0), 0u)
            << dialog.PositionText()->text().toStdString();
        dialog.CursorY()->setText("");
        EXPECT_TRUE(dialog.PositionText()->text().isEmpty());
        SelectFormat(dialog, CPrintExportSettings::formatGeoTIFF);
        dialog.LimitWidthBox()->click();
        dialog.WidthEdit()->setText("40");
        // An information band left on from before draws no key or logo in a GeoTIFF, and the
        // bar still runs to its end.
        app->m_logoFilePath = dir + "/logo.png";
        dialog.InformationBox()->setChecked(true);
        dialog.ExportButton()->click();
    });
    EXPECT_EQ(barTop, barEnd);
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "The image was exported as a GeoTIFF file to \"" + target + "\".");
    std::string text;
    ASSERT_EQ(
        testutil::RunPython("import sys\nfrom osgeo import gdal\nds = gdal.Open(sys.argv[1])\n"
                            "print(ds.RasterXSize, ds.RasterYSize, ds.RasterCount, *ds.GetGeoTransform())",
                            {target}, &text),
        0)
        << text;
    std::istringstream in(text);
    int w = 0, h = 0, bands = 0;
    double gt[6] = {};
    in >> w >> h >> bands;
    for (double& g : gt)
        in >> g;
    ASSERT_FALSE(in.fail()) << text;
    EXPECT_EQ(w, 40);
    EXPECT_EQ(h, 30);
    EXPECT_EQ(bands, 3);
    // Half the width: twice the map's 4 km.
    EXPECT_DOUBLE_EQ(gt[1], 8000.0);
    EXPECT_DOUBLE_EQ(gt[5], -8000.0);
}

// On a 1600 x 1000 screen File > Import > GeoTIFF... opens whole on the screen
// at the size an import needs: importing the program's own export neither grows
// it nor lays the preview over its "Show overlays" box.
TEST_F(ImageExportAppTest, OnA1600x1000ScreenTheGeoTIFFImporterHoldsItsSizeThroughAnImport)
{
    if (!testutil::OnScreen(1600, 1000))
        return;
    ASSERT_EQ(QGuiApplication::primaryScreen()->size(), QSize(1600, 1000));
    Open(WriteMap(dir, false, 0, 5));
    RegisterGeoTIFFImportCommand(*app);
    const std::string folder = out + "/geo";
    CImageExportDlg::SetSavePathChooser([&](const std::string&, const std::string&, std::string* chosen) {
        *chosen = folder + "/map.tif";
        return true;
    });
    RunDialog([&](CImageExportDlg& dialog) {
        SelectFormat(dialog, CPrintExportSettings::formatGeoTIFF);
        dialog.ExportButton()->click();
    });
    ASSERT_TRUE(fs::exists(folder + "/map.tif"));
    app->m_geoTIFFPath = folder;
    QRect work, opened, imported;
    bool covered = true, wasImported = false;
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<CGeoTIFFImporterDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        work = d->screen()->availableGeometry();
        opened = d->frameGeometry();
        ASSERT_EQ(d->List()->topLevelItemCount(), 1);
        d->List()->topLevelItem(0)->setSelected(true);
        d->ImportButton()->click();
        wasImported = d->IsImported();
        QApplication::sendPostedEvents();
        d->layout()->activate();
        imported = d->frameGeometry();
        const auto place = [d](QWidget* w) { return QRect(w->mapTo(d, QPoint(0, 0)), w->size()); };
        for (QCheckBox* box : d->findChildren<QCheckBox*>())
            if (box->text() == "Show overlays")
                covered = place(d->Preview()).intersects(place(box));
        boxes.replies = {plat::IDNO}; // the imported picture is not saved
        d->reject();
    });
    frame->OnCommand(33052);
    EXPECT_TRUE(wasImported);
    EXPECT_TRUE(work.contains(opened)) << opened.width() << " x " << opened.height();
    EXPECT_EQ(imported, opened) << imported.width() << " x " << imported.height() << " after "
                                << opened.width() << " x " << opened.height();
    EXPECT_FALSE(covered);
}

// A folder of the program's own GeoTIFF exports, opened in File > Import > GeoTIFF... by typing
// its path: with no import type set up, every .tif file is listed; the exported Mercator and polar
// stereographic maps come back navigated as they were exported, a Lambert conformal conic one as a
// picture with the reason it has no navigation, and a file of floating-point bands says why it
// cannot come back at all.
TEST_F(ImageExportAppTest, OwnGeoTIFFExportsComeBackThroughTheGeoTIFFImporter)
{
    Open(WriteMap(dir, false, 0, 5));
    RegisterGeoTIFFImportCommand(*app);
    const std::string folder = out + "/geo";
    std::string target;
    CImageExportDlg::SetSavePathChooser([&](const std::string&, const std::string&, std::string* chosen) {
        *chosen = target;
        return true;
    });
    const auto exportAs = [&](const std::string& path) {
        target = path;
        RunDialog([&](CImageExportDlg& dialog) {
            SelectFormat(dialog, CPrintExportSettings::formatGeoTIFF);
            dialog.ExportButton()->click();
        });
        ASSERT_TRUE(fs::exists(path));
    };
    // The centre of each map's pixel (20, 45).
    std::map<std::string, std::pair<double, double>> centres;
    for (const auto& [name, projection] :
         std::vector<std::pair<std::string, int>>{{"mercator", 5}, {"polar", 6}, {"lambert", 4}}) {
        if (name != "mercator") {
            ASSERT_NE(app->GetDocManager().OpenDocumentFile(
                          WriteMap(testutil::MakeTempDir(name), false, 0, projection)),
                      nullptr);
        }
        auto* view = dynamic_cast<CImageView*>(frame->GetActiveView());
        ASSERT_NE(view, nullptr);
        auto* exported =
            dynamic_cast<CCartographicNavigation*>(view->GetDocument()->Definition.Navigation.get());
        ASSERT_NE(exported, nullptr);
        ASSERT_TRUE(exported->ImageToLatLon(20, 45, &centres[name].first, &centres[name].second));
        exportAs(folder + "/" + name + ".tif");
    }
    // Two bands of 32-bit floats in separate planes, as the projected and data exports write them.
    const std::string values = folder + "/values.tif";
    {
        TIFF* tif = TIFFOpen(values.c_str(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 4u);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 3u);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, uint16_t(32));
        TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, uint16_t(SAMPLEFORMAT_IEEEFP));
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, uint16_t(2));
        TIFFSetField(tif, TIFFTAG_PLANARCONFIG, uint16_t(PLANARCONFIG_SEPARATE));
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, uint16_t(PHOTOMETRIC_MINISBLACK));
        float row[4] = {1, 2, 3, 4};
        for (uint16_t band = 0; band < 2; ++band)
            for (uint32_t y = 0; y < 3; ++y)
                ASSERT_EQ(TIFFWriteScanline(tif, row, y, band), 1);
        TIFFClose(tif);
    }
    app->m_geoTIFFPath = folder;
    boxes.boxes.clear();
    std::string type, status, column;
    std::map<std::string, std::string> rows;
    std::map<std::string, bool> imported, navigated, laidOut;
    std::map<std::string, std::string> proposed;
    std::string selectedStatus;
    // Where the imported navigation puts the centre of the map's pixel (20, 45): at pixel (20, 45)
    // itself, the middle of the raster cell whose corners the file's pixel-is-area raster counts.
    std::map<std::string, std::pair<double, double>> cells;
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<CGeoTIFFImporterDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        // The folder is chosen with "Choose...": its field takes no keys and looks it.
        QTest::keyClicks(d->FolderEdit(), "/typed");
        EXPECT_EQ(d->FolderEdit()->text().toStdString(), folder);
        EXPECT_EQ(d->FolderEdit()->palette().color(QPalette::Base), d->palette().color(QPalette::Window));
        type = d->TypeCombo()->currentText().toStdString();
        status = d->Status()->text().toStdString();
        column = d->List()->headerItem()->text(2).toStdString();
        EXPECT_TRUE(d->TypeHint()->isVisible());
        for (int row = 0; row < d->List()->topLevelItemCount(); ++row) {
            QTreeWidgetItem* item = d->List()->topLevelItem(row);
            const std::string name = item->text(2).toStdString();
            rows[name.substr(0, name.find('.'))] = name + " | " + item->toolTip(2).toStdString();
        }
        // Selecting the file that cannot be imported says why at once, in the status line.
        for (int row = 0; row < d->List()->topLevelItemCount(); ++row)
            if (d->List()->topLevelItem(row)->text(2).startsWith("values")) {
                const QRect rect = d->List()->visualItemRect(d->List()->topLevelItem(row));
                QTest::mouseClick(d->List()->viewport(), Qt::LeftButton, {}, rect.center());
            }
        selectedStatus = d->Status()->text().toStdString();
        QGroupBox* panel = nullptr;
        for (QGroupBox* box : d->findChildren<QGroupBox*>())
            if (box->title() == "Imported image")
                panel = box;
        if (!panel) {
            ADD_FAILURE() << "no \"Imported image\" panel";
            d->reject();
            return;
        }
        auto place = [d](QWidget* w) { return QRect(w->mapTo(d, QPoint(0, 0)), w->size()); };
        for (const char* name : {"mercator", "polar", "lambert", "values"}) {
            for (int row = 0; row < d->List()->topLevelItemCount(); ++row)
                if (d->List()->topLevelItem(row)->text(2).startsWith(name)) {
                    d->List()->clearSelection();
                    d->List()->topLevelItem(row)->setSelected(true);
                }
            d->ImportButton()->click();
            imported[name] = d->IsImported();
            if (d->IsImported())
                proposed[name] = d->ProposedFileName();
            // The imported image's panel takes room of its own: the list and the whole status
            // line stay in view beside it.
            QApplication::sendPostedEvents();
            d->layout()->activate();
            QLabel* status = d->Status();
            laidOut[name] = !place(panel).intersects(place(d->List())) &&
                            !place(panel).intersects(place(status)) &&
                            status->height() >= status->heightForWidth(status->width()) &&
                            d->width() >= d->layout()->totalMinimumSize().width() &&
                            d->height() >= d->layout()->totalMinimumSize().height();
            CImageDefinition* definition = d->GetImporter().GetImageDefinition();
            navigated[name] = d->IsImported() && definition && definition->Navigation;
            if (navigated[name])
                definition->Navigation->LatLonToRaw(centres[name].first, centres[name].second,
                                                    &cells[name].first, &cells[name].second);
        }
        d->reject();
    });
    frame->OnCommand(33052);
    EXPECT_EQ(type, "Any GeoTIFF picture");
    EXPECT_EQ(status, "4 images found. 1 cannot be imported: select one to see why.");
    EXPECT_EQ(column, "File");
    EXPECT_EQ(rows["mercator"], "mercator.tif | ");
    EXPECT_EQ(rows["polar"], "polar.tif | ");
    EXPECT_EQ(rows["lambert"], "lambert.tif | ");
    const std::string why =
        "holds 2 bands of 32-bit floating-point values (a projected or data export, for "
        "example); only pictures of 8-bit grey or colour pixels, as File > Export > Image... "
        "writes them, can be imported";
    EXPECT_EQ(rows["values"], "values.tif (cannot be imported) | It " + why + ".");
    EXPECT_EQ(selectedStatus, "\"values.tif\" cannot be imported: it " + why + ".");
    for (const char* name : {"mercator", "polar", "lambert", "values"})
        EXPECT_TRUE(laidOut[name]) << name;
    for (const char* name : {"mercator", "polar"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(imported[name]);
        EXPECT_TRUE(navigated[name]);
        EXPECT_NEAR(cells[name].first, 20, 1e-6);
        EXPECT_NEAR(cells[name].second, 45, 1e-6);
    }
    EXPECT_TRUE(imported["lambert"]);
    EXPECT_FALSE(navigated["lambert"]);
    // "Image type" names what the picture is, not the list's "any file" entry.
    for (const char* name : {"mercator", "polar", "lambert"})
        EXPECT_EQ(proposed[name].rfind("Colour picture ", 0), 0u) << proposed[name];
    EXPECT_FALSE(imported["values"]);
    ASSERT_EQ(boxes.boxes.size(), 2u);
    EXPECT_EQ(boxes.boxes[0].text,
              "The picture of \"" + folder +
                  "/lambert.tif\" was imported without navigation or map overlays: it is in "
                  "the Lambert conformal conic projection; this program reads the Mercator, "
                  "oblique stereographic, polar stereographic and geographic (WGS 84) forms of "
                  "GeoTIFF files.");
    EXPECT_EQ(boxes.boxes[1].text,
              "The selected image could not be imported.\n\n\"" + values + "\": it " + why + ".");
    EXPECT_EQ(app->m_geoTIFFPath, folder);
}

} // namespace
