// A user opens a saved image in the running program: it shows in a child
// frame, the read-outs bar follows the mouse and the wheel, and the plane
// buttons act on the document.
#include "ImageViewFixture.h"
#include "calibration/gui/APTTemperatureAdjustmentDlg.h"
#include "calibration/gui/CalibrationEditorDlg.h"
#include "common/ChooseInFileDialog.h"
#include "common/TestUtil.h"
#include "controls/ThemedControls.h"
#include "core/Registry.h"
#include "core/gui/FileDialog.h"
#include "documents/TiledImage.h"
#include "documents/TiledTestUtil.h"
#include "fixtures/TwoLineElementsFixture.h"
#include "fixtures/WmfBuilder.h"
#include "navigation/OrbitEngine.h"
#include "navigation/SGP4Navigation.h"
#include "navigation/SatelliteSettings.h"
#include "overlays/gui/MapOptionsCommand.h"
#include "overlays/gui/MapOptionsManagerDlg.h"
#include "platform/base/Archive.h"
#include "platform/base/ByteOrder.h"
#include "platform/base/EmfPlayer.h"
#include "platform/base/Format.h"
#include "platform/base/Stream.h"
#include "platform/gui/Message.h"
#include "processing/EnhancementEngine.h"
#include "processing/FormulaPalette.h"
#include "processing/Profile.h"
#include "processing/gui/EnhanceDlg.h"
#include "processing/gui/ImageToolWindows.h"
#include "processing/gui/KeyDlg.h"
#include "shell/AppSettings.h"
#include "shell/MainFrame.h"
#include "shell/MainMenu.h"
#include "shell/OstrelApp.h"
#include "shell/ReadoutsBar.h"
#include "shell/ScreenshotCompare.h"
#include "shell/ShellTestApp.h"
#include "shell/SwatheAngleDlg.h"
#include "views/ImageChildFrame.h"
#include "views/ImageDocTemplate.h"
#include "views/ImageView.h"
#include "views/ImageViewCommands.h"
#include "views/InfoWind.h"
#include "views/OstrelImageControl.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMenu>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QStatusBar>
#include <QStyle>
#include <QStyleFactory>
#include <QTest>
#include <QTextCursor>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace {

// A palette as an image document stores it.
std::vector<uint8_t> PaletteBytes(CFormulaPalette& palette)
{
    plat::MemoryStream stream;
    plat::Archive ar(stream, plat::Archive::store);
    palette.Serialize(ar);
    ar.Close();
    return stream.data();
}

// The menu's item of a command.
QAction* MenuItem(CMainFrame* frame, int id)
{
    for (QAction* a : frame->findChildren<QAction*>())
        if (a->data().toInt() == id && qobject_cast<QMenu*>(a->parent()))
            return a;
    return nullptr;
}

class ImageViewAppTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        shelltest::App();
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        shelltest::ClearRegistry();
        dir = testutil::MakeTempDir("app");
        path = ivtest::WriteDocument(dir, 300, 200, 5, 1.0f);
        NewApp();
    }
    // A program not yet started, that opens image documents.
    void NewApp()
    {
        app = std::make_unique<COstrelApp>();
        app->m_splashDelayMs = 0;
        app->m_updateMimeDatabase = false;
        ASSERT_NE(RegisterImageDocumentTemplate(app->GetDocManager()), nullptr);
    }
    void TearDown() override
    {
        if (app) {
            app->GetMainFrame() && app->GetDocManager().CloseAllDocuments(false);
            app->ExitInstance();
            app.reset();
        }
    }
    // Lets the shown main window settle at its size, so that it has recorded its client area.
    static void SettleEvents()
    {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            plat::PumpWindowMessages(0);
        }
    }
    std::string Text(int id) const { return app->GetMainFrame()->GetReadoutsBar()->GetControlText(id); }
    // The document's definition names the side file; the image's view after it was opened (the
    // program started with it, or it opened in the running program).
    CImageView* OpenWithSideFile(std::string CImageDefinition::*side, const std::string& name)
    {
        CImageDefinition d;
        std::string error;
        EXPECT_TRUE(d.ReadFromFile(path, true, &error)) << error;
        d.*side = name;
        EXPECT_TRUE(d.WriteToFile(path, true));
        if (!app->GetMainFrame()) {
            EXPECT_TRUE(app->InitInstance({path}));
        } else {
            bool newly = false;
            plat::Document* doc = nullptr;
            EXPECT_TRUE(app->OpenDocument(path, false, &newly, &doc));
        }
        return dynamic_cast<CImageView*>(app->GetMainFrame()->GetActiveView());
    }

    shelltest::BoxRecorder boxes;
    std::string dir, path;
    std::unique_ptr<COstrelApp> app;
};

TEST_F(ImageViewAppTest, OpenedImageFeedsTheReadoutsBar)
{
    ASSERT_TRUE(app->InitInstance({path}));
    CMainFrame* frame = app->GetMainFrame();
    CReadoutsDialogBar* bar = frame->GetReadoutsBar();
    ASSERT_NE(frame->MDIGetActive(), nullptr);
    auto* view = dynamic_cast<CImageView*>(frame->GetActiveView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(CImageView::FindImageView(nullptr), view);
    EXPECT_EQ(bar->GetReadoutSource(), static_cast<CPlaneView*>(view));
    EXPECT_EQ(Text(CReadoutsDialogBar::kSize), "300 x 200");
    // Opened during start-up, before the main window has recorded its client area: nothing to
    // fit against yet, so the frame takes the default size at the client area's top left.
    ASSERT_NE(view->GetParentFrame(), nullptr);
    EXPECT_EQ(view->GetParentFrame()->geometry(), QRect(0, 0, CChildFrame::kDefaultWidth, CChildFrame::kDefaultHeight));
    EXPECT_EQ(Text(CReadoutsDialogBar::kMagnification), "1:1");

    COSTRELImageControl* c = view->GetControl();
    ASSERT_TRUE(c->HasImage());
    const TImagePoint p = c->ImageToClient(37, 21, false, false);
    c->OnMouseMove(0, p.x, p.y);
    EXPECT_EQ(Text(CReadoutsDialogBar::kPixelX), "37");
    EXPECT_EQ(Text(CReadoutsDialogBar::kPixelY), "21");

    const QPoint centre = c->mapToGlobal(QPoint(c->width() / 2, c->height() / 2));
    c->OnMouseWheel(MK_CONTROL, 120, centre.x(), centre.y());
    EXPECT_GT(c->GetMagnification(), 1.0);
    EXPECT_EQ(Text(CReadoutsDialogBar::kMagnification), view->GetMagnificationText());
    EXPECT_NE(Text(CReadoutsDialogBar::kMagnification), "1:1");

    // The plane buttons act on the view's document.
    CImageDoc* doc = view->GetDocument();
    doc->SetModifiedFlag(false);
    bar->OnPlaneButton(1241);
    EXPECT_EQ(doc->Definition.PlaneView, 0);
    EXPECT_TRUE(doc->IsModified());

    // Once the document has closed the bar holds no view.
    app->GetDocManager().CloseAllDocuments(false);
    EXPECT_EQ(bar->GetReadoutSource(), nullptr);
    bar->OnPlaneButton(1242); // nothing to act on, no crash
}

// Opening an image says in the status pane what it is doing while the series is read and
// the view image is made, and so does opening it again, which reloads it; the pane is idle
// afterwards.
TEST_F(ImageViewAppTest, OpeningAnImageSaysWhatItIsDoing)
{
    ASSERT_TRUE(app->InitInstance({}));
    SettleEvents();
    QLabel* pane = nullptr;
    for (QLabel* label : app->GetMainFrame()->statusBar()->findChildren<QLabel*>())
        if (label->toolTip() == "Help on the selected item")
            pane = label;
    ASSERT_NE(pane, nullptr);
    ASSERT_TRUE(pane->isVisible());
    // The pane is repainted at once whenever the program shows a status text.
    struct PaintedTexts : QObject {
        std::vector<std::string> texts;
        bool eventFilter(QObject* watched, QEvent* e) override
        {
            if (e->type() == QEvent::Paint)
                if (const auto* label = qobject_cast<QLabel*>(watched);
                    label && (texts.empty() || texts.back() != label->text().toStdString()))
                    texts.push_back(label->text().toStdString());
            return false;
        }
        // Where text was shown first, or the count of texts when it never was.
        size_t At(const char* text) const { return std::find(texts.begin(), texts.end(), text) - texts.begin(); }
    };
    const auto openShowing = [&](const char* first, const char* then) {
        PaintedTexts painted;
        pane->installEventFilter(&painted);
        bool newly = false;
        plat::Document* opened = nullptr;
        EXPECT_TRUE(app->OpenDocument(path, false, &newly, &opened));
        pane->removeEventFilter(&painted);
        EXPECT_LT(painted.At(first), painted.texts.size()) << first;
        EXPECT_LT(painted.At(then), painted.texts.size()) << then;
        EXPECT_LT(painted.At(first), painted.At(then));
        EXPECT_EQ(pane->text().toStdString(), app->GetMainFrame()->GetIdleText());
    };
    openShowing("Reading series...", "Creating view...");
    // The tile files change on disk: opening the path again reloads the open image.
    ivtest::WriteTiles(dir, "img", 64, 32);
    openShowing("Updating series...", "Creating view...");
}

TEST_F(ImageViewAppTest, SmallImageFrameKeepsTheMinimumAndLockedCloseDoesNotAsk)
{
    path = ivtest::WriteDocument(testutil::MakeTempDir("small"), 40, 30, 4, 1.0f);
    ASSERT_TRUE(app->InitInstance({}));
    SettleEvents();
    ASSERT_TRUE(app->OpenDocument(path, false, nullptr, nullptr));
    auto* frame = dynamic_cast<CChildFrame*>(app->GetMainFrame()->MDIGetActive());
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->width(), CChildFrame::kMinimumSize);
    EXPECT_EQ(frame->height(), CChildFrame::kMinimumSize);
    ASSERT_NE(frame->GetImageView(), nullptr);

    CImageDoc* doc = frame->GetImageView()->GetDocument();
    doc->SetModifiedFlag(true);
    app->m_lock.locked = true;
    boxes.boxes.clear();
    frame->close();
    EXPECT_TRUE(boxes.boxes.empty()); // no save prompt under the lock
    EXPECT_EQ(app->GetMainFrame()->MDIGetActive(), nullptr);
    app->m_lock.locked = false;
}

