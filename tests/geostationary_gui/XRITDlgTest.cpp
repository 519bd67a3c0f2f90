// The xRIT browse dialog in the running program: a folder of real segments
// with previews beside them, the tree the scan fills while "Stop" is offered,
// the preview with its overlay and the position under the mouse, and the
// selection that comes back when the dialog opens again.
#include "geostationary/gui/XRITDlg.h"

#include "../geostationary/XritTestData.h"
#include "common/MainLoop.h"
#include "common/TestUtil.h"
#include "common/WhenModal.h"
#include "core/gui/PathDlg.h"
#include "geostationary/MSGXRITFile.h"
#include "geostationary/XRITAvailableData.h"
#include "navigation/Navigation.h"
#include "overlays/OverlayFile.h"
#include "overlays/Overlays.h"
#include "platform/base/File.h"
#include "platform/gui/Message.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/ShellTestApp.h"
#include "views/OstrelImageControl.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <thread>

namespace fs = std::filesystem;

namespace {

const char* const kIR108 = "H-000-MSG2__-MSG2________-IR_108___-000004___-201010111400-__";
const char* const kStickyKey = "Software\\Brellin\\Zelk\\Sticky things\\MSG xRIT test";

// The MSG catalogue, slowed down per file when asked; or held at a file until the test lets it go,
// so that a scan is still running when it is stopped.
class CSlowMSGCatalogue : public CMSGXRITAvailableData {
public:
    explicit CSlowMSGCatalogue(int delayMs) : m_delayMs(delayMs) {}
    std::unique_ptr<CAcquiredFile> CreateFileObject() override
    {
        if (++m_made == m_holdAt)
            m_held = true;
        m_waiting = m_held.load();
        while (m_held)
            std::this_thread::yield();
        m_waiting = false;
        if (m_delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_delayMs));
        return CMSGXRITAvailableData::CreateFileObject();
    }
    void Hold(bool held) { m_held = held; }
    // Holds the scan as it comes to its file number n (from 1).
    void HoldAt(int n) { m_holdAt = n; }
    // The scan waits at its hold.
    bool IsWaiting() const { return m_waiting; }

private:
    int m_delayMs;
    std::atomic<bool> m_held{false}, m_waiting{false};
    std::atomic<int> m_made{0}, m_holdAt{0};
};

// A browse dialog as the exporters make theirs: the controls, their roles and
// the notifications the base wants.
class CTestXRITDlg : public CXRITDlg {
public:
    CTestXRITDlg(const std::string& folder, int delayMs, QWidget* parent)
        : CXRITDlg(new CSlowMSGCatalogue(delayMs), 0, parent), m_folder(folder)
    {
        SetStickyKey(plat::HKEY_CURRENT_USER, kStickyKey);
        auto* layout = new QVBoxLayout(this);
        m_folderEdit = new QLineEdit(this);
        m_chooseButton = new QPushButton("Choose...", this);
        m_refreshButton = new QPushButton("Refresh", this);
        m_closeButton = new QPushButton("Close", this);
        m_tree = new QTreeWidget(this);
        m_tree->setHeaderHidden(true);
        m_statusText = new QLabel(this);
        m_firstPlaceholder = new QLabel("(no preview available)", this);
        m_secondPlaceholder = new QWidget(this);
        m_columnEdit = new QLineEdit(this);
        m_lineEdit = new QLineEdit(this);
        m_columnEdit->hide();
        m_lineEdit->hide();
        m_positionText = new QLabel(this);
        m_preview = new COSTRELImageControl(this);
        m_preview->setMinimumSize(400, 400);
        for (QWidget* w : std::initializer_list<QWidget*>{m_folderEdit, m_chooseButton, m_refreshButton,
                                                          m_closeButton, m_tree, m_statusText,
                                                          m_firstPlaceholder, m_preview, m_positionText})
            layout->addWidget(w);
        m_dataFolder = &m_folder;
        m_overlayFlag = &m_overlays;
        connect(m_tree, &QTreeWidget::currentItemChanged, this, [this] { OnTreeSelChanged(); });
        connect(m_columnEdit, &QLineEdit::textChanged, this, [this] { UpdatePosition(); });
        connect(m_lineEdit, &QLineEdit::textChanged, this, [this] { UpdatePosition(); });
        connect(m_refreshButton, &QPushButton::clicked, this, [this] { RequestRefresh(); });
        connect(m_chooseButton, &QPushButton::clicked, this, [this] {
            BrowseDataFolder("MSG XRIT data path", "Choose a folder which contains decompressed MSG XRIT data.");
        });
        connect(m_closeButton, &QPushButton::clicked, this, [this] { OnCancel(); });
        resize(600, 900);
    }

