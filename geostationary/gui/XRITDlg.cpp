/*
 * Runs the dialog that lets the user choose an image time from a catalogue of received files.
 * RequestRefresh posts a message, Refresh empties the tree and starts a worker thread that scans
 * the folder, and FinishRefresh joins it and builds the tree in the dialog's thread. SelectTime
 * then derives the sub-type, service and default product from a tree item and shows the preview.
 * Tree items hold bare pointers into the catalogue, so the tree and the selected pointers must be
 * cleared before a scan starts. The chosen path is kept as text between scans and sessions.
 */
#include "geostationary/gui/XRITDlg.h"

#include "core/DateTimeTexts.h"
#include "core/Registry.h"
#include "core/gui/PathDlg.h"
#include "geostationary/AvailableData.h"
#include "navigation/Navigation.h"
#include "platform/base/Format.h"
#include "platform/gui/Message.h"
#include "polar/gui/PolarOrbiterDlg.h"
#include "shell/OstrelApp.h"
#include "shell/PlacementMemory.h"
#include "views/OstrelImageControl.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QMetaObject>
#include <QPushButton>
#include <QTimer>
#include <QTreeWidget>
#include <cstdlib>
#include <ctime>
#include <thread>

namespace {

constexpr plat::COLORREF kPreviewBackground = 0x404040; // RGB(64, 64, 64)
// Name of the registry value that SaveSelection writes and ReadSavedSelection reads; with another
// name an earlier selection is no longer found.
constexpr const char* kSelectionValue = "Selected time";

// The pointer comes back without its type, so the caller must know from the item's level what
// FindOrInsertItem stored there. A null item, or one without data such as a year, gives null.
void* ItemData(QTreeWidgetItem* item)
{
    return item ? reinterpret_cast<void*>(item->data(0, Qt::UserRole).value<quintptr>()) : nullptr;
}

// Used with "%Y", "%m (%B)" and "%d" for the nodes of the tree, for example "03 (March)". The
// leading number makes the text order of the siblings the order of time.
std::string UtcText(int64_t instant, const char* format)
{
    const time_t t = static_cast<time_t>(instant);
    std::tm parts{};
    gmtime_r(&t, &parts);
    char text[64] = {};
    std::strftime(text, sizeof text, format, &parts);
    return text;
}

} // namespace

CXRITDlg::CXRITDlg(CAvailableData* catalogue, int templateId, QWidget* parent)
    : CStickyDlg(templateId, parent), m_catalogue(catalogue)
{
    // The dialog owns the timer, which runs only during a scan: Refresh starts it and
    // FinishRefresh stops it.
    m_progressTimer = new QTimer(this);
    m_progressTimer->setInterval(100);
    connect(m_progressTimer, &QTimer::timeout, this, [this] { OnScanProgress(); });
}

// The worker thread uses this object, and destroying a std::thread that is still joinable ends the
// program, so the scan must have ended here.
CXRITDlg::~CXRITDlg()
{
    StopScan();
}

void CXRITDlg::StopScan()
{
    if (!m_scan.joinable())
        return;
    // The scan clears the catalogue's stop flag as it starts: a stop asked for before
    // then is asked for again until the scan has ended.
    while (!m_scanDone) {
        // One call is not enough, because the scan may clear the flag just after it; the loop
        // repeats the request until the thread reports its end, and only then joins.
        m_catalogue->Stop();
        std::this_thread::yield();
    }
    m_scan.join();
}

// The folder string belongs to someone else and is reached through a pointer; without one the call
// does nothing and GetDataFolder answers an empty text.
void CXRITDlg::SetDataFolder(const std::string& folder)
{
    if (m_dataFolder)
        *m_dataFolder = folder;
}

std::string CXRITDlg::GetDataFolder() const
{
    return m_dataFolder ? *m_dataFolder : std::string();
}

// Seconds handed to the time formatting, not 0 only when the time display setting is 2. The tree's
// time labels and the status line both use it, so they agree.
int64_t CXRITDlg::DisplayOffset() const
{
    return PolarDialogTimeDisplay() == 2 ? GetTimeZoneBias().GetTotalSeconds() : 0;
}