// With a visual style the image frame draws its own caption, whose close
// button closes the document; the main tool bar draws its gripper.
TEST_F(ImageViewAppTest, ImageFrameCaptionAndToolBarFollowTheVisualStyle)
{
    const QString previous = QApplication::style()->name();
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    ASSERT_TRUE(app->InitInstance({path}));
    SettleEvents();
    auto* bar = dynamic_cast<CThemedToolBar*>(app->GetMainFrame()->GetToolBar());
    ASSERT_NE(bar, nullptr);
    EXPECT_FALSE(bar->GripperRect().isEmpty());

    QPointer<CChildFrame> frame = dynamic_cast<CChildFrame*>(app->GetMainFrame()->MDIGetActive());
    ASSERT_NE(frame, nullptr);
    ASSERT_TRUE(frame->IsThemed());
    const CThemedMDIChildWnd::FrameLayout layout = frame->GetFrameLayout();
    QImage image(frame->size(), QImage::Format_ARGB32);
    frame->render(&image);
    const QColor fill = frame->palette().color(frame->IsActiveFrame() ? QPalette::Base : QPalette::Button);
    EXPECT_EQ(image.pixel(layout.text.right(), layout.caption.top() + 1), fill.rgba());

    const QPoint close = layout.closeButton.center();
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent e(type, QPointF(close), frame->mapToGlobal(QPointF(close)), Qt::LeftButton,
                      type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(frame, &e);
    }
    SettleEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(frame);
    EXPECT_EQ(app->GetMainFrame()->MDIGetActive(), nullptr);
    QApplication::setStyle(QStyleFactory::create(previous));
}

TEST_F(ImageViewAppTest, InformationStripAboveTheImageShowsTheDocumentTexts)
{
    ASSERT_TRUE(app->InitInstance({path}));
    auto* frame = dynamic_cast<CChildFrame*>(app->GetMainFrame()->MDIGetActive());
    ASSERT_NE(frame, nullptr);
    CInfoWind* info = frame->GetInfoWindow();
    CImageView* view = frame->GetImageView();
    ASSERT_NE(info, nullptr);
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(app->GetMainFrame()->GetActiveView(), view);
    EXPECT_LT(info->mapTo(frame, QPoint(0, 0)).y(), view->mapTo(frame, QPoint(0, 0)).y());
    EXPECT_EQ(info->height(), CChildFrame::kInfoHeight);
    CImageDoc* doc = view->GetDocument();
    const std::string expected = doc->GetTitleText() + "\r\n\r\n" + doc->GetInformationText();
    EXPECT_EQ(info->GetText(), expected);

    // Copy needs a selection and copies it with its CR LF ends.
    EXPECT_FALSE(info->CanCopy());
    QTextCursor cursor = info->GetEdit()->textCursor();
    cursor.setPosition(0);
    cursor.setPosition(int(QString::fromStdString(doc->GetTitleText()).size()) + 2, QTextCursor::KeepAnchor);
    info->GetEdit()->setTextCursor(cursor);
    ASSERT_TRUE(info->CanCopy());
    info->OnEditCopy();
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), doc->GetTitleText() + "\r\n\r\n");

    // Only a reload or a configuration change rebuilds the text; an unchanged one keeps the selection.
    doc->Definition.Satellite = 12;
    doc->UpdateAllViews(nullptr, CImageView::hintMouseMode);
    EXPECT_EQ(info->GetText(), expected);
    doc->UpdateAllViews(nullptr, CImageView::hintConfiguration);
    EXPECT_EQ(info->GetText(), doc->GetTitleText() + "\r\n\r\n" + doc->GetInformationText());
    EXPECT_NE(info->GetText(), expected);
    QTextCursor again = info->GetEdit()->textCursor();
    again.setPosition(0);
    again.setPosition(5, QTextCursor::KeepAnchor);
    info->GetEdit()->setTextCursor(again);
    info->RefreshText();
    EXPECT_EQ(info->GetEdit()->textCursor().selectionEnd(), 5);
}

TEST_F(ImageViewAppTest, FileOpenCommandOpensTheChosenDocumentInAFrameFittedToTheImage)
{
    ASSERT_TRUE(app->InitInstance({}));
    CMainFrame* frame = app->GetMainFrame();
    SettleEvents();
    plat::WinRect client;
    ASSERT_TRUE(frame->GetMDIClientRect(&client, false));
    ASSERT_GT(client.Width(), 300 + 50);
    ASSERT_GT(client.Height(), 200 + 50);
    bool enabled = false;
    frame->GetCommandState(57601, &enabled, nullptr);
    EXPECT_TRUE(enabled);
    bool sawDialog = false;
    QTimer::singleShot(0, [&] {
        auto* dlg = qobject_cast<CBrellinFileDialog*>(QApplication::activeModalWidget());
        if (!dlg)
            return;
        sawDialog = true;
        EXPECT_EQ(dlg->windowTitle(), "Open");
        dlg->selectNameFilter(dlg->nameFilters().at(0));
        testutil::ChooseInFileDialog(dlg, path);
    });
    frame->OnCommand(57601);
    ASSERT_TRUE(sawDialog);
    auto* view = dynamic_cast<CImageView*>(frame->GetActiveView());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->GetDocument()->GetPathName(), path);
    EXPECT_EQ(app->m_currentDocumentsPath, dir);
    EXPECT_EQ(app->m_lastDocumentType, 1);
    EXPECT_FALSE(app->IsAutoUpdateSuspended());

    // The frame shows the whole image and no more, at the client area's top left.
    auto* child = dynamic_cast<CChildFrame*>(frame->MDIGetActive());
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(child->pos(), QPoint(0, 0));
    EXPECT_EQ(view->size(), QSize(300, 200));
    EXPECT_LT(child->width(), CChildFrame::kDefaultWidth);

    // An image larger than the client area gets a frame as large as the client area.
    const std::string large = ivtest::WriteDocument(testutil::MakeTempDir("large"), 1500, 1200, 5, 1.0f);
    ASSERT_TRUE(app->OpenDocument(large, false, nullptr, nullptr));
    auto* big = dynamic_cast<CChildFrame*>(frame->MDIGetActive());
    ASSERT_NE(big, nullptr);
    ASSERT_NE(big, child);
    EXPECT_EQ(big->geometry(), QRect(0, 0, client.Width(), client.Height()));
}

TEST_F(ImageViewAppTest, OpeningAnOpenPathReloadsItAndMinimisedOpensStayOffTheRecentList)
{
    ASSERT_TRUE(app->InitInstance({}));
    bool newly = false;
    plat::Document* doc = nullptr;
    ASSERT_TRUE(app->OpenDocument(path, true, &newly, &doc));
    EXPECT_TRUE(newly);
    ASSERT_NE(doc, nullptr);
    for (int i = 0; i < app->GetDocManager().Recent().GetCount(); ++i)
        EXPECT_NE(app->GetDocManager().Recent()[i], path);

    // The tile files change on disk; opening the path again reloads them into the open view.
    ivtest::WriteTiles(dir, "img", 64, 32);
    plat::Document* again = nullptr;
    ASSERT_TRUE(app->OpenDocument(path, false, &newly, &again));
    EXPECT_FALSE(newly);
    EXPECT_EQ(again, doc);
    EXPECT_EQ(CImageView::FindImageView(doc)->GetControl()->GetImageWidth(), 64);
    // Found, not reloaded.
    ivtest::WriteTiles(dir, "img", 80, 32);
    ASSERT_TRUE(app->FindOrOpenDocument(path, false, &newly, &again));
    EXPECT_FALSE(newly);
    EXPECT_EQ(CImageView::FindImageView(doc)->GetControl()->GetImageWidth(), 64);
    EXPECT_FALSE(app->OpenDocument("", false, &newly, &again));
}

TEST_F(ImageViewAppTest, QuietOpenKeepsTheDocumentOutOfTheWay)
{
    ASSERT_TRUE(app->InitInstance({}));
    bool newly = false;
    plat::Document* doc = nullptr;
    ASSERT_TRUE(app->OpenDocumentQuietly(path, &newly, &doc));
    EXPECT_TRUE(newly);
    ASSERT_NE(doc, nullptr);
    CImageView* view = CImageView::FindImageView(doc);
    ASSERT_NE(view, nullptr);
    bool minimised = false;
    for (QWidget* w = view; w; w = w->parentWidget())
        minimised = minimised || w->isMinimized();
    EXPECT_TRUE(minimised);
    for (int i = 0; i < app->GetDocManager().Recent().GetCount(); ++i)
        EXPECT_NE(app->GetDocManager().Recent()[i], path);

    // An open document is answered as it stands: not reloaded, not noted as opened now.
    ivtest::WriteTiles(dir, "img", 80, 32);
    plat::Document* again = nullptr;
    ASSERT_TRUE(app->OpenDocumentQuietly(path, &newly, &again));
    EXPECT_FALSE(newly);
    EXPECT_EQ(again, doc);
    EXPECT_NE(view->GetControl()->GetImageWidth(), 80);

    EXPECT_FALSE(app->OpenDocumentQuietly("", &newly, &again));
    EXPECT_FALSE(newly);
}

// An image opened without display (an input the RGB chef reads) leaves the other windows alone:
// the main frame is not asked to hand its mouse mode to every open document again.
TEST_F(ImageViewAppTest, QuietOpenLeavesTheMouseModeToTheImageShown)
{
    ASSERT_TRUE(app->InitInstance({path}));
    std::vector<intptr_t> hints;
    app->GetDocManager().AddDocTemplate(shelltest::MakeRecordingTemplate(&hints));
    ASSERT_NE(app->GetDocManager().GetTemplates().back()->OpenDocumentFile(""), nullptr);
    app->GetMainFrame()->SetMouseMode(COSTRELImageControl::modeCursor, false);
    ASSERT_EQ(std::count(hints.begin(), hints.end(), 12), 1);

    hints.clear();
    const std::string input = ivtest::WriteDocument(testutil::MakeTempDir("input"), 80, 60, 5, 1.0f);
    bool newly = false;
    plat::Document* opened = nullptr;
    ASSERT_TRUE(app->OpenDocumentQuietly(input, &newly, &opened));
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(std::count(hints.begin(), hints.end(), 12), 0);
    EXPECT_EQ(app->m_mouseMode, COSTRELImageControl::modeCursor);

    // A document opened to be shown takes the mode as it comes up.
    hints.clear();
    const std::string shown = ivtest::WriteDocument(testutil::MakeTempDir("shown"), 80, 60, 5, 1.0f);
    ASSERT_TRUE(app->OpenDocument(shown, false, &newly, &opened));
    EXPECT_GE(std::count(hints.begin(), hints.end(), 12), 1);
}