    void InitControls() override
    {
        setWindowTitle("MSG xRIT test");
        CXRITDlg::InitControls();
        RequestRefresh();
    }
    void OnCancel() override
    {
        OnDestroy();
        CXRITDlg::OnCancel();
    }

    QPushButton* ChooseButton() const { return m_chooseButton; }

    std::string m_folder;
    int m_overlays = 1;
};

// Runs body on the test's browse dialog once it is up (the test class adds no meta-object of its
// own, so the window is looked for as the dialog it derives from).
void WhenTestDialog(std::function<void(CTestXRITDlg*)> body)
{
    testutil::WhenModal<CXRITDlg>([body = std::move(body)](CXRITDlg* w) {
        auto* d = dynamic_cast<CTestXRITDlg*>(w);
        ASSERT_NE(d, nullptr);
        body(d);
    });
}

QTreeWidgetItem* Child(QTreeWidgetItem* parent, const std::string& text)
{
    for (int i = 0; parent && i < parent->childCount(); ++i)
        if (parent->child(i)->text(0).toStdString() == text)
            return parent->child(i);
    return nullptr;
}

class XRITDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        REQUIRE_REAL_SEGMENTS(kIR108);
        real = xrittest::RealSegmentFolder();
        shelltest::App();
        setenv("HOME", (testutil::ScratchDir() + "/home").c_str(), 1);
        shelltest::ClearRegistry();
        data = testutil::MakeTempDir("received");
        for (const auto& entry : fs::directory_iterator(real))
            fs::create_symlink(entry.path(), data + "/" + entry.path().filename().string());
        // A receiving station leaves the previews beside the data, with a
        // coast drawn into their overlay.
        const std::string overlayFolder = testutil::MakeTempDir("coast");
        {
            plat::File coast;
            ASSERT_TRUE(
                coast.Open(overlayFolder + "/coast.qlo", plat::File::modeCreate | plat::File::modeWrite));
            std::vector<float> lats{-10.0f, -10.0f}, lons{0.0f, 20.0f};
            TOverlayRecordHeader header;
            WriteOverlayRecords(&coast, &lats, &lons, &header);
        }
        COverlays overlays;
        overlays.m_overlayFolder = overlayFolder;
        overlays.m_majorGrid = overlays.m_minorGrid = false;
        overlays.AddOverlay(true, "coast", plat::RGB(0, 255, 0), kLineSolid, kLineThin);
        CMSGXRITAvailableData maker(data);
        maker.SetBuildPreviews(true);
        maker.SetOverlays(&overlays);
        auto file = std::make_shared<CMSGXRITFile>();
        ASSERT_TRUE(file->Open(data + "/" + kIR108, false));
        ASSERT_TRUE(maker.AddFile(file, nullptr));
        CAvailableDataProduct* product = nullptr;
        ASSERT_TRUE(maker.FindProduct("MSG2", 0, "MSG2", 1286805600, "IR_108", &product));
        ASSERT_TRUE(fs::exists(product->m_previewPath));
        ASSERT_TRUE(fs::exists(product->m_overlayMetafilePath));
        product->SetOwnsPreviewFiles(false);
    }

    std::string real, data;
};

} // namespace