void CXRITDlg::InitControls()
{
    if (m_folderEdit)
        m_toolTips.AddTool(m_folderEdit, GetDataFolder());
    if (m_preview) {
        m_preview->Initialise(PolarDialogTemporaryFolder());
        m_preview->SetBackgroundColour(kPreviewBackground, true);
        if (m_columnEdit)
            m_preview->SetReport(m_columnEdit, 9, "%d", true);
        if (m_lineEdit)
            m_preview->SetReport(m_lineEdit, 10, "%d", true);
    }
    // Read before the first refresh, which takes this path as the wanted selection while the tree
    // has no current item.
    ReadSavedSelection();
    CStickyDlg::InitControls();
}

// Derives the whole state from m_refreshing, the tree and m_productFound, so it must be called
// after any of them changes. The refresh button stays enabled during a scan because it then serves
// as the stop button.
void CXRITDlg::UpdateControlStates()
{
    if (m_chooseButton)
        m_chooseButton->setEnabled(!m_refreshing);
    if (m_closeButton)
        m_closeButton->setEnabled(!m_refreshing);
    if (m_refreshButton) {
        const QString caption = m_refreshing ? "Stop" : "Refresh";
        if (m_refreshButton->text() != caption)
            m_refreshButton->setText(caption);
    }
    const bool treeOn = m_tree && !m_refreshing && m_tree->topLevelItemCount() > 0;
    if (m_tree)
        m_tree->setEnabled(treeOn);
    // With a product to show, the status text and the preview set by SelectTime stay. Below this
    // point there is nothing to show: the reason is written out and the placeholders take the
    // preview's place.
    if ((m_tree ? treeOn : !m_refreshing) && m_productFound)
        return;
    if (m_tree && m_statusText) {
        const char* text = m_refreshing                        ? "Refreshing..."
                           : m_tree->topLevelItemCount() == 0  ? "No images found"
                           : m_selectedTime && !m_productFound ? "Invalid time"
                                                               : "No time selected";
        m_statusText->setText(text);
    }
    if (m_preview) {
        m_preview->hide();
        m_preview->Clear();
        m_preview->SetMode(CImageControl::modePlain);
    }
    if (m_firstPlaceholder)
        m_firstPlaceholder->show();
    if (m_secondPlaceholder)
        m_secondPlaceholder->show();
}

// One button both starts and stops. While a refresh is under way the call asks the scan to stop;
// otherwise it marks the dialog as refreshing, redraws it and posts the message that starts the
// work.
void CXRITDlg::RequestRefresh()
{
    if (m_refreshing) {
        // A scan that has already ended has nothing left to stop: its tree is shown now.
        if (m_scan.joinable() && m_scanDone) {
            FinishRefresh();
            return;
        }
        // Remembered so that OnScanProgress repeats the request, since a scan that is just
        // starting clears the catalogue's flag.
        m_stopAsked = true;
        if (m_catalogue)
            m_catalogue->Stop();
        return;
    }
    m_refreshing = true;
    UpdateControlStates();
    repaint();
    // Before a modal dialog is on the screen it has no window to post to yet;
    // the refresh then starts as soon as its loop runs.
    if (!plat::PostMessage(this, kRefreshMessage))
        QTimer::singleShot(0, this, [this] { WindowProc(kRefreshMessage, 0, 0); });
}

plat::LRESULT CXRITDlg::WindowProc(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam)
{
    // The second call is needed when Refresh could not start a scan: it has then reset
    // m_refreshing, and the controls have to be enabled again.
    if (message == kRefreshMessage) {
        Refresh(true);
        UpdateControlStates();
        return 0;
    }
    return CStickyDlg::WindowProc(message, wParam, lParam);
}

// Texts from the item up to the root. A time leaf has six: time, day, month, year, data set,
// service. A shorter path therefore belongs to an inner node.
std::vector<std::string> CXRITDlg::ItemPath(QTreeWidgetItem* item)
{
    std::vector<std::string> path;
    for (; item && path.size() < 6; item = item->parent())
        path.push_back(item->text(0).toStdString());
    return path;
}