// An image opened in the running program clears the read-outs of the image shown before
// while it comes up, and reads the series it names; one opened without display leaves the
// read-outs to the image they show and reads no series.
TEST_F(ImageViewAppTest, OpeningClearsTheReadoutsAndReadsTheSeriesUnlessQuiet)
{
    ASSERT_TRUE(app->InitInstance({path}));
    CReadoutsDialogBar* bar = app->GetMainFrame()->GetReadoutsBar();
    auto* first = dynamic_cast<CImageView*>(app->GetMainFrame()->GetActiveView());
    ASSERT_NE(first, nullptr);
    COSTRELImageControl* c = first->GetControl();
    const TImagePoint p = c->ImageToClient(37, 21, false, false);
    c->OnMouseMove(0, p.x, p.y);
    ASSERT_EQ(Text(CReadoutsDialogBar::kPixelX), "37");

    // Each document names a series that is gone: reading it forgets the name.
    const auto namingGoneSeries = [](const char* name) {
        const std::string path = ivtest::WriteDocument(testutil::MakeTempDir(name), 80, 60, 5, 1.0f);
        CImageDefinition d;
        EXPECT_TRUE(d.ReadFromFile(path, true));
        d.SeriesName = "Gone";
        EXPECT_TRUE(d.WriteToFile(path, true));
        return path;
    };
    bool newly = false;
    plat::Document* quiet = nullptr;
    ASSERT_TRUE(app->OpenDocumentQuietly(namingGoneSeries("quiet"), &newly, &quiet));
    ASSERT_NE(quiet, nullptr);
    EXPECT_EQ(static_cast<CImageDoc*>(quiet)->Definition.SeriesName, "Gone");
    EXPECT_EQ(Text(CReadoutsDialogBar::kPixelX), "37");
    EXPECT_EQ(bar->GetReadoutSource(), static_cast<CPlaneView*>(first));

    // A damaged view tile stops the opening with a message, after the read-outs were cleared.
    const std::string shown = namingGoneSeries("shown");
    testutil::WriteFileBytes(std::filesystem::path(shown).parent_path().string() + "/img.iti", {9, 9, 9});
    std::string pixelAtBox = "(no box)";
    const CPlaneView* sourceAtBox = first;
    boxes.onBox = [&] {
        pixelAtBox = Text(CReadoutsDialogBar::kPixelX);
        sourceAtBox = bar->GetReadoutSource();
    };
    plat::Document* opened = nullptr;
    ASSERT_TRUE(app->OpenDocument(shown, false, &newly, &opened));
    boxes.onBox = {};
    ASSERT_NE(opened, nullptr);
    EXPECT_EQ(pixelAtBox, "-");
    EXPECT_EQ(sourceAtBox, nullptr);
    EXPECT_EQ(static_cast<CImageDoc*>(opened)->Definition.SeriesName, "");
}

TEST_F(ImageViewAppTest, DamagedImageOpensWithTheFileNamed)
{
    testutil::WriteFileBytes(dir + "/img.iti", {9, 9, 9});
    ASSERT_TRUE(app->InitInstance({path}));
    bool named = false;
    for (const auto& b : boxes.boxes)
        named = named || b.text.find(dir + "/img.iti") != std::string::npos;
    EXPECT_TRUE(named);
    auto* view = dynamic_cast<CImageView*>(app->GetMainFrame()->GetActiveView());
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(view->GetControl()->HasImage());
}

// A palette side file is read when the document opens: a damaged one is named
// in a message and the image opens without it, an intact one is kept.
TEST_F(ImageViewAppTest, DamagedFormulaPaletteIsReportedAndLeftOut)
{
    CFormulaPalette palette;
    palette.SetDefault();
    palette.Name = "Cloud tops";
    palette.Formula.SetText("value = b4 - 273.15   ");
    plat::MemoryStream stream;
    {
        plat::Archive ar(stream, plat::Archive::store);
        palette.Serialize(ar);
        ar.Close();
    }
    std::vector<uint8_t> damaged = stream.data();
    damaged[0] = 99; // an unknown version
    for (const bool intact : {false, true}) {
        SCOPED_TRACE(intact ? "intact" : "damaged");
        testutil::WriteFileBytes(dir + "/img.fpp", intact ? stream.data() : damaged);
        boxes.boxes.clear();
        CImageView* view = OpenWithSideFile(&CImageDefinition::PaletteFile, "img.fpp");
        bool named = false;
        for (const auto& b : boxes.boxes)
            named = named || b.text.find(dir + "/img.fpp") != std::string::npos;
        EXPECT_EQ(named, !intact);
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(view->GetControl()->HasImage());
        EXPECT_EQ(view->GetDocument()->HasFormulaPalette, intact ? 1 : 0);
        EXPECT_EQ(view->GetFormulaPalette() != nullptr, intact);
        // The information text (window, printing, export) names the palette and its formula.
        const std::string paragraph = "Palette was generated using the \"Cloud tops\" formula:\r\nvalue = b4 - 273.15\r\n\r\n";
        EXPECT_EQ(view->GetDocument()->GetInformationText().find(paragraph) != std::string::npos, intact)
            << view->GetDocument()->GetInformationText();
        app->GetDocManager().CloseAllDocuments(false);
    }
}

// A side file whose read fails (a damaged medium; here a file that the kernel cannot read
// from its start), or that is a folder or a FIFO, is named in a warning with the reason:
// the image opens without it, and the program goes on to open the next.
TEST_F(ImageViewAppTest, SideFilesThatCannotBeReadAreNamedAndLeftOut)
{
    namespace fs = std::filesystem;
    struct Kind {
        std::string CImageDefinition::*side;
        const char* name;
        const char* said;
    } kinds[] = {
        {&CImageDefinition::AncillaryFile, "img.anc", "The ancillary file"},
        {&CImageDefinition::NavigationFile, "img.nav", "The navigation file"},
        {&CImageDefinition::NavigationFile, "img.pnv", "The navigation file"},
        {&CImageDefinition::PaletteFile, "img.CPT", "The colour table"},
        {&CImageDefinition::PaletteFile, "img.fpp", "The palette"},
        {&CImageDefinition::EnhancementFile, "img.enh", "The enhancement file"},
        {&CImageDefinition::OverlaysFile, "img.nmf", "The overlays file"},
        {&CImageDefinition::ExtraSideFile2, "img.cov", "The coverage file"},
    };
    struct Fault {
        const char* name;
        std::function<void(const std::string&)> make;
        const char* reason;
    } faults[] = {
        {"read fails", [](const std::string& p) { fs::create_symlink("/proc/self/mem", p); },
         "Input/output error"},
        {"folder", [](const std::string& p) { fs::create_directory(p); }, "it is a folder"},
        {"FIFO", [](const std::string& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); },
         "it is not a regular file"},
    };
    for (const Kind& kind : kinds) {
        const std::string p = dir + "/" + kind.name;
        for (const Fault& fault : faults) {
            SCOPED_TRACE(std::string(kind.name) + ", " + fault.name);
            fault.make(p);
            boxes.boxes.clear();
            CImageView* view = OpenWithSideFile(kind.side, kind.name);
            ASSERT_NE(view, nullptr);
            EXPECT_TRUE(view->GetControl()->HasImage());
            const std::string named = std::string(kind.said) + " \"" + p + "\"";
            const std::string said = named + " cannot be read (" + fault.reason + ")";
            bool saw = false;
            for (const auto& b : boxes.boxes)
                saw = saw || b.text.rfind(said, 0) == 0;
            EXPECT_TRUE(saw) << (boxes.boxes.empty() ? "no message" : boxes.boxes.front().text);
            app->GetDocManager().CloseAllDocuments(false);
            fs::remove(p);
        }
    }
    // The tile files are the image itself: it is named, and shows nothing.
    fs::rename(dir + "/img.iti", dir + "/kept.iti");
    for (const Fault& fault : faults) {
        SCOPED_TRACE(std::string("img.iti, ") + fault.name);
        fault.make(dir + "/img.iti");
        boxes.boxes.clear();
        CImageView* view = OpenWithSideFile(&CImageDefinition::ViewImageFile, "img.iti");
        ASSERT_NE(view, nullptr);
        EXPECT_FALSE(view->GetControl()->HasImage());
        bool saw = false;
        for (const auto& b : boxes.boxes)
            saw = saw || b.text.find("\"" + dir + "/img.iti\"") != std::string::npos;
        EXPECT_TRUE(saw);
        app->GetDocManager().CloseAllDocuments(false);
        fs::remove(dir + "/img.iti");
    }
    fs::rename(dir + "/kept.iti", dir + "/img.iti");
    // The document itself is refused, named.
    fs::create_symlink("/proc/self/mem", dir + "/mem.qim");
    boxes.boxes.clear();
    bool newly = false;
    plat::Document* refused = nullptr;
    EXPECT_FALSE(app->OpenDocument(dir + "/mem.qim", false, &newly, &refused));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_NE(boxes.boxes[0].text.find("\"" + dir + "/mem.qim\""), std::string::npos) << boxes.boxes[0].text;
}

// Overlays of documents of earlier versions, kept as an old Windows metafile,
// are drawn as the enhanced ones are; bytes of neither kind give no overlay.
TEST_F(ImageViewAppTest, OverlaysInTheOldWindowsMetafileFormAreDrawn)
{
    testfix::WmfBuilder wmf;
    wmf.Rec(0x0214, {20, 10}); // move to (10, 20)
    wmf.Rec(0x0213, {40, 30}); // line to (30, 40)
    for (const bool old : {true, false}) {
        SCOPED_TRACE(old ? "old metafile" : "foreign bytes");
        testutil::WriteFileBytes(dir + "/img.nmf", old ? wmf.File(true) : std::vector<uint8_t>(64, 0x5A));
        CImageView* view = OpenWithSideFile(&CImageDefinition::OverlaysFile, "img.nmf");
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->GetControl()->GetMetafileOverlay() != nullptr, old);
        const std::vector<uint8_t>& bits = view->GetDocument()->OverlayMetafileBits;
        plat::EmfHeader header;
        EXPECT_EQ(!bits.empty() && plat::EmfPlayer::ReadHeader(bits.data(), bits.size(), &header), old);
        app->GetDocManager().CloseAllDocuments(false);
    }
}

// Image > Edit calibration: the editor keeps its placement in its own sub-key
// whatever the "Floating windows" setting says.
TEST_F(ImageViewAppTest, CalibrationEditorKeepsItsPlacementWhateverFloatingWindows)
{
    ASSERT_TRUE(app->InitInstance({path}));
    auto* view = dynamic_cast<CImageView*>(app->GetMainFrame()->GetActiveView());
    ASSERT_NE(view, nullptr);
    for (int floating : {1, 0}) {
        SCOPED_TRACE(floating);
        app->m_floatingWindows = floating;
        std::string key;
        bool remember = false, ran = false;
        QTimer::singleShot(0, [&] {
            auto* editor = qobject_cast<CCalibrationEditorDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(editor, nullptr);
            ran = true;
            key = editor->GetStickyKey();
            remember = editor->GetRemember();
            editor->reject();
        });
        view->OnCommand(viewcmd::EditCalibration);
        EXPECT_TRUE(ran);
        EXPECT_EQ(key, std::string(kStickyThingsKey) + "\\Calibration editor\\Calibration editor");
        EXPECT_TRUE(remember);
    }
}

