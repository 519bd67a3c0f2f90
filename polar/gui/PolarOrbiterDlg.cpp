/*
 * Lets the user pick a received polar-orbiter pass from a folder and shows its preview,
 * description and cursor position. A refresh scans the folder into groups of files, fills the pass
 * list and loads one entry. Loading looks the group up in the scanner by its key, and the family
 * loaders here (HRPT, AHRPT, DMSP) pick their files from it and report back through the dialog's
 * setters. The loaders and the dialog hold plain pointers into the scanner's groups. A pass counts
 * as loaded only when its preview picture and navigation both load.
 */
#include "polar/gui/PolarOrbiterDlg.h"

#include "calibration/Calibration.h"
#include "calibration/CalibrationArray.h"
#include "controls/ComboBoxes.h"
#include "core/DateTimeTexts.h"
#include "core/Settings.h"
#include "core/gui/PathDlg.h"
#include "navigation/Navigation.h"
#include "navigation/SatelliteSettings.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/gui/Message.h"
#include "polar/AHRPTFile.h"
#include "polar/AcquiredFile.h"
#include "polar/HRPTFile.h"
#include "polar/PolarOrbiterFile.h"
#include "shell/OstrelApp.h"
#include "shell/PlacementMemory.h"
#include "views/OstrelImageControl.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr plat::COLORREF kPreviewBackground = 0x404040;

// The start time held while no pass is loaded; the constructor and LoadPass both set it.
int UnsetTime()
{
    return 86399;
}

} // namespace