// Starts the scan and returns at once; FinishRefresh does the rest. While a thread is still
// joinable the call does nothing, as assigning a new one over it would end the program.
void CXRITDlg::Refresh(bool keepSelection)
{
    if (m_scan.joinable())
        return;
    if (!m_catalogue || !m_dataFolder || !m_tree || !m_statusText) {
        // Nothing can be scanned: the controls must not stay disabled.
        m_refreshing = false;
        return;
    }
    m_refreshing = true;
    m_statusText->setText("Refreshing...");
    m_statusText->setToolTip(QString());
    m_statusText->repaint();
    m_keepSelection = keepSelection;
    m_selectionPath.clear();
    // The path has to be read before the tree is cleared. The saved selection of the last session
    // serves only when no item is current, and it is dropped after this first use.
    if (keepSelection) {
        m_selectionPath = ItemPath(m_tree->currentItem());
        if (m_selectionPath.empty())
            m_selectionPath = m_savedSelection;
    }
    m_savedSelection.clear();
    // The catalogue is about to be emptied: nothing may point into it.
    m_tree->setUpdatesEnabled(false);
    // Clearing the tree would otherwise announce a change of selection and run the selection code
    // in the middle of the cleanup.
    m_tree->blockSignals(true);
    m_tree->clear();
    m_tree->blockSignals(false);
    m_selectedItem = nullptr;
    m_selectedService = nullptr;
    m_selectedSubType = nullptr;
    m_selectedTime = nullptr;
    m_selectedProduct = nullptr;
    m_productFound = false;
    if (m_preview)
        m_preview->Clear();
    DeleteNavigation();

    // The thread gets its own copy, so a folder changed in the dialog meanwhile does not touch the
    // string it is reading.
    const std::string folder = *m_dataFolder;
    m_scanDone = false;
    m_stopAsked = false;
    m_scan = std::thread([this, folder] {
        // The answer is stored before m_scanDone is set, and FinishRefresh reads it after the
        // join, so it is complete by then.
        m_scanAnswer = m_catalogue->Refresh(folder, false);
        m_scanDone = true;
        // The tree is built as soon as the dialog's loop runs, so the button offers "Stop"
        // no longer than the scan lasts.
        QMetaObject::invokeMethod(
            this,
            [this] {
                // By the time this runs, the timer or WaitForRefresh may have finished the refresh
                // and a new scan may even have begun; both conditions together keep that scan from
                // being joined too early.
                if (m_scan.joinable() && m_scanDone)
                    FinishRefresh();
            },
            Qt::QueuedConnection);
    });
    m_progressTimer->start();
}

// Called every 100 ms. While the scan runs it repeats a pending stop request and shows the number
// of files seen; once the scan is done it finishes the refresh, unless the queued call came first.
void CXRITDlg::OnScanProgress()
{
    if (!m_scanDone) {
        if (m_stopAsked)
            m_catalogue->Stop();
        if (m_statusText)
            m_statusText->setText(QString::fromStdString(
                plat::Format("Refreshing... %d files", m_catalogue ? m_catalogue->GetEntriesSeen() : 0)));
        return;
    }
    FinishRefresh();
}

// Keeps handling events until the refresh is over, because the posted start message and the
// progress timer need a running loop. Each wait lasts at most 50 ms, so the end of the scan is
// noticed even when no event arrives.
void CXRITDlg::WaitForRefresh()
{
    const plat::ServingEventsScope serving;
    while (m_refreshing) {
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 50);
        if (m_scan.joinable() && m_scanDone)
            FinishRefresh();
    }
}