// Image > Temperature adjustment: the APT offset is a difference of
// temperatures, so in Fahrenheit it is only scaled (0 °C of offset shows as
// 0 °F, and 1.8 °F stores 1 °C); a text that is no number is refused.
TEST_F(ImageViewAppTest, TemperatureAdjustmentTakesTheOffsetAsADifference)
{
    ASSERT_TRUE(app->InitInstance({path}));
    auto* view = dynamic_cast<CImageView*>(app->GetMainFrame()->GetActiveView());
    ASSERT_NE(view, nullptr);
    CImageDoc* doc = view->GetDocument();
    doc->HasCalibration = 1;
    doc->Definition.DataFormat = 4;
    doc->Definition.ImageType = 2;
    doc->Definition.TemperatureOffset = 0.0;
    doc->Definition.TemperatureOffsetUnit = 0; // shown in Fahrenheit
    bool enabled = false, checked = false;
    ASSERT_TRUE(view->GetCommandState(viewcmd::TemperatureAdjustment, &enabled, &checked));
    ASSERT_TRUE(enabled);
    struct Step {
        const char* shown;
        int shownUnit;
        const char* typed;
        int unit;
        double stored;
        int storedUnit;
    } steps[] = {
        {"0", 1, "1.8", 1, 1.0, 0},
        {"1.8", 1, "-2.5", 0, -2.5, 1},
        {"-2.5", 0, "-4.5", 1, -2.5, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.typed);
        doc->SetModifiedFlag(false);
        bool ran = false;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CAPTTemperatureAdjustmentDlg*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            ran = true;
            EXPECT_EQ(dialog->OffsetEdit()->text().toStdString(), step.shown);
            EXPECT_EQ(dialog->UnitList()->currentIndex(), step.shownUnit);
            dialog->OffsetEdit()->setText("warm");
            boxes.boxes.clear();
            dialog->OnOK();
            ASSERT_TRUE(dialog->isVisible());
            EXPECT_TRUE(boxes.Saw("Please enter a number."));
            dialog->OffsetEdit()->setText(step.typed);
            dialog->UnitList()->setCurrentIndex(step.unit);
            dialog->OnOK();
        });
        app->GetMainFrame()->OnCommand(viewcmd::TemperatureAdjustment);
        ASSERT_TRUE(ran);
        EXPECT_NEAR(doc->Definition.TemperatureOffset, step.stored, 1e-12);
        EXPECT_EQ(doc->Definition.TemperatureOffsetUnit, step.storedUnit);
        EXPECT_TRUE(doc->IsModified());
    }
}

// The wheel scrolls the active image wherever the pointer is: over its information strip and
// over a floating tool window, but not while a dialog is the active window.
TEST_F(ImageViewAppTest, WheelScrollsTheActiveImageFromTheStripAndFromToolWindows)
{
    ASSERT_TRUE(app->InitInstance({path}));
    CMainFrame* main = app->GetMainFrame();
    auto* frame = dynamic_cast<CChildFrame*>(main->MDIGetActive());
    ASSERT_NE(frame, nullptr);
    frame->showNormal();
    frame->resize(180, 150); // smaller than the 300 by 200 image: it scrolls both ways
    SettleEvents();
    ASSERT_NE(frame->GetImageView(), nullptr);
    const COSTRELImageControl* control = frame->GetImageView()->GetControl();
    const auto scrollY = [&] { return control->GetScrollPosition().y; };
    const auto wheel = [](QWidget* over, int delta) {
        const QPointF at(5, 5);
        QWheelEvent e(at, over->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(over, &e);
        plat::PumpWindowMessages(0);
    };
    const auto activate = [](QWidget* window) {
        window->activateWindow();
        return QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }, 120000);
    };

    ASSERT_TRUE(activate(main));
    const int top = scrollY();
    wheel(frame->GetInfoWindow()->GetEdit()->viewport(), -120);
    EXPECT_GT(scrollY(), top) << "a wheel over the information strip scrolls the image";
    const int down = scrollY();

    QWidget tool(main, Qt::Tool);
    tool.resize(100, 60);
    tool.show();
    ASSERT_TRUE(activate(&tool));
    wheel(&tool, 120);
    EXPECT_LT(scrollY(), down) << "a wheel over an active tool window scrolls the image";
    const int up = scrollY();

    QDialog dialog(main);
    dialog.resize(100, 60);
    dialog.show();
    ASSERT_TRUE(activate(&dialog));
    wheel(&dialog, -120);
    EXPECT_EQ(scrollY(), up) << "a dialog keeps its wheel";
    dialog.hide();
    tool.hide();
}

// The wheel goes to the image only while the image is the window's active pane: with the keys in
// the information strip the strip keeps it. A tool window's own sliders and lists keep theirs.
TEST_F(ImageViewAppTest, WheelStaysWithTheActiveStripAndWithAToolWindowsControls)
{
    ASSERT_TRUE(app->InitInstance({path}));
    CMainFrame* main = app->GetMainFrame();
    auto* frame = dynamic_cast<CChildFrame*>(main->MDIGetActive());
    ASSERT_NE(frame, nullptr);
    frame->showNormal();
    frame->resize(180, 150);
    SettleEvents();
    CImageView* view = frame->GetImageView();
    ASSERT_NE(view, nullptr);
    const COSTRELImageControl* control = view->GetControl();
    const auto scrollY = [&] { return control->GetScrollPosition().y; };
    const auto wheel = [](QWidget* over, int delta) {
        const QPointF at(over->width() / 2, over->height() / 2);
        QWheelEvent e(at, over->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(over, &e);
        plat::PumpWindowMessages(0);
    };
    const auto activate = [](QWidget* window) {
        window->activateWindow();
        return QTest::qWaitFor([window] { return QApplication::activeWindow() == window; }, 120000);
    };
    ASSERT_TRUE(activate(main));
    QPlainTextEdit* strip = frame->GetInfoWindow()->GetEdit();
    strip->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([strip] { return strip->hasFocus(); }, 120000));
    const int top = scrollY();
    wheel(strip->viewport(), -120);
    EXPECT_EQ(scrollY(), top) << "the strip is the active pane";

    view->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([view] { return view->hasFocus(); }, 120000));
    main->OnCommand(cmd::Enhance);
    CEnhanceDlg* enhance = main->GetImageTools()->GetEnhanceDlg();
    ASSERT_TRUE(enhance->HasWindow());
    // The slider under the pointer turns and the image stays, whichever of the two
    // windows is active.
    for (QWidget* window : {static_cast<QWidget*>(enhance), static_cast<QWidget*>(main)}) {
        SCOPED_TRACE(window == main ? "main window active" : "Enhance window active");
        ASSERT_TRUE(activate(window));
        const int contrast = enhance->m_contrast->value();
        const int before = scrollY();
        wheel(enhance->m_contrast, window == main ? -120 : 120);
        EXPECT_NE(enhance->m_contrast->value(), contrast) << "the slider under the pointer turns";
        EXPECT_EQ(scrollY(), before) << "the image stays";
    }
    const int before = scrollY();
    // Away from its controls the tool window passes the wheel on to the image.
    QWidget* background = enhance;
    for (QWidget* w : enhance->findChildren<QWidget*>())
        if (qobject_cast<QLabel*>(w) && w->isVisible()) {
            background = w;
            break;
        }
    wheel(background, -120);
    EXPECT_GT(scrollY(), before) << "over a label of the tool window the image scrolls";
}

TEST_F(ImageViewAppTest, EditCopyGoesToTheFocusedPaneAndFillDisplaysToTheFrame)
{
    ASSERT_TRUE(app->InitInstance({path}));
    CMainFrame* main = app->GetMainFrame();
    auto* frame = dynamic_cast<CChildFrame*>(main->MDIGetActive());
    ASSERT_NE(frame, nullptr);
    CInfoWind* info = frame->GetInfoWindow();
    ASSERT_NE(info, nullptr);
    main->activateWindow();
    QApplication::processEvents();
    auto state = [&](int id) {
        bool enabled = false, checked = false;
        main->GetCommandState(id, &enabled, &checked);
        return enabled;
    };

    // The image has the focus: the text strip's selection is not what Copy acts on.
    QTextCursor cursor = info->GetEdit()->textCursor();
    cursor.setPosition(0);
    cursor.setPosition(4, QTextCursor::KeepAnchor);
    info->GetEdit()->setTextCursor(cursor);
    frame->GetImageView()->GetControl()->setFocus();
    QApplication::clipboard()->setText("before");
    main->OnCommand(cmd::EditCopy);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), "before");

    // In the text strip Copy follows its selection.
    info->GetEdit()->setFocus();
    QApplication::processEvents();
    ASSERT_TRUE(info->GetEdit()->hasFocus());
    EXPECT_TRUE(state(cmd::EditCopy));
    main->OnCommand(cmd::EditCopy);
    EXPECT_EQ(QApplication::clipboard()->text().toStdString(), info->GetText().substr(0, 4));
    cursor.clearSelection();
    info->GetEdit()->setTextCursor(cursor);
    EXPECT_FALSE(state(cmd::EditCopy));

    // Filling the displays is the document window's own, and only while it is not maximised.
    EXPECT_TRUE(state(cmd::FillDisplaysWithDocument));
    main->OnCommand(cmd::FillDisplaysWithDocument);
    // It fills the whole document area instead of fitting the image.
    EXPECT_EQ(frame->geometry(), main->MdiArea()->viewport()->rect());
    frame->showMaximized();
    EXPECT_FALSE(state(cmd::FillDisplaysWithDocument));
}