TEST_F(XRITDlgTest, BrowsesTheReceivedSegmentsInTheRunningProgram)
{
    auto app = std::make_unique<COstrelApp>();
    app->m_splashDelayMs = 0;
    app->m_updateMimeDatabase = false;
    ASSERT_TRUE(app->InitInstance({}));
    QWidget* frame = app->GetMainFrame();

    // A first dialog on an empty folder, then the data folder chosen and scanned;
    // the folder chooser keeps its place under the dialog's key only while
    // "Floating windows" is on.
    bool sawStop = false, sawEmpty = false;
    std::vector<std::string> chooserKeys;
    std::string status, position, expectedPosition;
    bool previewShown = false, overlayShown = false, placeholderHidden = false;
    WhenTestDialog([&](CTestXRITDlg* d) {
        ASSERT_TRUE(testutil::ServeEventsUntil([&] { return !d->IsRefreshing(); }));
        sawEmpty = d->GetStatusText()->text() == "No images found" && !d->GetTree()->isEnabled();
        for (const bool floating : {false, true}) {
            app->m_floatingWindows = floating ? 1 : 0;
            testutil::WhenModal<CPathDlg>([&, floating](CPathDlg* folders) {
                chooserKeys.push_back(folders->GetStickyKey());
                if (!floating) {
                    folders->OnCancel();
                    return;
                }
                plat::PumpWindowMessages(0);
                folders->SelectPath(data);
                folders->OnOK();
            });
            QTest::mouseClick(d->ChooseButton(), Qt::LeftButton);
        }
        EXPECT_EQ(d->GetDataFolder(), data);
        sawStop = d->GetRefreshButton()->text() == "Stop" && !d->GetTree()->isEnabled();
        ASSERT_TRUE(testutil::ServeEventsUntil([&] { return !d->IsRefreshing(); }));
        EXPECT_EQ(d->GetRefreshButton()->text().toStdString(), "Refresh");
        QTreeWidget* tree = d->GetTree();
        ASSERT_EQ(tree->topLevelItemCount(), 2);
        EXPECT_EQ(tree->topLevelItem(0)->text(0).toStdString(), "MSG2");
        EXPECT_EQ(tree->topLevelItem(1)->text(0).toStdString(), "MSG3");
        QTreeWidgetItem* time =
            Child(Child(Child(Child(Child(tree->topLevelItem(0), "MSG2"), "2010"), "10 (October)"), "11"),
                  "14:00:00 (UTC)");
        ASSERT_NE(time, nullptr);
        EXPECT_EQ(d->GetStatusText()->text().toStdString(), "No time selected");
        tree->setCurrentItem(time);
        status = d->GetStatusText()->text().toStdString();
        ASSERT_NE(d->GetSelectedProduct(), nullptr);
        EXPECT_EQ(d->GetSelectedProduct()->m_name, "IR_108");
        previewShown = d->GetPreview()->isVisible() && d->GetPreview()->GetImageWidth() == 800;
        overlayShown = d->GetPreview()->GetMetafileOverlay() != nullptr;
        for (QLabel* label : d->findChildren<QLabel*>())
            if (label->text() == "(no preview available)")
                placeholderHidden = !label->isVisible();
        ASSERT_NE(d->GetPreviewNavigation(), nullptr)
            << d->GetSelectedProduct()->m_previewPath << " | " << d->GetSelectedProduct()->m_navigationPath;

        // The mouse over the preview: the control reports the image pixel, the
        // dialog the position there.
        COSTRELImageControl* preview = d->GetPreview();
        const auto at = preview->ImageToClient(400, 450, true, true);
        QMouseEvent move(QEvent::MouseMove, QPointF(at.x, at.y), preview->mapToGlobal(QPointF(at.x, at.y)),
                         Qt::NoButton, Qt::NoButton, Qt::NoModifier);
        QApplication::sendEvent(preview, &move);
        position = d->GetPositionText()->text().toStdString();
        const int column = d->GetColumnEdit()->text().toInt(), line = d->GetLineEdit()->text().toInt();
        double lat = 0, lon = 0;
        if (d->GetPreviewNavigation()->ImageToLatLon(column, line, &lat, &lon))
            expectedPosition = "Lat: " + FormatLatitude(lat, app->m_positionFormat) +
                               ", Lon: " + FormatLongitude(lon, app->m_positionFormat);
        for (QPushButton* b : d->findChildren<QPushButton*>())
            if (b->text() == "Close")
                b->click();
    });
    {
        CTestXRITDlg dialog(testutil::MakeTempDir("nothing"), 0, frame);
        dialog.DoModal();
    }
    EXPECT_TRUE(sawEmpty);
    EXPECT_EQ(chooserKeys, (std::vector<std::string>{"", std::string(kStickyKey) + "\\MSG XRIT data path"}));
    EXPECT_TRUE(sawStop);
    EXPECT_EQ(status, "MSG2, MSG2 - Mon, Oct 11, 2010 @ 14:00:00 (UTC)");
    EXPECT_TRUE(previewShown);
    EXPECT_TRUE(overlayShown);
    EXPECT_TRUE(placeholderHidden);
    EXPECT_FALSE(position.empty());
    EXPECT_EQ(position, expectedPosition);

    // Opened again, the dialog comes back to the time chosen before.
    std::string reopened;
    WhenTestDialog([&](CTestXRITDlg* d) {
        ASSERT_TRUE(testutil::ServeEventsUntil([&] { return !d->IsRefreshing(); }));
        if (QTreeWidgetItem* item = d->GetTree()->currentItem())
            reopened = item->text(0).toStdString();
        status = d->GetStatusText()->text().toStdString();
        d->OnCancel();
    });
    {
        CTestXRITDlg dialog(data, 0, frame);
        dialog.DoModal();
    }
    EXPECT_EQ(reopened, "14:00:00 (UTC)");
    EXPECT_EQ(status, "MSG2, MSG2 - Mon, Oct 11, 2010 @ 14:00:00 (UTC)");
    app->ExitInstance();
}