void CXRITDlg::FinishRefresh()
{
    m_progressTimer->stop();
    // The timer, the queued call, the button and WaitForRefresh can all lead here for the same
    // scan. The first one joins the thread; a later one finds nothing joinable and leaves.
    if (!m_scan.joinable())
        return;
    m_scan.join();
    const std::vector<std::string>& s = m_selectionPath;
    // Only a complete path with a time label can be found again; an inner node chosen before the
    // refresh leaves no time selected.
    const bool matchWanted = m_keepSelection && s.size() == 6 && !s[0].empty();
    QTreeWidgetItem* matched = nullptr;
    if (m_scanAnswer) {
        if (!m_treeStyleSet) {
            m_tree->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
            m_treeStyleSet = true;
        }
        const int64_t offset = DisplayOffset();
        for (auto& [serviceName, service] : m_catalogue->GetServices()) {
            QTreeWidgetItem* serviceItem = nullptr;
            for (auto& [code, type] : service->GetTypes()) {
                // Only types with code 0, the images, fill the tree. Prologues and other types are
                // passed over.
                if (code != 0)
                    continue;
                if (!serviceItem)
                    serviceItem = FindOrInsertItem(nullptr, serviceName, service.get(), nullptr, nullptr);
                for (auto& [setName, subType] : type->GetSubTypes()) {
                    QTreeWidgetItem* setItem =
                        FindOrInsertItem(serviceItem, subType->m_name, nullptr, subType.get(), nullptr);
                    for (auto& [instant, time] : subType->GetTimes()) {
                        QTreeWidgetItem* year =
                            FindOrInsertItem(setItem, UtcText(instant, "%Y"), nullptr, nullptr, nullptr);
                        QTreeWidgetItem* month =
                            FindOrInsertItem(year, UtcText(instant, "%m (%B)"), nullptr, nullptr, nullptr);
                        QTreeWidgetItem* day =
                            FindOrInsertItem(month, UtcText(instant, "%d"), nullptr, nullptr, nullptr);
                        // The label takes the display offset, while year, month and day above it
                        // are made from UTC.
                        const std::string label =
                            FormatTimeOfDay(CTime(instant), CTimeSpan(offset), false, true);
                        QTreeWidgetItem* leaf = FindOrInsertItem(day, label, nullptr, nullptr, time.get());
                        if (matchWanted && !matched && leaf && ItemPath(leaf) == s)
                            matched = leaf;
                    }
                }
            }
            // A service without image types still shows itself.
            if (!serviceItem)
                FindOrInsertItem(nullptr, serviceName, service.get(), nullptr, nullptr);
        }
    }
    // Must come before SelectTime, which ends in UpdateControlStates and would otherwise disable
    // the tree and report a refresh still running.
    m_refreshing = false;

    std::string skippedText;
    const auto skipped = m_catalogue->GetSkipped();
    for (const auto& entry : skipped)
        skippedText += entry.path + ": " + entry.reason + "\n";
    if (!skipped.empty())
        skippedText = plat::Format("%d files or folders passed over:\n", int(skipped.size())) + skippedText;

    if (m_tree->topLevelItemCount() > 0) {
        m_selectedItem = matched;
        // Signals are blocked so that setting the current item does not select the time a second
        // time; SelectTime is called directly just below, with null when the old selection was not
        // found.
        m_tree->blockSignals(true);
        m_tree->setCurrentItem(matched);
        if (!matched)
            m_tree->clearSelection();
        m_tree->blockSignals(false);
        SelectTime(matched);
    } else {
        SelectTime(nullptr);
        UpdateControlStates();
    }
    if (m_statusText)
        m_statusText->setToolTip(QString::fromStdString(skippedText));
    // Refresh switched the updates off, so the tree appears in one go after it is complete.
    m_tree->setUpdatesEnabled(true);
    m_tree->update();
}

// Answers the child with this exact label if there is one, leaving its stored data as they are, so
// the loops in FinishRefresh can ask for the same year or day once for each time. Otherwise it
// inserts a new item at its sorted place.
QTreeWidgetItem* CXRITDlg::FindOrInsertItem(QTreeWidgetItem* parent, const std::string& text, void* dataA,
                                            void* dataB, void* dataC)
{
    QTreeWidgetItem* root = parent ? parent : m_tree->invisibleRootItem();
    const QString label = QString::fromStdString(text);
    int at = root->childCount();
    for (int i = 0; i < root->childCount(); ++i) {
        if (root->child(i)->text(0) == label)
            return root->child(i);
    }
    // Sorted among the siblings by text, letters regardless of case first.
    for (int i = 0; i < root->childCount(); ++i) {
        const QString other = root->child(i)->text(0);
        const int order = label.compare(other, Qt::CaseInsensitive);
        // Case decides only between labels that are otherwise equal: "MSG1" comes before "msg1"
        // because 'M' has the lower code.
        if (order < 0 || (order == 0 && label < other)) {
            at = i;
            break;
        }
    }
    auto* item = new QTreeWidgetItem(QStringList{label});
    root->insertChild(at, item);
    void* data = dataC ? dataC : dataB ? dataB : dataA;
    if (data)
        item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(data)));
    // Each new item except a time opens its parent. The tree is therefore unfolded down to the
    // days, and a day's times stay folded.
    if (!dataC && parent)
        parent->setExpanded(true);
    return item;
}