// The user drags an image window by its title bar: near the client area's
// left edge it lands on the edge.
TEST_F(ImageViewAppTest, ImageWindowDraggedNearTheClientEdgeLandsOnIt)
{
    ASSERT_TRUE(app->InitInstance({}));
    CMainFrame* main = app->GetMainFrame();
    SettleEvents();
    ASSERT_TRUE(app->OpenDocument(path, false, nullptr, nullptr));
    auto* frame = dynamic_cast<CChildFrame*>(main->MDIGetActive());
    ASSERT_NE(frame, nullptr);

    // The title bar taken 30 px right, then back to 2 px from the edge.
    frame->move(40, 50);
    const QPoint grab(frame->width() / 2, 5);
    const QPoint start = frame->pos() + grab;
    const auto send = [frame](QEvent::Type type, QPoint inParent, Qt::MouseButton button, Qt::MouseButtons buttons) {
        const QPoint local = inParent - frame->pos();
        QMouseEvent e(type, local, frame->mapToGlobal(local), button, buttons, Qt::NoModifier);
        QApplication::sendEvent(frame, &e);
    };
    send(QEvent::MouseMove, start, Qt::NoButton, Qt::NoButton);
    send(QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    send(QEvent::MouseMove, start + QPoint(30, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(frame->pos(), QPoint(70, 50));
    send(QEvent::MouseMove, start + QPoint(-38, 0), Qt::NoButton, Qt::LeftButton);
    EXPECT_EQ(frame->pos(), QPoint(0, 50));
    send(QEvent::MouseButtonRelease, start + QPoint(-38, 0), Qt::LeftButton, Qt::NoButton);

    // Where the frame went is where its image control records itself to be;
    // a move that belongs to the user's size drag records nothing of its own.
    COSTRELImageControl* control = frame->GetImageView()->GetControl();
    plat::WinRect window, client;
    ASSERT_TRUE(control->GetRememberedWindowRects(&window, &client));
    EXPECT_EQ(window, plat::GetWindowRect(control));
    frame->GetImageView()->m_sizedByUser = true;
    frame->move(10, 10);
    plat::WinRect after;
    control->GetRememberedWindowRects(&after, nullptr);
    EXPECT_EQ(after, window);
    frame->GetImageView()->m_sizedByUser = false;
    frame->move(20, 20);
    control->GetRememberedWindowRects(&after, nullptr);
    EXPECT_EQ(after, plat::GetWindowRect(control));
    EXPECT_NE(after, window);
    EXPECT_EQ(frame->maximumSize(), QSize(CChildFrame::kMaximumSize, CChildFrame::kMaximumSize));
}

TEST_F(ImageViewAppTest, CursorModeFixesDragsAndDropsTheCursorPoint)
{
    ASSERT_TRUE(app->InitInstance({path}));
    auto* view = dynamic_cast<CImageView*>(app->GetMainFrame()->GetActiveView());
    ASSERT_NE(view, nullptr);
    COSTRELImageControl* c = view->GetControl();
    CImageDoc* doc = view->GetDocument();
    app->GetMainFrame()->SetMouseMode(COSTRELImageControl::modeCursor, false);
    ASSERT_EQ(c->GetMode(), COSTRELImageControl::modeCursor);
    doc->SetModifiedFlag(false);

    // Hovering without a cursor point follows the mouse.
    TImagePoint p = c->ImageToClient(10, 20, false, false);
    c->OnMouseMove(0, p.x, p.y);
    EXPECT_EQ(c->GetHoverPoint().x, 10);
    EXPECT_EQ(c->GetHoverPoint().y, 20);
    EXPECT_FALSE(c->HasCursorPoint());

    // A click fixes the point, a drag moves it, both written into the document.
    c->OnLButtonDown(MK_LBUTTON, p.x, p.y);
    EXPECT_TRUE(c->IsCursorTracking());
    EXPECT_EQ(c->GetCursorPoint().x, 10);
    EXPECT_FALSE(c->HasHoverPoint());
    p = c->ImageToClient(50, 60, false, false);
    c->OnMouseMove(MK_LBUTTON, p.x, p.y);
    c->OnLButtonUp(0, p.x, p.y);
    EXPECT_FALSE(c->IsCursorTracking());
    EXPECT_EQ(doc->Definition.CursorX, 50);
    EXPECT_EQ(doc->Definition.CursorY, 60);
    EXPECT_TRUE(doc->IsModified());
    EXPECT_EQ(Text(CReadoutsDialogBar::kPixelX), "50");

    // Elsewhere the read-outs stay with the fixed point.
    const TImagePoint q = c->ImageToClient(100, 100, false, false);
    c->OnMouseMove(0, q.x, q.y);
    EXPECT_EQ(Text(CReadoutsDialogBar::kPixelX), "50");

    // A right click drops it; the point under the mouse becomes the hover point.
    c->OnRButtonDown(MK_RBUTTON, q.x, q.y);
    EXPECT_FALSE(c->HasCursorPoint());
    EXPECT_EQ(doc->Definition.CursorX, -1);
    EXPECT_EQ(c->GetHoverPoint().x, 100);
    EXPECT_EQ(Text(CReadoutsDialogBar::kPixelX), "100");
    // Without a cursor point a right click changes nothing.
    doc->SetModifiedFlag(false);
    c->OnRButtonDown(MK_RBUTTON, q.x, q.y);
    EXPECT_FALSE(doc->IsModified());
}

namespace {

// The sub-satellite point where the satellite next crosses the equator after t0,
// by the sgp4 package and WGS 84: "time north lat lon".
const char* kEquatorCrossingScript = R"(
import math, sys
from sgp4.api import Satrec
sat = Satrec.twoline2rv(sys.argv[1], sys.argv[2])
def subpoint(t):
    whole = 2440587.5 + math.floor(t / 86400.0)
    frac = (t - math.floor(t / 86400.0) * 86400.0) / 86400.0
    e, r, v = sat.sgp4(whole, frac)
    T = (whole + frac - 2451545.0) / 36525.0
    g = 67310.54841 + (876600 * 3600 + 8640184.812866) * T + 0.093104 * T * T - 6.2e-6 * T ** 3
    th = math.radians((g % 86400.0) / 240.0)
    x = r[0] * math.cos(th) + r[1] * math.sin(th)
    y = -r[0] * math.sin(th) + r[1] * math.cos(th)
    z = r[2]
    a, f = 6378.137, 1 / 298.257223563
    e2 = f * (2 - f)
    p = math.hypot(x, y)
    lat = math.atan2(z, p * (1 - e2))
    for _ in range(6):
        n = a / math.sqrt(1 - e2 * math.sin(lat) ** 2)
        lat = math.atan2(z + e2 * n * math.sin(lat), p)
    return math.degrees(lat), math.degrees(math.atan2(y, x))
t = float(sys.argv[3])
lat0 = subpoint(t)[0]
while subpoint(t + 10)[0] * lat0 > 0:
    t += 10
lo, hi = t, t + 10
for _ in range(40):
    mid = (lo + hi) / 2
    if subpoint(mid)[0] * lat0 > 0: lo = mid
    else: hi = mid
lat, lon = subpoint(hi)
print("%.3f %d %.6f %.6f" % (hi, 1 if subpoint(hi + 1)[0] > lat else 0, lat, lon))
)";

double GroundKm(double lat1, double lon1, double lat2, double lon2)
{
    const double r = M_PI / 180;
    const double h = std::pow(std::sin((lat2 - lat1) * r / 2), 2) +
                     std::cos(lat1 * r) * std::cos(lat2 * r) * std::pow(std::sin((lon2 - lon1) * r / 2), 2);
    return 2 * 6371.0 * std::asin(std::sqrt(h));
}

} // namespace

namespace {

// An HRPT image of every second pixel and scan of a NOAA 19 pass, from scan pixel 24:
// its pass record names the satellite, its HRPT record the first pixel and the step.
std::string WriteNoaa19PassImage(const std::string& dir, const std::string& base, int w, int h, int64_t time)
{
    ivtest::WriteTiles(dir, base, w, h);
    std::vector<uint8_t> anc(CImageDoc::kPassHeaderSize + CImageDoc::kHRPTHeaderSize, 0);
    std::memcpy(anc.data() + 2, "NOAA 19   ", 10);
    const size_t pass = CImageDoc::kPassHeaderSize;
    plat::StoreLE16(anc.data() + pass + 8280, 24);
    const float step = 2.0f;
    std::memcpy(anc.data() + pass + 8284, &step, 4);
    testutil::WriteFileBytes(dir + "/" + base + ".anc", anc);
    CImageDefinition d;
    d.Satellite = 11;
    d.DataFormat = 5;
    d.ImageType = 1;
    d.ViewImageFile = base + ".iti";
    d.DataImageFile = base + ".itd";
    d.AncillaryFile = base + ".anc";
    d.AcquisitionTime = time;
    const std::string path = dir + "/" + base + ".qim";
    return d.WriteToFile(path, true) ? path : std::string();
}

// NOAA 19 set up with its elements, a swathe of 55.37 degrees and six scans a second; its id.
int AddNoaa19(COstrelApp& app, const std::string& name, const std::string& line1, const std::string& line2)
{
    CSatelliteSettings noaa19;
    TOrbitRecord record;
    COrbitEngine::ParseTwoLineElements(name, line1, line2, &record);
    record.scanAngle = 55.37f;
    record.linesPerSecond = 6;
    record.dataFormat = 11; // a NOAA KLM HRPT pass
    EXPECT_TRUE(noaa19.SetElementsFromOrbitRecord(&record));
    noaa19.SetName("NOAA 19"); // after the elements, which bring their own name line
    noaa19.m_scanRate = 6;
    noaa19.m_swathe = 55.37;
    const int id = app.m_satellites->AllocateId();
    app.m_satellites->GetSatellites()[id] = noaa19;
    return id;
}

} // namespace

TEST_F(ImageViewAppTest, SwatheAngleOfAPassNotYetNavigatedNavigatesItWithTheAngle)
{
    std::string name, line1, line2;
    fixtures::MakeTwoLineElements(fixtures::Noaa19Elements(24101.41666667), &name, &line1, &line2);
    const int64_t epoch = MakeUTCTime(2024, 4, 10, 10, 0, 0).GetTime();
    const std::string path = WriteNoaa19PassImage(dir, "swathe", 1000, 800, epoch + 1200);
    ASSERT_FALSE(path.empty());
    ASSERT_TRUE(app->InitInstance({path}));
    CMainFrame* frame = app->GetMainFrame();
    auto* view = dynamic_cast<CImageView*>(frame->GetActiveView());
    ASSERT_NE(view, nullptr);
    CImageDoc* doc = view->GetDocument();
    bool enabled = false, checked = false;
    // Without the satellite's orbit nothing can take the angle.
    view->GetCommandState(viewcmd::SwatheAngle, &enabled, &checked);
    EXPECT_FALSE(enabled);

    const int satelliteId = AddNoaa19(*app, name, line1, line2);
    view->GetCommandState(viewcmd::SwatheAngle, &enabled, &checked);
    ASSERT_TRUE(enabled);
    std::string shown;
    bool ran = false;
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<CSwatheAngleSettingsDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(d, nullptr);
        ran = true;
        EXPECT_TRUE(d->IsApplicable());
        EXPECT_TRUE(d->IsNotYetNavigated());
        shown = d->Edit()->text().toStdString();
        d->Edit()->setText("62.5");
        d->OnOK();
    });
    frame->OnCommand(viewcmd::SwatheAngle);
    ASSERT_TRUE(ran);
    EXPECT_EQ(shown, "55.3700");
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
    ASSERT_NE(doc->Definition.Navigation, nullptr);
    ASSERT_EQ(doc->Definition.Navigation->GetType(), 7);
    EXPECT_FLOAT_EQ(static_cast<const CSGP4Navigation*>(doc->Definition.Navigation.get())->GetSwatheAngle(), 62.5f);
    EXPECT_TRUE(doc->IsModified());
    // Navigated, the image now takes a new angle the ordinary way.
    view->GetCommandState(viewcmd::SwatheAngle, &enabled, &checked);
    EXPECT_TRUE(enabled);
    app->m_satellites->GetSatellites().erase(satelliteId);
}

