/*
 * Exercises the colour key dialog through its whole life: creation, attachment to a view, drawing,
 * the formula pop-up and closing. Palettes built by hand are serialised into a document, so the
 * dialog reads them back from bytes as it would for a loaded image, while the label grouping is
 * tested on the palette alone, with no window. In the dialog tests Create comes before
 * AttachImage, and the rendering checks need an attached view that has a key to show. Expected
 * sizes and label positions follow from cells 14 pixels high, each standing for a group of palette
 * entries.
 */
#include "processing/gui/KeyDlg.h"

#include "../../controls/ControlsTestApp.h"
#include "../../controls/ReferencePicture.h"
#include "common/TestUtil.h"
#include "controls/ColourControls.h"
#include "controls/Popup.h"
#include "documents/ImageDoc.h"
#include "platform/base/Archive.h"
#include "platform/base/Dib.h"
#include "platform/base/Format.h"
#include "platform/base/Registry.h"
#include "platform/base/Stream.h"
#include "platform/gui/DocView.h"
#include "platform/gui/RasterCanvas.h"
#include "processing/gui/FormulaDlg.h"
#include "shell/OstrelApp.h"

#include <QImage>
#include <QLabel>
#include <QPointer>
#include <QWindow>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

namespace {

CFormulaPalette LinearPalette(int count, double minimum, double maximum, int decimals)
{
    CFormulaPalette p;
    p.Scale = CFormulaPalette::ScaleLinear;
    p.Count = count;
    p.Minimum = minimum;
    p.Maximum = maximum;
    p.Decimals = decimals;
    // Rebuild comes after the scale, count and range are set and before the colours are written,
    // because the loop below indexes Colours and needs it to hold count elements already.
    p.Rebuild();
    // Spreads the entries over key colours 0 to 255: with 100 entries, entry 50 gets 50 * 255 / 99
    // = 128. The max keeps a single-entry palette from dividing by zero, and a count of 0 skips
    // the loop.
    for (int i = 0; i < count; ++i)
        p.Colours[size_t(i)] = CFormulaPalette::GetKeyColour(i * 255 / std::max(1, count - 1));
    p.Name = "Sea surface temperature";
    p.Formula.SetName("Kelvin");
    p.Formula.SetText("result=calib(4)");
    return p;
}

CFormulaPalette ClassPalette()
{
    CFormulaPalette p;
    p.Scale = CFormulaPalette::ScaleClassification;
    p.Count = 3;
    p.Rebuild();
    p.Values = {1, 2, 3};
    p.Labels = {"Water", "Land", "Cloud"};
    // Red is in the low byte, so 0xFF0000 is blue, not red. The explicit values replace whatever
    // Rebuild left in these three lists.
    p.Colours = {0xFF0000, 0x00FF00, 0xFFFFFF};
    p.Name = "Surface";
    return p;
}

// An image view with a document carrying the palette's ".fpp" bytes.
struct ViewWithPalette : guitest::AppFirst {
    explicit ViewWithPalette(CFormulaPalette palette)
    {
        plat::MemoryStream stream;
        {
            plat::Archive ar(stream, plat::Archive::store);
            palette.Serialize(ar);
            // The archive is closed before the bytes are taken from the stream, so that nothing it
            // still holds is left out.
            ar.Close();
        }
        document.FormulaPaletteBytes = stream.data();
        document.HasFormulaPalette = 1;
        document.AddView(&view);
    }
    // The destructor body runs before the members are destroyed, so the view is detached while
    // both it and the document still exist.
    ~ViewWithPalette() { document.RemoveView(&view); }
    CImageDoc document;
    plat::View view;
};

TEST(KeyLabels, GroupsOfEntries)
{
    // The expected rows fit a group of count / 40 rounded up, at least 1, and a label for each
    // full group. For 100 entries that is groups of 3, 33 labels, and a last label at entry 32 * 3
    // = 96; entry 99 is left over and has none. An empty palette still has a group size of 1 but
    // no labels.
    const struct {
        int count;
        int group;
        int labels;
        int lastEntry;
    } cases[] = {
        {100, 3, 33, 96}, {40, 1, 40, 39}, {41, 2, 20, 38}, {1, 1, 1, 0}, {256, 7, 36, 245}, {0, 1, 0, -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        const CFormulaPalette p = LinearPalette(c.count, 250, 310, 1);
        EXPECT_EQ(GetKeyGroupSize(p), c.group);
        const std::vector<TKeyLabel> labels = GetKeyLabels(p);
        ASSERT_EQ(int(labels.size()), c.labels);
        if (c.labels > 0) {
            EXPECT_EQ(labels.back().Entry, c.lastEntry);
            EXPECT_EQ(labels.front().Text, "250.0");
            EXPECT_FALSE(labels.front().Left);
        }
    }
    const std::vector<TKeyLabel> classes = GetKeyLabels(ClassPalette());
    ASSERT_EQ(classes.size(), 3u);
    EXPECT_EQ(classes[1].Text, "Land");
    EXPECT_TRUE(classes[1].Left);
}

TEST(KeyDlg, WindowShowsTheDocumentsPalette)
{
    ViewWithPalette fixture(LinearPalette(100, 250, 310, 1));
    CKeyDlg key;
    ASSERT_TRUE(key.Create());
    ASSERT_TRUE(key.AttachImage(&fixture.view, false));
    EXPECT_EQ(key.GetNameText()->text().toStdString(), "Sea surface temperature");
    EXPECT_EQ(key.GetUnitText()->text().toStdString(), "Kelvin");
    EXPECT_TRUE(key.GetShowFormulaButton()->isEnabled());
    EXPECT_EQ(key.GetFormulaViewer()->GetFormulaText(), "result=calib(4)");
    // 34 cells of 14 pixels, the last one holding one entry.
    ASSERT_TRUE(key.GetColourBar()->Picture());
    // 100 entries in threes make 33 full cells and one left-over entry, which takes 4 pixels
    // instead of 14, giving 466 in all.
    EXPECT_EQ(key.GetColourBar()->Picture()->GetHeight(), 33 * 14 + 4);
    EXPECT_EQ(key.GetLabel(0)->text().toStdString(), "250.0");
    // Label 32 belongs to the first entry of its group, 32 * 3 = 96. The cell after it is
    // incomplete, so its label stays empty.
    EXPECT_EQ(key.GetLabel(32)->text().toStdString(),
              plat::FormatOneDouble("%.1f", key.GetPalette().Values[96]));
    EXPECT_TRUE(key.GetLabel(33)->text().isEmpty());
    EXPECT_TRUE(key.GetLabel(32)->alignment() & Qt::AlignRight);
    EXPECT_EQ(key.GetLabel(1)->y() - key.GetLabel(0)->y(), 14);
    // The key sits on the window colour.
    EXPECT_EQ(key.backgroundRole(), QPalette::Base);
    EXPECT_TRUE(key.autoFillBackground());
    EXPECT_EQ(key.GetFormulaViewer()->backgroundRole(), QPalette::Base);
    EXPECT_TRUE(key.GetFormulaViewer()->autoFillBackground());
    // The same view again changes nothing; a view without palette closes the key.
    EXPECT_TRUE(key.AttachImage(&fixture.view, false));
    plat::View bare;
    EXPECT_FALSE(key.AttachImage(&bare, false));
    EXPECT_FALSE(key.HasWindow());
    plat::Dib dib;
    EXPECT_FALSE(key.RenderKeyToBitmap(&dib));
}

TEST(KeyDlg, FormulaPopUpClosedFromOutsideKeepsTheViewer)
{
    ViewWithPalette fixture(LinearPalette(100, 250, 310, 1));
    CKeyDlg key;
    ASSERT_TRUE(key.Create());
    ASSERT_TRUE(key.AttachImage(&fixture.view, false));
    key.show();
    // QPointer turns null when its object is deleted, which lets the test ask about the viewer and
    // the pop-up after they may have gone.
    QPointer<CFormulaDlg> viewer = key.GetFormulaViewer();
    key.GetShowFormulaButton()->click();
    // Showing the formula moves the viewer into the pop-up, so the pop-up is found as the viewer's
    // parent.
    QPointer<CPopup> popup = qobject_cast<CPopup*>(viewer->parentWidget());
    ASSERT_TRUE(popup);
    ASSERT_TRUE(popup->windowHandle());
    // Closes the native window itself, as the window system would, rather than going through the
    // key.
    popup->windowHandle()->close();
    // Deferred deletions wait for an event loop, and none runs here, so they are delivered by hand
    // before the pointer is checked.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(popup.isNull());
    ASSERT_TRUE(viewer) << "the pop-up took the key's formula viewer with it";
    EXPECT_EQ(viewer->parentWidget(), &key);
    // Shown again, then the key closing while it is shown takes the pop-up down too.
    key.GetShowFormulaButton()->click();
    popup = qobject_cast<CPopup*>(viewer->parentWidget());
    ASSERT_TRUE(popup);
    key.DestroyWindow();
    // The viewer must be gone as soon as DestroyWindow returns; the pop-up is only checked after
    // the deferred deletions are delivered.
    EXPECT_TRUE(viewer.isNull());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(popup.isNull());
}

TEST(KeyDlg, ClassLabelsAndEmptyFormula)
{
    ViewWithPalette fixture(ClassPalette());
    CKeyDlg key;
    ASSERT_TRUE(key.Create());
    ASSERT_TRUE(key.AttachImage(&fixture.view, false));
    // The class palette has no formula text, so there is nothing for the button to show.
    EXPECT_FALSE(key.GetShowFormulaButton()->isEnabled());
    EXPECT_EQ(key.GetLabel(2)->text().toStdString(), "Cloud");
    EXPECT_TRUE(key.GetLabel(2)->alignment() & Qt::AlignLeft);
}

// The colour bar's pictures go to the program's temporary folder.
TEST(KeyDlg, ColourBarUsesTheProgramsTemporaryFolder)
{
    guitest::App();
    const std::string temp = testutil::MakeTempDir("keytemp");
    auto app = std::make_unique<COstrelApp>();
    app->m_temporaryPath = temp;
    CKeyDlg key;
    ASSERT_TRUE(key.Create());
    EXPECT_EQ(key.GetColourBar()->GetTemporaryFolder(), temp);
}

// A document with only a calibration key (".cpt") gets the key built from it.
TEST(KeyDlg, KeyOfACalibrationKeyDocument)
{
    guitest::App();
    CImageDoc document;
    plat::View view;
    document.AddView(&view);
    document.HasColourTable = 1;
    document.Definition.DataFormat = 5;
    document.Definition.ImageType = 20;
    document.ColourTable.Value1 = 10.0f;
    document.ColourTable.Value2 = 1.0f;
    document.ColourTable.Word1 = 20;
    document.ColourTable.Word2 = 504;
    document.ColourTable.Count = 1;
    for (int i = 0; i < 40; ++i)
        document.ColourTable.Table[i] = uint16_t(16 + 2 * i);
    CKeyDlg key;
    ASSERT_TRUE(key.Create());
    ASSERT_TRUE(key.AttachImage(&view, false));
    EXPECT_EQ(key.GetNameText()->text().toStdString(), "SST product");
    EXPECT_EQ(key.GetUnitText()->text().toStdString(), "\u00B0C");
    EXPECT_EQ(key.GetLabel(0)->text().toStdString(), "10.00");
    // The labels start at 10 and rise by 1 for each entry, so entry 19 reads 10 + 19 * 1 = 29.
    EXPECT_EQ(key.GetLabel(19)->text().toStdString(), "29.00");
    plat::Dib dib;
    ASSERT_TRUE(key.RenderKeyToBitmap(&dib));
    EXPECT_GT(dib.GetHeight(), 19 * 14);
    key.DestroyWindow();
    document.RemoveView(&view);
}

// The key drawn for the exporter: white ground, the name and unit above the
// bar, the bar's cells in the palette's colours, and labels beside them.
TEST(KeyDlg, RenderedKeyMatchesItsReference)
{
    ViewWithPalette fixture(LinearPalette(100, 250, 310, 1));
    CKeyDlg key;
    ASSERT_TRUE(key.Create());
    ASSERT_TRUE(key.AttachImage(&fixture.view, false));
    plat::Dib dib;
    ASSERT_TRUE(key.RenderKeyToBitmap(&dib));
    // The copy below moves four bytes for each pixel, which is only right for a 32-bit picture.
    ASSERT_EQ(dib.GetBitsPerPixel(), 32);
    QImage picture(dib.GetWidth(), dib.GetHeight(), QImage::Format_RGB32);
    for (int y = 0; y < dib.GetHeight(); ++y)
        std::memcpy(picture.scanLine(y), dib.GetLine(y), size_t(dib.GetWidth()) * 4);
    // The bar's cells hold the palette's colours exactly.
    const int barTop = dib.GetHeight() - key.GetColourBar()->Picture()->GetHeight();
    // The bar fills the bottom of the picture. Each full group is sampled on its cell's top row,
    // which shows the group's first entry: group 2 is entry 6, 28 pixels below the bar's top.
    for (int group = 0; group < 33; ++group) {
        const uint32_t c = key.GetPalette().Colours[size_t(group * 3)];
        // The palette keeps red in the low byte and QRgb keeps it in the high one, so the channels
        // are taken apart and put together again. The masks leave alpha out of the comparison.
        const QRgb want = qRgb(int(c & 0xFF), int(c >> 8 & 0xFF), int(c >> 16 & 0xFF));
        ASSERT_EQ(picture.pixel(8, barTop + group * 14) & 0xFFFFFF, want & 0xFFFFFF) << group;
    }
    EXPECT_EQ(picture.pixel(dib.GetWidth() - 1, 0) & 0xFFFFFF, 0xFFFFFFu);
    const guitest::PictureDifference d = guitest::CompareWithReference(picture.copy(), "key_100.png", 24, {},
                                                                       QRect(), "tests/processing/gui/data");
    // The skip returns from the test at once, so a run that writes the reference does not reach
    // the print checks either.
    if (d.updated)
        GTEST_SKIP() << "reference written";
    ASSERT_FALSE(d.referenceMissing) << d.actualPath;
    // Up to one compared pixel in a hundred may differ from the reference.
    EXPECT_LE(d.differing, d.compared / 100) << d.actualPath;

    // The print form sits against the right edge, centred vertically.
    plat::RasterCanvas page(800, 1000);
    plat::DrawRect rect;
    ASSERT_TRUE(key.DrawKeyToDC(&page, plat::DrawRect{0, 0, 800, 1000}, &rect));
    EXPECT_EQ(rect.right, 800);
    EXPECT_NEAR((rect.top + rect.bottom) / 2.0, 500, 1);
    // The same call without a rectangle to fill in reports failure.
    EXPECT_FALSE(key.DrawKeyToDC(&page, plat::DrawRect{0, 0, 800, 1000}, nullptr));
}

TEST(KeyDlg, OldPlacementTakenOverOnceAndCancelSwitchesOff)
{
    plat::HKEY k = nullptr;
    ASSERT_EQ(plat::RegCreateKey(plat::HKEY_CURRENT_USER, kStickyThingsKey, &k, nullptr),
              plat::ERROR_SUCCESS);
    const uint32_t x = 123, y = 77;
    plat::RegSetValue(k, "Calibration key x", plat::REG_DWORD, &x, 4);
    plat::RegSetValue(k, "Calibration key y", plat::REG_DWORD, &y, 4);
    bool switchedOff = false;
    // The switch is static and outlives each key, and this lambda refers to a local variable, so
    // it is cleared again at the end of the test.
    CKeyDlg::SetPaletteKeySwitch([&](bool on) { switchedOff = !on; });
    {
        guitest::App();
        CKeyDlg key;
        ASSERT_TRUE(key.Create());
        EXPECT_EQ(key.pos(), QPoint(123, 77));
        key.OnCancel();
        EXPECT_TRUE(switchedOff);
        EXPECT_FALSE(key.HasWindow());
    }
    std::vector<uint8_t> data;
    // By now the key has been destroyed at the end of its block. The old position was used once,
    // and both values must have been removed from the registry.
    EXPECT_EQ(plat::RegQueryValue(k, "Calibration key x", nullptr, &data), plat::ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(plat::RegQueryValue(k, "Calibration key y", nullptr, &data), plat::ERROR_FILE_NOT_FOUND);
    plat::RegCloseKey(k);
    CKeyDlg::SetPaletteKeySwitch(nullptr);
}

} // namespace