// The program's own folder comes first, then a non-empty TMPDIR, then /tmp.
std::string PolarDialogTemporaryFolder()
{
    if (COstrelApp* app = GetOstrelApp(); app && !app->m_temporaryPath.empty())
        return app->m_temporaryPath;
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

int PolarDialogTimeDisplay()
{
    COstrelApp* app = GetOstrelApp();
    return app ? app->m_timeDisplay : 0;
}

int PolarDialogPositionFormat()
{
    COstrelApp* app = GetOstrelApp();
    return app ? app->m_positionFormat : 1;
}

// ------------------------------------------------------------------ loaders

void CHRPTDlgHelperBase::Reset()
{
    CPolarOrbiterDlgHelper::Reset();
    m_passFile = nullptr;
}

bool CHRPTDlgHelperBase::LoadSelectedPass()
{
    // Cleared before the base call, so that a failure there cannot leave a pointer to a file of
    // the previous pass.
    m_passFile = nullptr;
    if (!CPolarOrbiterDlgHelper::LoadSelectedPass())
        return false;
    const CPolarOrbiterDlg::PassFiles* files = m_dialog->GetPassFiles();
    // Only the first file of the group is looked at; if it is not an HRPT file the pass is
    // refused, whatever follows it.
    m_passFile = files && !files->empty() ? dynamic_cast<CHRPTFileBase*>(files->front().get()) : nullptr;
    if (!m_passFile) {
        m_dialog->SetPassLoaded(false);
        return false;
    }
    std::string extra;
    const CSatelliteSettings& settings = m_passFile->GetSatelliteSettings();
    // Lookup counts channels from 0, so index 2 is channel 3. Its calibration kind decides the
    // letter: visible gives "channel 3A", infra-red "channel 3B", and any other kind or no
    // calibration adds nothing.
    if (settings.GetDataType() == 0) {
        // Channel 3 of these satellites is either the visible 3A or the infra-red 3B.
        const CCalibration* channel3 = settings.GetCalibrations().Lookup(2);
        const int kind = channel3 ? channel3->GetPlaneKind() : kPlaneNone;
        if (kind == kPlaneVisible || kind == kPlaneInfrared)
            extra = plat::Format("channel 3%c", kind == kPlaneVisible ? 'A' : 'B');
    }
    std::string name = m_passFile->GetSatelliteName(true);
    if (name.empty())
        name = "Unknown";
    m_dialog->SetPassInfo(name, m_passFile->GetPassDirection(), m_passFile->GetLines("", true), extra);
    // The description is set even when the preview fails, but the pass then counts as not loaded,
    // and the dialog's state update replaces the text with "Invalid image".
    const bool loaded = m_dialog->LoadPreview(m_passFile);
    m_dialog->SetPassDescription(name, CTime(m_passFile->GetImageTime(true)), CTimeSpan(m_passFile->GetTimeOffset()));
    m_dialog->SetPassLoaded(loaded);
    return loaded;
}

// The pointers are borrowed from the dialog's file group, so dropping them frees nothing.
void CAHRPTDlgHelper::Clear()
{
    m_file3A = m_file3B = m_adminFile = nullptr;
    m_valid3A = m_valid3B = m_adminValid = false;
    m_mainFile = m_otherFile = nullptr;
}

void CAHRPTDlgHelper::Reset()
{
    CPolarOrbiterDlgHelper::Reset();
    Clear();
}

bool CAHRPTDlgHelper::LoadSelectedPass()
{
    Clear();
    if (!CPolarOrbiterDlgHelper::LoadSelectedPass())
        return false;
    const CPolarOrbiterDlg::PassFiles* files = m_dialog->GetPassFiles();
    if (files) {
        for (const auto& entry : *files) {
            auto* file = dynamic_cast<CAHRPTFile*>(entry.get());
            if (!file)
                continue;
            // The packet id sorts the files: 103 is the 3A file, 104 the 3B file and 6 the
            // administrative one. The first file of each id wins, and the loop ends once all three
            // are found.
            if (file->m_apid == 103 && !m_file3A)
                m_file3A = file;
            else if (file->m_apid == 104 && !m_file3B)
                m_file3B = file;
            else if (file->m_apid == 6 && !m_adminFile)
                m_adminFile = file;
            if (m_file3A && m_file3B && m_adminFile)
                break;
        }
    }
    // A file counts only when it has a valid first packet time, since the choice of the main file
    // compares these times.
    m_valid3A = m_file3A && m_file3A->m_firstPacketTime.IsValid();
    m_valid3B = m_file3B && m_file3B->m_firstPacketTime.IsValid();
    m_adminValid = m_adminFile && m_adminFile->m_firstPacketTime.IsValid();
    if (m_valid3A && m_valid3B) {
        // The file that starts first becomes the main one and supplies name, line count and
        // preview. With equal times the comparison is false and 3A is main.
        const bool bFirst = m_file3B->m_firstPacketTime < m_file3A->m_firstPacketTime;
        m_mainFile = bFirst ? m_file3B : m_file3A;
        m_otherFile = bFirst ? m_file3A : m_file3B;
    } else if (m_valid3A || m_valid3B) {
        // With one usable file both pointers name it, so m_otherFile is set whenever m_mainFile
        // is. An administrative file alone gives no main file, and the load fails below.
        m_mainFile = m_otherFile = m_valid3A ? m_file3A : m_file3B;
    }
    if (!m_mainFile) {
        m_dialog->SetPassLoaded(false);
        return false;
    }
    // Both files give "channels 3A+3B", a single one "channel 3A" or "channel 3B".
    const std::string extra = m_valid3A && m_valid3B ? plat::Format("channel%s %s%s%s", "s", "3A", "+", "3B")
                              : m_valid3A            ? plat::Format("channel%s %s%s%s", "", "3A", "", "")
                                                     : plat::Format("channel%s %s%s%s", "", "", "", "3B");
    std::string name = m_mainFile->GetSatelliteName(true);
    if (name.empty())
        name = "Unknown";
    m_dialog->SetPassInfo(name, m_mainFile->GetPassDirection(), m_mainFile->GetLines("", true), extra);
    const bool loaded = m_dialog->LoadPreview(m_mainFile);
    m_dialog->SetPassDescription(name, CTime(m_mainFile->GetImageTime(true)), CTimeSpan(m_mainFile->GetTimeOffset()));
    m_dialog->SetPassLoaded(loaded);
    return loaded;
}

void CDMSPDlgHelper::Reset()
{
    CPolarOrbiterDlgHelper::Reset();
    m_visibleFile = m_infraredFile = m_describingFile = nullptr;
}

bool CDMSPDlgHelper::LoadSelectedPass()
{
    m_visibleFile = m_infraredFile = m_describingFile = nullptr;
    if (!CPolarOrbiterDlgHelper::LoadSelectedPass())
        return false;
    const CPolarOrbiterDlg::PassFiles* files = m_dialog->GetPassFiles();
    bool loaded = false;
    if (files) {
        for (const auto& entry : *files) {
            auto* file = dynamic_cast<CPolarOrbiterFile*>(entry.get());
            if (!file)
                continue;
            const int band = file->GetBandKind(std::string(), true);
            // The last file of a band wins here, while the description below comes from the first
            // polar-orbiter file of the group, whatever its band.
            if (band == 0)
                m_visibleFile = file;
            else if (band == 1)
                m_infraredFile = file;
            if (!m_describingFile) {
                m_describingFile = file;
                std::string name = file->GetSatelliteName(true);
                if (name.empty())
                    name = "Unknown";
                m_dialog->SetPassInfo(name, file->GetPassDirection(), file->GetLines("", true), std::string());
                m_dialog->SetPassDescription(name, CTime(file->GetImageTime(true)), CTimeSpan(file->GetTimeOffset()));
            }
            // The first part that has a preview shows it.
            if (!loaded)
                loaded = m_dialog->LoadPreview(file);
        }
    }
    loaded = loaded && m_describingFile;
    m_dialog->SetPassLoaded(loaded);
    return loaded;
}

// ------------------------------------------------------------------ dialog

CPolarOrbiterDlg::CPolarOrbiterDlg(int dataType, int templateId, QWidget* parent)
    : CStickyDlg(templateId, parent), m_dataType(dataType), m_passStart(UnsetTime()), m_ingestOffset(0)
{
}

CPolarOrbiterDlg::~CPolarOrbiterDlg() = default;

void CPolarOrbiterDlg::SetFolder(const std::string& folder)
{
    // The folder string belongs to someone else and is reached through a pointer; until that is
    // set, the call does nothing.
    if (m_folder)
        *m_folder = folder;
}

std::string CPolarOrbiterDlg::GetFolder() const
{
    return m_folder ? *m_folder : std::string();
}

void CPolarOrbiterDlg::InitControls()
{
    plat::WaitCursor wait;
    if (m_pathEdit)
        m_toolTips.AddTool(m_pathEdit, GetFolder());
    if (m_passCombo) {
        if (m_referenceCombo)
            m_passCombo->setMinimumHeight(m_referenceCombo->sizeHint().height());
        m_passCombo->RemoveAllColumns();
        // The time column starts at 110 pixels, or past the longest date where
        // the font would make the date run into it.
        const int longest = m_passCombo->fontMetrics().horizontalAdvance("Wednesday, September 30, 2026");
        m_passCombo->AddColumn(std::max(110, longest + 12));
    }
    if (m_preview) {
        m_preview->SetTemporaryFolder(PolarDialogTemporaryFolder());
        m_preview->SetBackgroundColour(kPreviewBackground, true);
        if (m_columnEdit)
            m_preview->SetReport(m_columnEdit, 9, "%d", false);
        if (m_lineEdit)
            m_preview->SetReport(m_lineEdit, 10, "%d", false);
    }
    CStickyDlg::InitControls();
}

void CPolarOrbiterDlg::UpdateControlStates()
{
    if (m_chooseButton)
        m_chooseButton->setEnabled(!m_refreshing);
    if (m_closeButton)
        m_closeButton->setEnabled(!m_refreshing);
    if (m_refreshButton)
        m_refreshButton->setText(m_refreshing ? "Stop" : "Refresh");
    // The list can be used only between scans and with at least one entry; the Latest button
    // follows the same condition.
    const bool comboOn = m_passCombo && !m_refreshing && m_passCombo->count() > 0;
    if (m_passCombo)
        m_passCombo->setEnabled(comboOn);
    if (m_latestButton)
        m_latestButton->setEnabled(comboOn);
    // With a loaded pass the text and the preview are already right. Everything below is the state
    // without one: a reason in place of the pass text and the empty frame in place of the picture.
    if (comboOn && m_passLoaded)
        return;
    if (m_passText) {
        if (m_refreshing)
            m_passText->setText("Refreshing...");
        else if (!m_passCombo || m_passCombo->currentIndex() < 0)
            m_passText->setText("No images found");
        else
            m_passText->setText("Invalid image");
    }
    if (m_preview) {
        m_preview->hide();
        m_preview->Clear();
        m_preview->SetMode(CImageControl::modePlain);
    }
    if (m_previewFrame)
        m_previewFrame->show();
    if (m_noPreviewText)
        m_noPreviewText->show();
}

void CPolarOrbiterDlg::StartRefresh()
{
    // While a scan runs the same button reads "Stop", so a second call only asks the scanner to
    // cancel. The flag stays set until Refresh itself clears it.
    if (m_refreshing) {
        m_scanner.Cancel();
        return;
    }
    m_refreshing = true;
    // Shows the disabled controls and the "Stop" text before the scan, which runs later from the
    // posted message.
    UpdateControlStates();
    repaint();
    // Before a modal dialog is on the screen it has no window to post to yet;
    // the scan then starts as soon as its loop runs.
    if (!plat::PostMessage(this, kRefreshMessage))
        QTimer::singleShot(0, this, [this] { WindowProc(kRefreshMessage, 0, 0); });
}

plat::LRESULT CPolarOrbiterDlg::WindowProc(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam)
{
    if (message == kRefreshMessage) {
        Refresh(true);
        UpdateControlStates();
        return 0;
    }
    return CStickyDlg::WindowProc(message, wParam, lParam);
}

void CPolarOrbiterDlg::SetPassTextNow(const std::string& text)
{
    if (!m_passText)
        return;
    m_passText->setText(QString::fromStdString(text));
    m_passText->repaint();
}

std::string CPolarOrbiterDlg::GetPassText() const
{
    return m_passText ? m_passText->text().toStdString() : std::string();
}

void CPolarOrbiterDlg::Refresh(bool keepSelection)
{
    if (!m_folder || !m_passIndex || !m_passCombo || !m_passText)
        return;
    SetPassTextNow("Refreshing...");
    bool remembered = false;
    uint32_t rememberedData = 0;
    // The selected entry's key has to be taken before clear() removes it.
    if (keepSelection && m_passCombo->currentIndex() >= 0) {
        rememberedData = m_passCombo->currentData().toUInt();
        remembered = true;
    }
    // Filling the list and setting its index would otherwise send selection signals. The pass is
    // loaded by the explicit LoadPass calls below instead.
    m_passCombo->blockSignals(true);
    m_passCombo->clear();
    m_passCombo->setUpdatesEnabled(false);
    // The scanner lets the window system run between files, so Stop works.
    m_scanner.SetMessagePump([](int count) {
        const plat::ServingEventsScope serving;
        for (int i = 0; i < count; ++i)
            QApplication::processEvents(QEventLoop::AllEvents, 5);
    });
    // When the scan returns false no entries are added, so the list stays empty and the code goes
    // on to LoadPass(-1).
    const bool scanned = m_scanner.Scan(*m_folder, true);
    int reselect = -1;
    if (scanned && m_scanner.ResetCursor()) {
        const int mode = PolarDialogTimeDisplay();
        // Time display 1 uses each pass's own offset, 2 the time zone bias taken once for the
        // whole list, and any other value no offset.
        const CTimeSpan now = mode == 2 ? GetTimeZoneBias() : CTimeSpan(0);
        int64_t key = 0;
        const PassFiles* group = nullptr;
        while (m_scanner.GetNextGroup(&key, &group)) {
            if (!group || group->empty() || !group->front())
                continue;
            CAcquiredFile* first = group->front().get();
            const CTimeSpan offset = mode == 1 ? CTimeSpan(first->GetTimeOffset()) : now;
            const CTime start(first->GetImageTime(true));
            const std::string text = FormatDate(start, offset, false, false) + "\t" +
                                     FormatTimeOfDay(start, offset, false, false);
            // An entry carries only the low 32 bits of its group key, and LoadPass looks the group
            // up by that value. A key with higher bits set is therefore not reselected:
            // 0x100000005 is stored as 5 but does not match a remembered 5.
            const uint32_t data = static_cast<uint32_t>(static_cast<uint64_t>(key) & 0xFFFFFFFFu);
            m_passCombo->addItem(QString::fromStdString(text), QVariant(data));
            if (keepSelection && remembered && data == rememberedData && (static_cast<uint64_t>(key) >> 32) == 0)
                reselect = m_passCombo->count() - 1;
        }
    }
    // Must be cleared before LoadPass, whose call to UpdateControlStates would otherwise keep the
    // list disabled and write "Refreshing..." over the pass text.
    m_refreshing = false;
    if (m_passCombo->count() == 0) {
        m_passCombo->setCurrentIndex(-1);
        LoadPass(-1);
        UpdateControlStates();
    } else {
        // The earlier choice is kept if it was found again; otherwise the last entry is taken,
        // index 2 of 3.
        const int index = reselect >= 0 && keepSelection ? reselect : m_passCombo->count() - 1;
        *m_passIndex = index;
        m_passCombo->setCurrentIndex(index);
        LoadPass(index);
    }
    // Released only now because LoadPass sets the list's index too.
    m_passCombo->blockSignals(false);
    m_passCombo->setUpdatesEnabled(true);
    m_passCombo->update();
}

bool CPolarOrbiterDlg::LoadPass(int index)
{
    plat::WaitCursor wait;
    // Everything about the previous pass is reset first, since the loaders called from OnLoadPass
    // set these values only as far as they get.
    m_passLoaded = false;
    m_passFiles = nullptr;
    m_passStart = CTime(UnsetTime());
    m_ingestOffset = CTimeSpan(0);
    if (m_passCombo) {
        if (index >= 0 && index < m_passCombo->count()) {
            const PassFiles* group = nullptr;
            // The index is valid only for the list as last filled; the key leads to the group. If
            // the scanner no longer has it, m_passFiles stays null.
            const int64_t key = m_passCombo->itemData(index).toUInt();
            if (m_scanner.GetGroup(key, &group))
                m_passFiles = group;
        }
        OnLoadPass();
    }
    // The text is emptied first; UpdateControlStates below then writes the reason why there is no
    // image.
    if (!m_passLoaded) {
        if (m_passText)
            m_passText->setText("");
        ShowNoPreview();
    }
    if (m_passIndex && m_passCombo)
        m_passCombo->setCurrentIndex(*m_passIndex = index);
    UpdateControlStates();
    return m_passLoaded;
}

void CPolarOrbiterDlg::ShowNoPreview()
{
    if (m_preview) {
        m_preview->Clear();
        m_preview->hide();
    }
    if (m_previewFrame)
        m_previewFrame->show();
    if (m_noPreviewText)
        m_noPreviewText->show();
}

void CPolarOrbiterDlg::SetPassInfo(const std::string& satelliteName, int direction, int lines,
                                   const std::string& extra)
{
    if (!m_passText)
        return;
    // The comma before the extra text appears only when there is some, so a pass without it ends
    // in, say, "4500 lines".
    m_passText->setText(QString::fromStdString(
        plat::Format("%s, %s, %d lines%s%s", satelliteName.c_str(),
                     CPolarOrbiterFile::FormatDirection(direction, false).c_str(), lines,
                     extra.empty() ? "" : ", ", extra.c_str())));
}

void CPolarOrbiterDlg::SetPassDescription(const std::string& satelliteName, CTime start, CTimeSpan ingestOffset)
{
    m_satelliteName = satelliteName;
    m_passStart = start;
    m_ingestOffset = ingestOffset;
}

std::unique_ptr<CNavigation> CPolarOrbiterDlg::LoadPreviewNavigation(const std::string& path)
{
    return LoadNavigationFromFile(path);
}

// Loads the picture, its navigation and, where the dialog has an overlay switch, the overlay. All
// are found by adding an extension to one base path. False leaves showing the empty frame to the
// caller.
bool CPolarOrbiterDlg::LoadPreview(CAcquiredFile* file)
{
    if (!file || !m_preview)
        return false;
    const std::string base = file->GetPreviewName(std::string(), true, true, true);
    bool loaded = false;
    for (const char* ext : {".png", ".jpg", ".bmp", ".tif"}) {
        const std::string path = base + ext;
        if (!plat::FileExists(path))
            continue;
        loaded = m_preview->LoadPicture(path, true, nullptr, true, false);
        // The first extension that exists decides, in the order listed. If that picture does not
        // load, the others are not tried.
        break;
    }
    if (!loaded)
        return false;
    m_previewNavigation = plat::FileExists(base + ".nav") ? LoadPreviewNavigation(base + ".nav") : nullptr;
    // A picture without navigation is refused, because the cursor position and the overlay's size
    // both depend on it.
    if (!m_previewNavigation)
        return false;
    if (m_overlayFlag) {
        m_preview->LoadMetafileOverlay(base + ".nmf", true, *m_overlayFlag != 0, true);
        const int height = m_previewNavigation->GetImageHeight();
        // The overlay is as large as the navigation's image, which may differ in height from the
        // picture. With reversed lines it is moved by the difference: a picture of 1000 lines and
        // a navigation of 960 give an offset of 40; otherwise it starts at 0.
        m_preview->SetOverlayOffset(0, m_previewNavigation->IsLineReversed() ? m_preview->GetImageHeight() - height : 0,
                                    false);
        m_preview->SetOverlaySize(m_previewNavigation->GetImageWidth(), height, true);
    }
    m_preview->show();
    if (m_previewFrame)
        m_previewFrame->hide();
    if (m_noPreviewText)
        m_noPreviewText->hide();
    return true;
}

void CPolarOrbiterDlg::OnPassSelected()
{
    // Brings the control values into the members first; the index is then taken from the list
    // itself.
    UpdateData(true);
    if (m_passCombo && m_passIndex)
        *m_passIndex = m_passCombo->currentIndex();
    LoadPass(m_passIndex ? *m_passIndex : (m_passCombo ? m_passCombo->currentIndex() : -1));
}

void CPolarOrbiterDlg::OnLatest()
{
    if (!m_passCombo || m_passCombo->count() == 0)
        return;
    // Signals are held back while the index changes, so that the pass is loaded once, by the call
    // to OnPassSelected below.
    m_passCombo->blockSignals(true);
    m_passCombo->setCurrentIndex(m_passCombo->count() - 1);
    m_passCombo->blockSignals(false);
    OnPassSelected();
}

void CPolarOrbiterDlg::OnPreviewSettingChanged()
{
    UpdateData(true);
    // The overlay is only shown or hidden here; the pass is not loaded again.
    if (m_preview && m_overlayFlag)
        m_preview->ShowMetafileOverlay(*m_overlayFlag != 0, true);
}

void CPolarOrbiterDlg::OnBrowseFolder(const std::string& caption, const std::string& instruction)
{
    if (!m_folder)
        return;
    CPathDlg dialog(this);
    dialog.SetShellItemCache(GetAppShellItemCache());
    if (RemembersDialogPlacements())
        dialog.SetStickyKey(GetStickyRoot(), GetStickyKey());
    dialog.SetTitle(caption);
    dialog.SetInstructions(instruction);
    dialog.SetPath(*m_folder);
    // Leaving the dialog in any way but OK keeps the folder and the current list.
    if (dialog.DoModal() != plat::IDOK)
        return;
    *m_folder = dialog.GetPath();
    UpdateData(false);
    if (m_pathEdit)
        m_toolTips.AddTool(m_pathEdit, *m_folder);
    // The list still shows passes of the old folder, so it is filled again; if a scan is already
    // running, this call cancels it instead.
    StartRefresh();
}

void CPolarOrbiterDlg::UpdatePosition()
{
    if (!m_positionText)
        return;
    std::string text;
    // The cursor's column and line are read back from the two edit fields the preview reports to.
    // If either is empty, or there is no navigation, the position text is cleared.
    if (m_previewNavigation && m_preview && m_columnEdit && m_lineEdit && !m_columnEdit->text().isEmpty() &&
        !m_lineEdit->text().isEmpty()) {
        const int column = m_columnEdit->text().toInt();
        int line = m_lineEdit->text().toInt();
        if (m_previewNavigation->IsLineReversed())
            line += m_previewNavigation->GetImageHeight() - m_preview->GetImageHeight();
        double lat = 0, lon = 0;
        if (m_previewNavigation->ImageToLatLon(column, line, &lat, &lon)) {
            const int style = PolarDialogPositionFormat();
            text = FormatLatitude(lat, style) + ", " + FormatLongitude(lon, style);
        }
    }
    m_positionText->setText(QString::fromStdString(text));
    m_positionText->repaint();
}

void CPolarOrbiterDlg::SaveOnDestroy(CSettings& settings, const std::string& keyPath)
{
    // The flag lets this be called from more than one place on the way out; only the first call
    // saves.
    if (m_savedOnDestroy)
        return;
    m_savedOnDestroy = true;
    // The control values must reach the members before the settings are written, or the last
    // changes would be lost.
    TransferFromControls();
    settings.WriteRegistry(plat::HKEY_CURRENT_USER, keyPath);
    OnDestroy();
}

void CPolarOrbiterDlg::OnDestroy()
{
    m_previewNavigation.reset();
}