TEST_F(ImageViewAppTest, NavigateBuildsThePassNavigationOrSaysWhyItCannot)
{
    REQUIRE_PYTHON_MODULES("sgp4");
    std::string name, line1, line2;
    fixtures::MakeTwoLineElements(fixtures::Noaa19Elements(24101.41666667), &name, &line1, &line2);
    // 2024-04-10 10:00 UTC, the elements' epoch.
    const int64_t epoch = MakeUTCTime(2024, 4, 10, 10, 0, 0).GetTime();
    // Two passes, each 100 seconds before a crossing of the equator, the second half an
    // orbit after the first and so running the other way.
    struct Pass {
        std::string path;
        double crossing = 0, lat = 0, lon = 0;
        int north = 0;
    } passes[2];
    constexpr int kW = 1000, kH = 800;
    double after = double(epoch + 600);
    for (int n = 0; n < 2; ++n) {
        Pass& p = passes[n];
        std::string out;
        ASSERT_EQ(testutil::RunPython(kEquatorCrossingScript, {line1, line2, plat::Format("%.3f", after)}, &out), 0)
            << out;
        ASSERT_EQ(std::sscanf(out.c_str(), "%lf %d %lf %lf", &p.crossing, &p.north, &p.lat, &p.lon), 4) << out;
        after = p.crossing + 600;
        p.path = WriteNoaa19PassImage(dir, "pass" + std::to_string(n), kW, kH,
                                      static_cast<int64_t>(std::llround(p.crossing)) - 100);
        ASSERT_FALSE(p.path.empty());
    }
    ASSERT_NE(passes[0].north, passes[1].north);
    const std::string passPath = passes[0].path;

    ASSERT_TRUE(app->InitInstance({passPath}));
    CMainFrame* frame = app->GetMainFrame();
    auto* view = dynamic_cast<CImageView*>(frame->GetActiveView());
    ASSERT_NE(view, nullptr);
    CImageDoc* doc = view->GetDocument();
    ASSERT_EQ(doc->Definition.Navigation, nullptr);
    QAction* item = MenuItem(frame, viewcmd::Navigate);
    ASSERT_NE(item, nullptr);

    // The satellite is not set up here: the command is greyed and says so.
    frame->UpdateCommandStates();
    const std::string reason = "The image's satellite \"NOAA 19\" is not among the satellites set up here.";
    EXPECT_FALSE(item->isEnabled());
    EXPECT_EQ(item->toolTip().toStdString(), reason);
    item->showStatusText(frame);
    EXPECT_EQ(frame->statusBar()->currentMessage().toStdString(), reason);

    // Set up with its elements, the satellite lets the image be navigated.
    const int satelliteId = AddNoaa19(*app, name, line1, line2);
    frame->UpdateCommandStates();
    ASSERT_TRUE(item->isEnabled()) << item->statusTip().toStdString();
    EXPECT_NE(item->statusTip().toStdString(), reason);
    // Locked, the image is not navigated.
    app->m_lock.locked = true;
    frame->UpdateCommandStates();
    EXPECT_FALSE(item->isEnabled());
    app->m_lock.locked = false;
    frame->UpdateCommandStates();
    ASSERT_TRUE(item->isEnabled());
    frame->OnCommand(viewcmd::Navigate);
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
    ASSERT_NE(doc->Definition.Navigation, nullptr);
    EXPECT_TRUE(doc->Definition.Navigation->IsValid());
    EXPECT_TRUE(doc->HasNavigation);
    EXPECT_EQ(doc->Definition.OverlaysFile, "pass0.nmf");
    frame->UpdateCommandStates();
    EXPECT_FALSE(item->isEnabled());
    EXPECT_EQ(item->statusTip().toStdString(), "The image is navigated already.");

    // Six scans a second, two scans an image line: the crossing is 300 lines from the
    // pass's first scan, which a northbound image shows at its foot. The middle column
    // looks straight down.
    for (int n = 0; n < 2; ++n) {
        const Pass& p = passes[n];
        SCOPED_TRACE(p.north ? "northbound" : "southbound");
        if (n == 1) {
            plat::Document* opened = nullptr;
            bool newly = false;
            ASSERT_TRUE(app->OpenDocument(p.path, false, &newly, &opened));
            view = dynamic_cast<CImageView*>(frame->GetActiveView());
            ASSERT_NE(view, nullptr);
            ASSERT_EQ(view->GetDocument(), opened);
            frame->OnCommand(viewcmd::Navigate);
            ASSERT_NE(view->GetDocument()->Definition.Navigation, nullptr);
        }
        const int line = p.north ? (2 * kH - 1 - 600) / 2 : 300;
        double navLat = 0, navLon = 0;
        ASSERT_TRUE(view->PixelToLatLon(kW / 2, line, &navLat, &navLon));
        EXPECT_LT(GroundKm(navLat, navLon, p.lat, p.lon), 5.0)
            << navLat << ", " << navLon << " against " << p.lat << ", " << p.lon;
    }
    // The satellite was set up for this test only: it is not left for the next program.
    app->m_satellites->GetSatellites().erase(satelliteId);
}

TEST_F(ImageViewAppTest, CentringOnTheStationTellsWhyItCannot)
{
    ASSERT_TRUE(app->InitInstance({path}));
    auto* view = dynamic_cast<CImageView*>(app->GetMainFrame()->GetActiveView());
    ASSERT_NE(view, nullptr);
    view->GetDocument()->Definition.CentreOnStation = 1;
    app->m_stationInUse.latitude = 50;
    app->m_stationInUse.longitude = 5;
    boxes.boxes.clear();
    // Without navigation the image cannot hold the station; the hint asks nobody.
    view->GetDocument()->UpdateAllViews(nullptr, CImageView::hintStationMoved);
    EXPECT_TRUE(boxes.boxes.empty());
    EXPECT_FALSE(view->CentreOnStation(true));
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text, "This image does not contain the current station position.");
    // A box whose caller names no caption takes the program's title; named captions keep "Brellin Zelk 11".
    EXPECT_EQ(boxes.boxes[0].caption, "Brellin Zelk");
    app->m_stationInUse.latitude = 400;
    EXPECT_FALSE(view->CentreOnStation(true));
    EXPECT_EQ(boxes.boxes.back().text, "The current station position is unknown or not valid.");

    // Image > Centre on station is greyed, and its tip says why: no navigation, then no position.
    CMainFrame* frame = app->GetMainFrame();
    QAction* item = MenuItem(frame, viewcmd::CentreOnStation);
    ASSERT_NE(item, nullptr);
    frame->UpdateCommandStates();
    EXPECT_FALSE(item->isEnabled());
    EXPECT_EQ(item->toolTip().toStdString(),
              "This image is not navigated, so the station has no place in it.");
    auto map = std::make_unique<CCartographicNavigation>();
    map->m_projectionCode = 6;
    map->m_originLatitude = 90;
    map->m_width = 300;
    map->m_height = 200;
    view->GetDocument()->Definition.Navigation = std::move(map);
    frame->UpdateCommandStates();
    EXPECT_FALSE(item->isEnabled());
    const std::string reason = "No station position is known: enter one under Utilities > Configuration..., "
                               "Station, or let the receiver write its position file.";
    EXPECT_EQ(item->toolTip().toStdString(), reason);
    item->showStatusText(frame);
    EXPECT_EQ(frame->statusBar()->currentMessage().toStdString(), reason);
    app->m_stationInUse.latitude = 50;
    frame->UpdateCommandStates();
    EXPECT_TRUE(item->isEnabled());
    EXPECT_NE(item->toolTip().toStdString(), reason);
}

// A restart brings back the windows of saved documents and says which windows it could not:
// those of documents never saved, which have no file.
TEST_F(ImageViewAppTest, ARestartSaysWhichWindowsItCouldNotRestore)
{
    const std::string other = ivtest::WriteDocument(testutil::MakeTempDir("unsaved"), 120, 80, 5, 1.0f);
    ASSERT_TRUE(app->InitInstance({path}));
    plat::Document* created = app->GetDocManager().OpenDocumentFile(other);
    ASSERT_NE(created, nullptr);
    created->SetPathName(std::string(), false);
    created->SetTitle("NOAA 19 created");
    created->SetModifiedFlag(true);
    const auto restart = [&] {
        ASSERT_TRUE(app->SaveWindowLayout());
        app->GetDocManager().CloseAllDocuments(false);
        app->ExitInstance();
        NewApp();
        boxes.boxes.clear();
        ASSERT_TRUE(app->InitInstance({}));
    };
    restart();
    ASSERT_EQ(boxes.boxes.size(), 1u);
    EXPECT_EQ(boxes.boxes[0].text,
              "These document windows of the last session were not restored, because their "
              "documents had never been saved:\n\nNOAA 19 created");
    EXPECT_EQ(boxes.boxes[0].caption, "Brellin Zelk 11");
    std::vector<std::string> open;
    for (const auto& t : app->GetDocManager().GetTemplates())
        for (plat::Document* d : t->GetDocuments())
            open.push_back(d->GetPathName());
    EXPECT_EQ(open, std::vector<std::string>{path});
    // Said once: the next restart has nothing to report.
    restart();
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
}

// Without a station position file the station has no position, and Image > Centre on station
// is greyed; once the position is fixed, the configured one serves and the image centres on it.
TEST_F(ImageViewAppTest, CentreOnStationNeedsAFileOrAFixedPosition)
{
    ivtest::AddMapNavigation(path, 300, 200);
    const std::string latitude = "87.0000", longitude = "10.0000";
    const uint32_t yes = 1;
    ASSERT_EQ(WriteRegistryString(plat::HKEY_CURRENT_USER, kZelkGeneralKey, "Station latitude", &latitude), 0);
    ASSERT_EQ(WriteRegistryString(plat::HKEY_CURRENT_USER, kZelkGeneralKey, "Station longitude", &longitude), 0);
    ASSERT_EQ(WriteRegistryDword(plat::HKEY_CURRENT_USER, kZelkGeneralKey, "Station longitude East", &yes), 0);
    ASSERT_TRUE(app->InitInstance({path}));
    ASSERT_FALSE(std::filesystem::exists(app->m_gpsSourceFilePath)) << app->m_gpsSourceFilePath;
    ASSERT_EQ(app->m_fixedStationPosition, 0);
    CMainFrame* frame = app->GetMainFrame();
    auto* view = dynamic_cast<CImageView*>(frame->GetActiveView());
    ASSERT_NE(view, nullptr);
    EXPECT_FALSE(app->m_stationInUse.enabled);
    bool enabled = true, checked = false;
    frame->UpdateCommandStates();
    frame->GetCommandState(viewcmd::CentreOnStation, &enabled, &checked);
    EXPECT_FALSE(enabled);

    app->m_fixedStationPosition = 1;
    ASSERT_TRUE(frame->ObtainStationPosition(true, nullptr));
    EXPECT_DOUBLE_EQ(app->m_stationInUse.latitude, 87.0);
    EXPECT_DOUBLE_EQ(app->m_stationInUse.longitude, 10.0);
    frame->UpdateCommandStates();
    frame->GetCommandState(viewcmd::CentreOnStation, &enabled, &checked);
    EXPECT_TRUE(enabled);
    boxes.boxes.clear();
    frame->OnCommand(viewcmd::CentreOnStation);
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
    EXPECT_TRUE(view->CentreOnStation(true));
}

// Image > Reproject... holds the automatic update while its dialog is open, as the image's
// other dialogs do, so the image is not reloaded under the reprojection being set up.
TEST_F(ImageViewAppTest, ReprojectHoldsTheAutomaticUpdateWhileItsDialogIsOpen)
{
    ivtest::AddMapNavigation(path, 300, 200);
    ASSERT_TRUE(app->InitInstance({path}));
    CMainFrame* frame = app->GetMainFrame();
    ASSERT_NE(dynamic_cast<CImageView*>(frame->GetActiveView()), nullptr);
    bool enabled = false, checked = false;
    frame->GetCommandState(viewcmd::Reproject, &enabled, &checked);
    ASSERT_TRUE(enabled);
    bool sawDialog = false, suspended = false;
    QTimer::singleShot(0, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        if (!dialog)
            return;
        sawDialog = true;
        suspended = app->IsAutoUpdateSuspended();
        QMetaObject::invokeMethod(dialog, "reject");
    });
    frame->OnCommand(viewcmd::Reproject);
    EXPECT_TRUE(sawDialog);
    EXPECT_TRUE(suspended);
    EXPECT_FALSE(app->IsAutoUpdateSuspended());
}