// Sets all selected pointers anew from one tree item, which is taken as a time leaf; null clears
// the selection. The order matters: the product must be found before the preview is shown, and the
// controls come last because they depend on m_productFound.
bool CXRITDlg::SelectTime(QTreeWidgetItem* item)
{
    plat::WaitCursor wait;
    m_productFound = false;
    m_selectedService = nullptr;
    m_selectedSubType = nullptr;
    m_selectedTime = nullptr;
    m_selectedProduct = nullptr;
    m_selectedItem = item;
    if (m_tree) {
        if (item) {
            m_selectedTime = static_cast<CAvailableDataTime*>(ItemData(item));
            QTreeWidgetItem* ancestor = item;
            // Counting upwards from the time, levels 1 to 3 are day, month and year, level 4 is
            // the data set and level 5 the service. The casts rely on the pointer types
            // FinishRefresh stored at those levels.
            for (int level = 1; level <= 5 && ancestor; ++level) {
                ancestor = ancestor->parent();
                if (level == 4 && ancestor)
                    m_selectedSubType = static_cast<CAvailableDataSubType*>(ItemData(ancestor));
                if (level == 5 && ancestor)
                    m_selectedService = static_cast<CAvailableDataService*>(ItemData(ancestor));
            }
        }
        FindProduct();
    }
    ShowPreview(m_selectedProduct);
    if (m_selectedTime && m_selectedProduct && m_statusText) {
        const int64_t offset = DisplayOffset();
        const CTime instant(m_selectedTime->m_instant);
        m_statusText->setText(QString::fromStdString(
            plat::Format("%s, %s - %s @ %s", m_selectedProduct->m_serviceName.c_str(),
                         m_selectedProduct->m_dataSetName.c_str(),
                         FormatDate(instant, CTimeSpan(offset), true, false).c_str(),
                         FormatTimeOfDay(instant, CTimeSpan(offset), false, true).c_str())));
    }
    UpdateData(false);
    OnTimeSelected();
    UpdateControlStates();
    return m_productFound;
}

// The default product is the first in name order (byte order of the names)
// whose first segment (lowest number) is not compressed, whose band is
// infra-red and which has a preview picture; else the last in name order.
bool CXRITDlg::FindProduct()
{
    m_productFound = false;
    m_selectedProduct = nullptr;
    if (!m_selectedTime)
        return false;
    for (auto& [name, product] : m_selectedTime->GetProducts()) {
        // Set before the test, so that without a fitting product the pointer is left on the last
        // one. A time without products leaves it null.
        m_selectedProduct = product.get();
        const auto& segments = product->GetSegments();
        // A product without segments counts as uncompressed, which also keeps begin() from being
        // read on an empty collection.
        const bool firstPlain = segments.empty() || !segments.begin()->second->m_compressed;
        if (firstPlain && product->m_bandKind == 1 && !product->m_previewPath.empty())
            break;
    }
    m_productFound = m_selectedProduct != nullptr;
    return m_productFound;
}

// Clears the old picture first and answers false when there is no product, no preview path or the
// picture cannot be loaded. The placeholders give way only after a picture is in place.
bool CXRITDlg::ShowPreview(CAvailableDataProduct* product)
{
    if (!m_preview)
        return false;
    m_preview->Clear();
    if (!product || product->m_previewPath.empty() ||
        !m_preview->LoadPicture(product->m_previewPath, true, nullptr, true, false))
        return false;
    // Without an overlay flag the overlay is shown; with one, the flag decides whether it starts
    // visible.
    if (!product->m_overlayMetafilePath.empty())
        m_preview->LoadMetafileOverlay(product->m_overlayMetafilePath, true,
                                       !m_overlayFlag || *m_overlayFlag != 0, true);
    m_preview->ZoomToFit(true);
    m_preview->show();
    DeleteNavigation();
    if (!product->m_navigationPath.empty()) {
        // A navigation that cannot be loaded does not spoil the preview: the pointer stays empty
        // and UpdatePosition shows no coordinates.
        try {
            m_previewNavigation = LoadNavigationFromFile(product->m_navigationPath);
        } catch (const std::exception&) {
            m_previewNavigation.reset();
        }
    }
    if (m_firstPlaceholder)
        m_firstPlaceholder->hide();
    if (m_secondPlaceholder)
        m_secondPlaceholder->hide();
    return true;
}