// A long scan shows its progress and ends at "Stop" with what it found so far.
// Only a time leaf selects a time; a refresh on another folder holding the
// same slot finds the chosen time again by its path of labels; with the local
// time shown the labels carry the offset under the day of the UTC date, and a
// path that no longer exists selects nothing.
TEST_F(XRITDlgTest, SelectionFollowsTheTreeLabelsAcrossRefreshes)
{
    auto app = std::make_unique<COstrelApp>();
    app->m_splashDelayMs = 0;
    app->m_updateMimeDatabase = false;
    ASSERT_TRUE(app->InitInstance({}));
    const std::string same = testutil::MakeTempDir("same");
    for (const auto& entry : fs::directory_iterator(data))
        fs::create_symlink(entry.path(), same + "/" + entry.path().filename().string());
    const std::string described = "MSG2, MSG2 - Mon, Oct 11, 2010 @ 14:00:00 (UTC)";

    CTestXRITDlg d(data, 0, nullptr);
    d.Create(nullptr);
    d.WaitForRefresh();
    QTreeWidget* tree = d.GetTree();
    auto dayNode = [tree] {
        return Child(Child(Child(Child(tree->topLevelItem(0), "MSG2"), "2010"), "10 (October)"), "11");
    };
    QTreeWidgetItem* day = dayNode();
    ASSERT_NE(day, nullptr);
    EXPECT_FALSE(day->isExpanded()) << "day nodes stay collapsed";
    for (QTreeWidgetItem* item : {tree->topLevelItem(0), day}) {
        tree->setCurrentItem(item);
        EXPECT_EQ(d.GetSelectedTime(), nullptr);
        EXPECT_EQ(d.GetStatusText()->text().toStdString(), "No time selected");
    }
    tree->setCurrentItem(Child(day, "14:00:00 (UTC)"));
    ASSERT_NE(d.GetSelectedTime(), nullptr);
    EXPECT_EQ(d.GetStatusText()->text().toStdString(), described);

    d.m_folder = same;
    d.RequestRefresh();
    d.WaitForRefresh();
    ASSERT_NE(tree->currentItem(), nullptr);
    EXPECT_EQ(tree->currentItem()->text(0).toStdString(), "14:00:00 (UTC)");
    EXPECT_NE(d.GetSelectedTime(), nullptr);
    EXPECT_EQ(d.GetStatusText()->text().toStdString(), described);

    // Local time one hour east of UTC, shown in the labels.
    struct ZoneGuard {
        const char* old = std::getenv("TZ");
        const std::string kept = old ? old : "";
        ZoneGuard()
        {
            setenv("TZ", "XYZ-1", 1);
            tzset();
        }
        ~ZoneGuard()
        {
            if (old)
                setenv("TZ", kept.c_str(), 1);
            else
                unsetenv("TZ");
            tzset();
        }
    } zone;
    app->m_timeDisplay = 2;
    d.RequestRefresh();
    d.WaitForRefresh();
    QTreeWidgetItem* local = dayNode();
    ASSERT_NE(local, nullptr);
    ASSERT_EQ(local->childCount(), 1);
    EXPECT_EQ(local->child(0)->text(0).toStdString(), "15:00:00 (UTC+1:00)");
    EXPECT_EQ(d.GetSelectedTime(), nullptr) << "the saved label no longer exists";
    EXPECT_EQ(d.GetStatusText()->text().toStdString(), "No time selected");
    tree->setCurrentItem(local->child(0));
    EXPECT_EQ(d.GetStatusText()->text().toStdString(),
              "MSG2, MSG2 - Mon, Oct 11, 2010 @ 15:00:00 (UTC+1:00)");
    app->m_timeDisplay = 0;
    d.OnDestroy();
    app->ExitInstance();
}