// A user opens "Enhance...", changes the contrast and undoes it; the window
// follows the active view. The view image must be what the engine makes
// from the view's source with the dialog's record.
bool ShowsEngineOutput(CImageView* view, const TImageEnhancement& record)
{
    CTiledImage expected(testutil::MakeTempDir("exp"));
    CTiledImage* source = view->GetControl()->GetSourceImage();
    EXPECT_TRUE(expected.Create(source->GetWidth(), source->GetHeight(), 32));
    EXPECT_TRUE(CEnhancementEngine::ApplyToTiledImage(record, source, &expected,
                                                     view->GetDocument()->Definition.PlaneView));
    return tiledtest::SameImage(expected, *view->GetControl()->GetTiledImage());
}

// Image > Enhance is enabled only where the enhancement window would open:
// not for an image whose pixels are colour-table indexes.
TEST_F(ImageViewAppTest, EnhanceIsEnabledOnlyForImagesItCanEnhance)
{
    ASSERT_TRUE(app->InitInstance({path}));
    CMainFrame* frame = app->GetMainFrame();
    auto* view = dynamic_cast<CImageView*>(frame->GetActiveView());
    ASSERT_NE(view, nullptr);
    bool enabled = false;
    frame->GetCommandState(cmd::Enhance, &enabled, nullptr);
    EXPECT_TRUE(enabled);
    view->GetDocument()->HasColourTable = 1;
    frame->GetCommandState(cmd::Enhance, &enabled, nullptr);
    EXPECT_FALSE(enabled);
    frame->OnCommand(cmd::Enhance);
    EXPECT_FALSE(frame->GetImageTools()->GetEnhanceDlg()->HasWindow());
    view->GetDocument()->HasColourTable = 0;
}

TEST_F(ImageViewAppTest, EnhanceContrastAppliedAndUndone)
{
    ASSERT_TRUE(app->InitInstance({path}));
    CMainFrame* frame = app->GetMainFrame();
    auto* view = dynamic_cast<CImageView*>(frame->GetActiveView());
    ASSERT_NE(view, nullptr);
    frame->OnCommand(cmd::Enhance);
    CEnhanceDlg* dlg = frame->GetImageTools()->GetEnhanceDlg();
    ASSERT_TRUE(dlg->HasWindow());
    EXPECT_TRUE(dlg->isVisible());
    ASSERT_FALSE(dlg->m_auto->isChecked()); // a multi-plane image waits for Apply

    CTiledImage before(testutil::MakeTempDir("before"));
    ASSERT_TRUE(before.CopyFrom(*view->GetControl()->GetTiledImage()));
    dlg->m_contrast->setValue(150);
    EXPECT_EQ(view->GetDocument()->Enhancement.Planes[0].Contrast, 0);
    dlg->m_apply->click();
    EXPECT_EQ(view->GetDocument()->Enhancement.Planes[0].Contrast, 150);
    EXPECT_TRUE(view->GetDocument()->IsModified());
    EXPECT_TRUE(ShowsEngineOutput(view, dlg->GetWorkingRecord()));
    EXPECT_TRUE(view->HasStoredView());
    ASSERT_TRUE(dlg->m_undo->isEnabled());

    dlg->m_undo->click(); // the recorder answers Yes
    EXPECT_EQ(view->GetDocument()->Enhancement.Planes[0].Contrast, 0);
    EXPECT_TRUE(tiledtest::SameImage(before, *view->GetControl()->GetTiledImage()));

    // The last document closing closes the window.
    app->GetDocManager().CloseAllDocuments(false);
    EXPECT_FALSE(dlg->HasWindow());
}

// The palette-key switch shows the key of the active image's palette; the
// key's own close turns the switch off.
TEST_F(ImageViewAppTest, PaletteKeyFollowsTheSwitch)
{
    ASSERT_TRUE(app->InitInstance({path}));
    CMainFrame* frame = app->GetMainFrame();
    auto* view = dynamic_cast<CImageView*>(frame->GetActiveView());
    ASSERT_NE(view, nullptr);
    CFormulaPalette palette;
    palette.SetDefault();
    palette.Name = "Cloud top temperature";
    plat::MemoryStream stream;
    {
        plat::Archive ar(stream, plat::Archive::store);
        palette.Serialize(ar);
        ar.Close();
    }
    view->GetDocument()->FormulaPaletteBytes = stream.data();
    view->GetDocument()->HasFormulaPalette = 1;
    EXPECT_FALSE(CImageToolWindows::CanEnhance(view)); // a palette image is not enhanced

    app->m_paletteKeyVisible = 0;
    frame->OnCommand(cmd::PaletteKey);
    EXPECT_EQ(app->m_paletteKeyVisible, 1);
    CKeyDlg* key = frame->GetImageTools()->GetKeyDlg();
    ASSERT_TRUE(key->HasWindow());
    EXPECT_TRUE(key->isVisible());
    EXPECT_EQ(key->GetNameText()->text().toStdString(), "Cloud top temperature");
    key->OnCancel();
    EXPECT_EQ(app->m_paletteKeyVisible, 0);
    EXPECT_FALSE(key->HasWindow());
    frame->OnCommand(cmd::PaletteKey);
    ASSERT_TRUE(key->HasWindow());
    frame->OnCommand(cmd::PaletteKey);
    EXPECT_FALSE(key->HasWindow());

    // The command closes the enhance window whichever way it turns the switch.
    view->GetDocument()->HasFormulaPalette = 0;
    view->GetDocument()->FormulaPaletteBytes.clear();
    for (int on : {0, 1}) {
        app->m_paletteKeyVisible = on;
        frame->OnCommand(cmd::Enhance);
        CEnhanceDlg* enhance = frame->GetImageTools()->GetEnhanceDlg();
        ASSERT_TRUE(enhance->HasWindow()) << on;
        frame->OnCommand(cmd::PaletteKey);
        EXPECT_FALSE(enhance->HasWindow()) << on;
    }
}

// The enhance window and the palette key never show together: switching the key either way
// closes the enhance window, opening the enhance window closes the key, and a close of the
// program closes the key even when a document's save question then cancels it.
TEST_F(ImageViewAppTest, EnhanceWindowAndPaletteKeyShutEachOther)
{
    ASSERT_TRUE(app->InitInstance({path}));
    CMainFrame* frame = app->GetMainFrame();
    auto* view = dynamic_cast<CImageView*>(frame->GetActiveView());
    ASSERT_NE(view, nullptr);
    ASSERT_TRUE(CImageToolWindows::CanEnhance(view));
    CEnhanceDlg* enhance = frame->GetImageTools()->GetEnhanceDlg();
    CKeyDlg* key = frame->GetImageTools()->GetKeyDlg();
    for (int keyWasOn : {1, 0}) {
        app->m_paletteKeyVisible = keyWasOn;
        frame->OnCommand(cmd::Enhance);
        ASSERT_TRUE(enhance->HasWindow());
        frame->OnCommand(cmd::PaletteKey);
        EXPECT_FALSE(enhance->HasWindow()) << "key switched from " << keyWasOn;
        frame->GetImageTools()->CloseKey();
    }

    CFormulaPalette palette;
    palette.SetDefault();
    view->GetDocument()->FormulaPaletteBytes = PaletteBytes(palette);
    view->GetDocument()->HasFormulaPalette = 1;
    frame->ShowKeyWindow();
    ASSERT_TRUE(key->HasWindow());
    frame->GetImageTools()->OnEnhance(view);
    EXPECT_FALSE(key->HasWindow());

    frame->ShowKeyWindow();
    ASSERT_TRUE(key->HasWindow());
    view->GetDocument()->SetModifiedFlag(true);
    boxes.boxes.clear();
    boxes.replies = {plat::IDYES, plat::IDCANCEL};
    EXPECT_FALSE(frame->OnClose());
    EXPECT_FALSE(key->HasWindow());
    view->GetDocument()->SetModifiedFlag(false);
}


// The enhance window and the palette key follow the window brought forward: the key opens
// for a palette image while the switch is on and goes for an image without one; the enhance
// window goes for an image it cannot enhance.
TEST_F(ImageViewAppTest, ToolWindowsFollowTheActiveImage)
{
    const std::string second = ivtest::WriteDocument(testutil::MakeTempDir("second"), 120, 90, 5, 1.0f);
    ASSERT_TRUE(app->InitInstance({path}));
    CMainFrame* main = app->GetMainFrame();
    auto* paletteFrame = dynamic_cast<CChildFrame*>(main->MDIGetActive());
    ASSERT_NE(paletteFrame, nullptr);
    CImageDoc* paletteDoc = paletteFrame->GetImageView()->GetDocument();
    CFormulaPalette palette;
    palette.SetDefault();
    paletteDoc->FormulaPaletteBytes = PaletteBytes(palette);
    paletteDoc->HasFormulaPalette = 1;
    ASSERT_TRUE(app->OpenDocument(second, false, nullptr, nullptr));
    QMdiSubWindow* plainFrame = main->MDIGetActive();
    ASSERT_NE(plainFrame, paletteFrame);

    CKeyDlg* key = main->GetImageTools()->GetKeyDlg();
    CEnhanceDlg* enhance = main->GetImageTools()->GetEnhanceDlg();
    app->m_paletteKeyVisible = 1;
    main->OnCommand(cmd::Enhance);
    ASSERT_TRUE(enhance->HasWindow());
    EXPECT_FALSE(key->HasWindow());

    main->MdiArea()->setActiveSubWindow(paletteFrame);
    EXPECT_FALSE(enhance->HasWindow());
    ASSERT_TRUE(key->HasWindow());
    EXPECT_EQ(key->GetAttachedView(), paletteFrame->GetImageView());

    // An open key goes for an image without a palette, even with the switch off, and then
    // stays closed while the switch is off.
    app->m_paletteKeyVisible = 0;
    main->MdiArea()->setActiveSubWindow(plainFrame);
    EXPECT_FALSE(key->HasWindow());
    main->MdiArea()->setActiveSubWindow(paletteFrame);
    EXPECT_FALSE(key->HasWindow());
}

// A document window brought forward gives its keys to the image, even when its information
// strip had them before: copy then copies the image.
TEST_F(ImageViewAppTest, ActivationGivesTheKeysToTheImage)
{
    const std::string second = ivtest::WriteDocument(testutil::MakeTempDir("second"), 120, 90, 5, 1.0f);
    ASSERT_TRUE(app->InitInstance({path}));
    CMainFrame* main = app->GetMainFrame();
    auto* first = dynamic_cast<CChildFrame*>(main->MDIGetActive());
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(app->OpenDocument(second, false, nullptr, nullptr));
    QMdiSubWindow* other = main->MDIGetActive();
    ASSERT_NE(other, first);
    first->GetInfoWindow()->GetEdit()->setFocus();
    ASSERT_EQ(first->focusWidget(), first->GetInfoWindow()->GetEdit());
    main->MdiArea()->setActiveSubWindow(other);
    main->MdiArea()->setActiveSubWindow(first);
    QCoreApplication::processEvents();
    QWidget* focus = first->focusWidget();
    ASSERT_NE(focus, nullptr);
    EXPECT_TRUE(focus == first->GetImageView() || first->GetImageView()->isAncestorOf(focus));

    // A click into the strip of a window behind brings it forward with the keys in the strip.
    main->activateWindow();
    main->MdiArea()->setActiveSubWindow(other);
    QCoreApplication::processEvents();
    ASSERT_EQ(main->MdiArea()->activeSubWindow(), other);
    first->GetInfoWindow()->GetEdit()->setFocus(Qt::MouseFocusReason);
    QCoreApplication::processEvents();
    EXPECT_EQ(main->MdiArea()->activeSubWindow(), first);
    EXPECT_EQ(QApplication::focusWidget(), first->GetInfoWindow()->GetEdit());
}