void CXRITDlg::OnTreeSelChanged()
{
    // During a refresh the tree's pointers are not to be followed, so changes are ignored until
    // FinishRefresh has set m_refreshing to false.
    if (!m_tree || m_refreshing)
        return;
    UpdateData(true);
    QTreeWidgetItem* item = m_tree->currentItem();
    SelectTime(item && item->childCount() == 0 ? item : nullptr);
}

// Turns the column and line shown by the preview's report fields into latitude and longitude. With
// no navigation, an empty field or a point that cannot be converted, the text becomes empty.
void CXRITDlg::UpdatePosition()
{
    if (!m_positionText)
        return;
    std::string text;
    if (m_previewNavigation && m_preview && m_columnEdit && m_lineEdit && !m_columnEdit->text().isEmpty() &&
        !m_lineEdit->text().isEmpty()) {
        const int column = std::atoi(m_columnEdit->text().toStdString().c_str());
        const int line = std::atoi(m_lineEdit->text().toStdString().c_str());
        double lat = 0, lon = 0;
        if (m_previewNavigation->ImageToLatLon(column, line, &lat, &lon)) {
            const int style = PolarDialogPositionFormat();
            text = plat::Format("Lat: %s, Lon: %s", FormatLatitude(lat, style).c_str(),
                                FormatLongitude(lon, style).c_str());
        }
    }
    const QString value = QString::fromStdString(text);
    // The text is set only when it differs, which spares needless redraws.
    if (m_positionText->text() != value)
        m_positionText->setText(value);
}

void CXRITDlg::OnShowOverlays()
{
    // Brings the control's state into the variable that is read just below.
    UpdateData(true);
    if (m_preview && m_overlayFlag)
        m_preview->ShowMetafileOverlay(*m_overlayFlag != 0, true);
}

// Asks for a folder and scans it. Cancelling leaves the folder and the tree as they are. It must
// not be called during a scan, since RequestRefresh would then take the call as a request to stop.
void CXRITDlg::BrowseDataFolder(const std::string& caption, const std::string& instructions)
{
    if (!m_dataFolder)
        return;
    CPathDlg dialog(this);
    dialog.SetShellItemCache(GetAppShellItemCache());
    UpdateData(true);
    if (RemembersDialogPlacements())
        dialog.SetStickyKey(GetStickyRoot(), GetStickyKey());
    dialog.SetTitle(caption);
    dialog.SetInstructions(instructions);
    dialog.SetPath(*m_dataFolder);
    if (dialog.DoModal() != plat::IDOK)
        return;
    *m_dataFolder = dialog.GetPath();
    UpdateData(false);
    if (m_folderEdit)
        m_toolTips.AddTool(m_folderEdit, *m_dataFolder);
    RequestRefresh();
}

void CXRITDlg::DeleteNavigation()
{
    m_previewNavigation.reset();
}

// Writes the path of the selected item, one text per line beginning with the time. Without a
// selection an empty value is written, and the next session restores nothing. A dialog without a
// registry place saves nothing.
void CXRITDlg::SaveSelection()
{
    if (GetStickyKey().empty() || !GetStickyRoot())
        return;
    std::string value;
    for (const std::string& text : ItemPath(m_selectedItem))
        value += text + "\n";
    WriteRegistryString(GetStickyRoot(), GetStickyKey(), kSelectionValue, &value);
}

void CXRITDlg::ReadSavedSelection()
{
    m_savedSelection.clear();
    if (GetStickyKey().empty() || !GetStickyRoot())
        return;
    std::string value;
    ReadRegistryString(GetStickyRoot(), GetStickyKey(), kSelectionValue, &value, std::string());
    // Each text ends with a line break, so "a\nb\n" gives "a" and "b". A remainder without a line
    // break is ignored.
    for (size_t start = 0, end; (end = value.find('\n', start)) != std::string::npos; start = end + 1)
        m_savedSelection.push_back(value.substr(start, end - start));
}

// Ends a running scan before the window goes. Resetting m_refreshing also lets a WaitForRefresh
// loop come to its end.
void CXRITDlg::OnDestroy()
{
    if (m_scan.joinable()) {
        StopScan();
        m_progressTimer->stop();
        m_refreshing = false;
    }
    SaveSelection();
    DeleteNavigation();
}