TEST_F(XRITDlgTest, StopEndsALongScanWithWhatWasFound)
{
    const std::string many = testutil::MakeTempDir("many");
    for (int i = 0; i < 200; ++i) {
        char name[80];
        std::snprintf(name, sizeof name, "H-000-MSG2__-MSG2________-IR_108___-%06d___-2010101114%02d-__",
                      i % 8 + 1, i / 8);
        fs::create_symlink(data + "/" + kIR108, many + "/" + name);
    }
    // The scan is held at its twelfth file while Stop is pressed, so that it is still running
    // however the machine shares its time; let go, it ends at the next file.
    CTestXRITDlg d(many, 0, nullptr);
    auto* catalogue = static_cast<CSlowMSGCatalogue*>(d.GetCatalogue());
    catalogue->HoldAt(12);
    d.Create(nullptr);
    ASSERT_TRUE(testutil::ServeEventsUntil([&] {
        return d.GetStatusText()->text().startsWith("Refreshing... ") && catalogue->IsWaiting() &&
               d.GetCatalogue()->GetEntriesSeen() > 10;
    }));
    EXPECT_EQ(d.GetRefreshButton()->text().toStdString(), "Stop");
    d.GetRefreshButton()->click();
    catalogue->Hold(false);
    d.WaitForRefresh();
    EXPECT_LT(d.GetCatalogue()->GetFilesFiled(), 200);
    // All copies carry one slot: the tree holds it, filed from what was found.
    EXPECT_EQ(d.GetTree()->topLevelItemCount(), 1);
    EXPECT_EQ(d.GetRefreshButton()->text().toStdString(), "Refresh");
    d.OnDestroy();
}

// "Stop" pressed after the scan has ended, before the dialog has shown its tree, shows
// that tree at once; the next refresh finds everything again.
TEST_F(XRITDlgTest, StopPressedAsTheScanEndsLeavesTheNextRefreshWhole)
{
    // The scan is held at its first file until it is seen running; then it is let go and
    // nothing else runs until it has ended.
    CTestXRITDlg d(data, 0, nullptr);
    auto* catalogue = static_cast<CSlowMSGCatalogue*>(d.GetCatalogue());
    catalogue->Hold(true);
    d.Create(nullptr);
    ASSERT_TRUE(testutil::ServeEventsUntil([&] { return d.IsScanRunning(); }));
    catalogue->Hold(false);
    ASSERT_TRUE(d.IsRefreshing());
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
    while (d.IsScanRunning() && std::chrono::steady_clock::now() < end)
        std::this_thread::yield();
    ASSERT_FALSE(d.IsScanRunning());
    const int filed = d.GetCatalogue()->GetFilesFiled();
    ASSERT_GT(filed, 1);
    ASSERT_EQ(d.GetRefreshButton()->text().toStdString(), "Stop");
    d.GetRefreshButton()->click();
    EXPECT_FALSE(d.IsRefreshing());
    EXPECT_EQ(d.GetRefreshButton()->text().toStdString(), "Refresh");
    EXPECT_EQ(d.GetTree()->topLevelItemCount(), 2);

    d.GetRefreshButton()->click();
    d.WaitForRefresh();
    EXPECT_EQ(d.GetCatalogue()->GetFilesFiled(), filed);
    EXPECT_EQ(d.GetTree()->topLevelItemCount(), 2);
    EXPECT_NE(d.GetStatusText()->text().toStdString(), "No images found");
    d.OnDestroy();
}