// Two clicks in profile mode draw a line; leaving the mode or bringing the window forward again drops it.
TEST_F(ImageViewAppTest, ProfileLineIsDrawnByTwoClicksAndDroppedOnActivation)
{
    const std::string second = ivtest::WriteDocument(testutil::MakeTempDir("second"), 120, 90, 4, 1.0f);
    ivtest::AddMapNavigation(path, 300, 200); // profiles need a navigated image
    ASSERT_TRUE(app->InitInstance({path}));
    CMainFrame* main = app->GetMainFrame();
    auto* firstFrame = dynamic_cast<CChildFrame*>(main->MDIGetActive());
    ASSERT_NE(firstFrame, nullptr);
    ASSERT_TRUE(app->OpenDocument(second, false, nullptr, nullptr));
    QMdiSubWindow* secondFrame = main->MDIGetActive();
    ASSERT_NE(firstFrame, secondFrame);
    main->MdiArea()->setActiveSubWindow(firstFrame);
    CImageView* view = firstFrame->GetImageView();
    ASSERT_NE(view, nullptr);
    COSTRELImageControl* c = view->GetControl();
    main->SetMouseMode(COSTRELImageControl::modeProfile, false);
    ASSERT_EQ(c->GetMode(), COSTRELImageControl::modeProfile);

    const TImagePoint a = c->ImageToClient(10, 20, false, false), b = c->ImageToClient(40, 35, false, false);
    c->OnLButtonDown(MK_LBUTTON, a.x, a.y);
    c->OnLButtonUp(0, a.x, a.y);
    ASSERT_NE(c->GetProfile(), nullptr);
    EXPECT_TRUE(c->GetProfile()->IsDrawing());
    c->OnMouseMove(0, b.x, b.y); // the end follows the mouse
    EXPECT_EQ(c->GetProfile()->GetEnd().x, 40);
    EXPECT_EQ(c->GetProfile()->GetEnd().y, 35);
    c->OnLButtonDown(MK_LBUTTON, b.x, b.y);
    c->OnLButtonUp(0, b.x, b.y);
    CProfile* line = c->GetProfile();
    ASSERT_NE(line, nullptr);
    EXPECT_FALSE(line->IsDrawing());
    ASSERT_EQ(line->GetPoints().size(), 31u);
    EXPECT_EQ(line->GetPoints().front().x, 10);
    EXPECT_EQ(line->GetPoints().back().y, 35);
    c->grab(); // painting with a line on the image

    // A click on a finished line starts a new one there.
    c->OnLButtonDown(MK_LBUTTON, b.x, b.y);
    ASSERT_NE(c->GetProfile(), nullptr);
    EXPECT_TRUE(c->GetProfile()->IsDrawing());
    EXPECT_EQ(c->GetProfile()->GetStart().x, 40);

    // Another mouse mode drops a line the control owns, but not one it only shows.
    main->SetMouseMode(COSTRELImageControl::modeCursor, false);
    EXPECT_EQ(c->GetProfile(), nullptr);
    main->SetMouseMode(COSTRELImageControl::modeProfile, false);
    CProfile borrowed(1, 1, 5, 5);
    c->SetProfile(&borrowed, true);
    main->SetMouseMode(COSTRELImageControl::modeCursor, false);
    EXPECT_EQ(c->GetProfile(), &borrowed);

    // The window coming forward again drops its line.
    main->MdiArea()->setActiveSubWindow(secondFrame);
    EXPECT_EQ(c->GetProfile(), &borrowed);
    main->MdiArea()->setActiveSubWindow(firstFrame);
    EXPECT_EQ(c->GetProfile(), nullptr);
}

// What a new user does: File > Open, then the wheel and the mouse as Qt delivers them.
TEST_F(ImageViewAppTest, NewUserOpensAnImageZoomsWithTheWheelAndTheReadoutsFollowTheCursor)
{
    ivtest::AddMapNavigation(path, 300, 200); // the read-outs then carry positions
    ASSERT_TRUE(app->InitInstance({}));
    CMainFrame* frame = app->GetMainFrame();
    QTimer::singleShot(0, [&] {
        if (auto* dlg = qobject_cast<CBrellinFileDialog*>(QApplication::activeModalWidget())) {
            testutil::ChooseInFileDialog(dlg, path);
        }
    });
    frame->OnCommand(57601);
    auto* view = dynamic_cast<CImageView*>(frame->GetActiveView());
    ASSERT_NE(view, nullptr);
    COSTRELImageControl* c = view->GetControl();
    ASSERT_TRUE(c->HasImage());
    CNavigation* nav = view->GetDocument()->Definition.Navigation.get();
    ASSERT_NE(nav, nullptr);
    auto pump = [] {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
            plat::PumpWindowMessages(0);
        }
    };
    auto move = [&](int x, int y) {
        const QPointF local(x, y);
        QMouseEvent e(QEvent::MouseMove, local, c->mapToGlobal(local), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QCoreApplication::sendEvent(c, &e);
        pump();
    };
    // Each read-out shows what the image holds under the cursor.
    auto expectReadoutsAt = [&](int clientX, int clientY) {
        const TImagePoint p = c->ClientToImage(clientX, clientY, false);
        SCOPED_TRACE(testing::Message() << "image point " << p.x << "," << p.y);
        EXPECT_EQ(Text(CReadoutsDialogBar::kPixelX), std::to_string(p.x));
        EXPECT_EQ(Text(CReadoutsDialogBar::kPixelY), std::to_string(p.y));
        double lat = 0, lon = 0;
        ASSERT_TRUE(nav->ImageToLatLon(p.x, p.y, &lat, &lon));
        const int style = app->m_positionFormat;
        EXPECT_EQ(Text(CReadoutsDialogBar::kCursor), FormatLatitude(lat, style) + "\n" + FormatLongitude(lon, style));
        EXPECT_NE(Text(CReadoutsDialogBar::kSunZenith), "-");
    };

    move(40, 30);
    expectReadoutsAt(40, 30);
    const std::string firstCursor = Text(CReadoutsDialogBar::kCursor);
    move(200, 150);
    expectReadoutsAt(200, 150);
    EXPECT_NE(Text(CReadoutsDialogBar::kCursor), firstCursor);

    // Control and the wheel zoom in about the cursor; the read-outs follow the new scale.
    const QPointF at(150, 100);
    QWheelEvent wheel(at, c->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::ControlModifier,
                      Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(c, &wheel);
    pump();
    EXPECT_GT(c->GetMagnification(), 1.0);
    EXPECT_EQ(Text(CReadoutsDialogBar::kMagnification), view->GetMagnificationText());
    EXPECT_NE(Text(CReadoutsDialogBar::kMagnification), "1:1");
    move(60, 50);
    expectReadoutsAt(60, 50);
    move(61, 50); // a scaled-up pixel later: the same image pixel or the next one
    EXPECT_LE(std::stoi(Text(CReadoutsDialogBar::kPixelX)) - c->ClientToImage(60, 50, false).x, 1);
}

// The main window with one open image, against a stored picture.
TEST_F(ImageViewAppTest, MainWindowWithOneOpenImageLooksAsBefore)
{
    ASSERT_TRUE(app->InitInstance({}));
    SettleEvents();
    ASSERT_TRUE(app->OpenDocument(path, false, nullptr, nullptr));
    CMainFrame* frame = app->GetMainFrame();
    ASSERT_NE(dynamic_cast<CImageView*>(frame->GetActiveView()), nullptr);
    SettleEvents();
    shelltest::ExpectLooksLikeReference(frame->grab().toImage(), "mainframe-one-image.png");
}

// Navigation > Map options...: the manager opens on the last used map option
// with automatic update held, and whatever the user last picked there is
// remembered when it is closed.
TEST_F(ImageViewAppTest, MapOptionsCommandOpensTheManagerAndRemembersTheChoice)
{
    ASSERT_TRUE(app->InitInstance({}));
    RegisterMapOptionsCommand(*app);
    const std::string folder = CMapOptionStore::GetFolder(std::string(), true);
    std::filesystem::remove_all(folder);
    CReprojectionDefinition definition;
    definition.Reset();
    for (const char* name : {"Alpha", "Bravo"})
        ASSERT_TRUE(CMapOptionStore::Save(definition, name, std::string())) << name;
    app->m_lastMapOptionName = "Bravo";
    // The manager starts from the position obtained last, with its valid flag.
    app->m_stationInUse = {true, 50.0, 5.0, "In use"};
    app->m_stationObtained = {true, 10.0, 20.0, "Obtained"};

    CMainFrame* main = app->GetMainFrame();
    bool enabled = false, checked = false;
    app->m_lock.locked = true;
    main->GetCommandState(cmd::MapOptions, &enabled, &checked);
    EXPECT_FALSE(enabled);
    app->m_lock.locked = false;
    main->GetCommandState(cmd::MapOptions, &enabled, &checked);
    ASSERT_TRUE(enabled);

    std::string shown;
    bool suspended = false, parentIsFrame = false, hasPosition = false;
    double latitude = 0, longitude = 0;
    QTimer::singleShot(0, [&] {
        auto* manager = qobject_cast<CMapOptionsManagerDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(manager, nullptr);
        hasPosition = manager->GetInitialPosition(&latitude, &longitude);
        suspended = app->IsAutoUpdateSuspended();
        parentIsFrame = manager->parentWidget() == main;
        shown = manager->NameBox()->currentText().toStdString();
        manager->OnMapOptionSelected(manager->NameBox()->findText("Alpha"));
        for (QPushButton* button : manager->findChildren<QPushButton*>())
            if (button->text() == "Close")
                button->click();
    });
    main->OnCommand(cmd::MapOptions);

    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(shown, "Bravo");
    EXPECT_TRUE(hasPosition);
    EXPECT_EQ(latitude, 10.0);
    EXPECT_EQ(longitude, 20.0);
    EXPECT_TRUE(suspended);
    EXPECT_TRUE(parentIsFrame);
    EXPECT_FALSE(app->IsAutoUpdateSuspended());
    EXPECT_EQ(app->m_lastMapOptionName, "Alpha");
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;

    // An obtained position that is not valid offers none, whatever is in use.
    app->m_stationObtained.enabled = false;
    QTimer::singleShot(0, [&] {
        auto* manager = qobject_cast<CMapOptionsManagerDlg*>(QApplication::activeModalWidget());
        ASSERT_NE(manager, nullptr);
        hasPosition = manager->GetInitialPosition(&latitude, &longitude);
        manager->reject();
    });
    main->OnCommand(cmd::MapOptions);
    EXPECT_FALSE(hasPosition);
    std::filesystem::remove_all(folder);
}

} // namespace
