/*
 * Runs the dialog that lays a Blue Marble mask over the bound image and keeps its settings in the
 * registry. Opening it reads the settings, converts raw pictures, fills the two data-set lists and
 * then shows the settings, in that order. From then on m_settings.m_mask is the shared state:
 * control handlers copy the controls into it, and OnApplyMask takes its values from there and
 * hands a Run callback to ApplyMaskToView. OK stores the settings and marks an applied mask as
 * kept; Cancel stores nothing, and both tell CloseMaskDialog whether a mask was applied.
 */
#include "processing/gui/BlueMarbleMaskingDlg.h"

#include "controls/ProgressDlg.h"
#include "core/DateTime.h"
#include "core/Registry.h"
#include "documents/ImageDoc.h"
#include "navigation/SunPosition.h"
#include "platform/base/Format.h"
#include "platform/gui/Message.h"
#include "processing/DEMMask.h"
#include "processing/gui/MaskApplication.h"
#include "shell/AppSettings.h"
#include "shell/OstrelApp.h"
#include "shell/PlacementMemory.h"
#include "views/ImageView.h"
#include "views/ImageViewCommands.h"
#include "views/OstrelImageControl.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace {

// Shared by every instance of the dialog: both the conversion and the mask application use it, and
// an empty function means no hook.
std::function<void(CProgressDlg&)> g_progressHook;
TBlueMarbleHeader g_rawLayout;

// One row ties a registry value to an int field of the settings; oldName is null when there is no
// earlier name to take over.
struct TNumber {
    const char* name;
    const char* oldName;
    int TBlueMarbleSettings::*value;
};

// ReadRegistry and WriteRegistry both walk this table, so a new row is loaded and saved without
// further code; a field that is not an int needs its own lines there.
const TNumber kNumbers[] = {
    {"Slice", "BM slice", &TBlueMarbleSettings::Slice},
    {"Opacity", "BM opacity", &TBlueMarbleSettings::Opacity},
    {"Blending", "BM blending", &TBlueMarbleSettings::Blending},
    {"Use night data set", nullptr, &TBlueMarbleSettings::UseNightDataSet},
};

} // namespace

CSettings& CBlueMarbleMaskingDlgSettings::CopyFrom(const CSettings& other)
{
    CSettings::CopyFrom(other);
    // Settings of another type share only the base part; the cast then gives null and the mask
    // settings stay as they were.
    if (const auto* o = dynamic_cast<const CBlueMarbleMaskingDlgSettings*>(&other))
        m_mask = o->m_mask;
    return *this;
}

void CBlueMarbleMaskingDlgSettings::SetDefaults()
{
    CSettings::SetDefaults();
    m_mask = TBlueMarbleSettings();
}

// Later sources win: defaults on reset, then values under the old names, then those under this
// key. Except for the threshold, which falls back to 85, each read has the current value as its
// fallback, so a missing entry changes nothing.
bool CBlueMarbleMaskingDlgSettings::ReadRegistry(HKEY root, const std::string& keyPath, bool reset,
                                                 HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    if (reset)
        SetDefaults();
    // Older versions kept these directly under the sticky key: taken over and removed there.
    HKEY old = nullptr;
    if (plat::RegOpenKey(plat::HKEY_CURRENT_USER, kStickyThingsKey, &old) == plat::ERROR_SUCCESS) {
        for (const TNumber& n : kNumbers) {
            uint32_t v = 0;
            if (n.oldName && RegistryValueExists(&old, n.oldName) &&
                ReadRegistryDword(&old, n.oldName, &v, uint32_t(m_mask.*n.value)) == 0) {
                m_mask.*n.value = int(v);
                // The old value is deleted only after a successful read, so one that cannot be
                // read is left in place.
                DeleteRegistryValue(&old, n.oldName);
            }
        }
        if (RegistryValueExists(&old, "BM data set") &&
            ReadRegistryString(&old, "BM data set", &m_mask.DataSet, m_mask.DataSet) == 0)
            DeleteRegistryValue(&old, "BM data set");
        plat::RegCloseKey(old);
    }
    for (const TNumber& n : kNumbers) {
        uint32_t v = uint32_t(m_mask.*n.value);
        ReadRegistryDword(&key, n.name, &v, v);
        m_mask.*n.value = int(v);
    }
    m_mask.UseNightDataSet = m_mask.UseNightDataSet != 0;
    ReadRegistryString(&key, "Data set", &m_mask.DataSet, m_mask.DataSet);
    ReadRegistryString(&key, "Night data set", &m_mask.NightDataSet, m_mask.NightDataSet);
    std::string threshold;
    ReadRegistryString(&key, "Night solar zenith threshold", &threshold, plat::Format("%.4f", 85.0));
    const double t = std::strtod(threshold.c_str(), nullptr);
    // A stored 120 becomes 90 and -5 becomes 0; "nan" and "inf", which strtod accepts, become 85.
    // The finite test comes first because clamp does not catch a NaN.
    m_mask.NightThreshold = std::isfinite(t) ? std::clamp(t, 0.0, 90.0) : 85.0;
    CloseKey(key, openKey);
    return true;
}

bool CBlueMarbleMaskingDlgSettings::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    bool ok = true;
    for (const TNumber& n : kNumbers) {
        const uint32_t v = uint32_t(m_mask.*n.value);
        // The write stands before && ok so that one failure does not skip the later values; ok
        // stays false once it has been.
        ok = WriteRegistryDword(&key, n.name, &v) == 0 && ok;
    }
    ok = WriteRegistryString(&key, "Data set", &m_mask.DataSet) == 0 && ok;
    ok = WriteRegistryString(&key, "Night data set", &m_mask.NightDataSet) == 0 && ok;
    // Stored as text with four decimals since the table holds only ints: 62.34567 is written as
    // "62.3457".
    std::string threshold = plat::Format("%.4f", m_mask.NightThreshold);
    ok = WriteRegistryString(&key, "Night solar zenith threshold", &threshold) == 0 && ok;
    CloseKey(key, openKey);
    return ok;
}

// ---------------------------------------------------------------- dialog

CBlueMarbleMaskingDlg::CBlueMarbleMaskingDlg(QWidget* parent) : CScriptableDialog(kTemplateId, parent)
{
    setWindowTitle("Blue Marble masking");
    auto* top = new QVBoxLayout(this);
    top->addWidget(m_processing.Create(this));

    auto* dataSet = new QGroupBox("Data set", this);
    auto* data = new QGridLayout(dataSet);
    m_day = new QComboBox(dataSet);
    data->addWidget(m_day, 0, 0, 1, 4);
    m_dayText = new QLabel(dataSet);
    data->addWidget(m_dayText, 1, 0, 1, 4);
    m_useNight = new QCheckBox("Use alternate data set for nighttime:", dataSet);
    data->addWidget(m_useNight, 2, 0, 1, 4);
    m_night = new QComboBox(dataSet);
    data->addWidget(m_night, 3, 0, 1, 4);
    m_nightText = new QLabel(dataSet);
    data->addWidget(m_nightText, 4, 0, 1, 4);
    m_thresholdLabel = new QLabel("Solar zenith angle threshold:", dataSet);
    data->addWidget(m_thresholdLabel, 5, 0);
    m_threshold = new QLineEdit(dataSet);
    data->addWidget(m_threshold, 5, 1);
    m_unit = new QLabel(QString::fromUtf8("\xC2\xB0"), dataSet);
    data->addWidget(m_unit, 5, 2);
    m_reset = new QPushButton("Reset", dataSet);
    data->addWidget(m_reset, 5, 3);
    data->addLayout(MakeProviderNotice(dataSet, "Data sets produced from NASA Earth Observatory imagery. See",
                                       "earthobservatory.nasa.gov/image-use-policy", "for details.", &m_link),
                    7, 0, 1, 4);
    m_folderNote = new QLabel(dataSet);
    m_folderNote->setWordWrap(true);
    m_folderNote->setTextInteractionFlags(Qt::TextSelectableByMouse);
    data->addWidget(m_folderNote, 6, 0, 1, 4);
    top->addWidget(dataSet);

    auto* buttons = new QHBoxLayout;
    m_apply = new QPushButton("Apply mask", this);
    buttons->addWidget(m_apply);
    buttons->addStretch(1);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->addWidget(box);
    top->addLayout(buttons);

    // The connections below copy this lambda, because it is a local that is gone when the
    // constructor returns.
    const auto describe = [this](QComboBox* list, QLabel* label) {
        std::string text;
        DescribeBlueMarbleDataSet(OverlaysFolder(), list->currentText().toStdString(), &text);
        label->setText(QString::fromStdString(text));
    };
    // The setting is stored first, then the text under the list is brought up to date. Code that
    // fills or sets the list blocks its signals to keep this handler from running.
    connect(m_day, &QComboBox::currentIndexChanged, this, [this, describe] {
        TransferFromControls();
        describe(m_day, m_dayText);
    });
    connect(m_night, &QComboBox::currentIndexChanged, this, [this, describe] {
        TransferFromControls();
        describe(m_night, m_nightText);
    });
    // clicked comes only from the user, not from setChecked, so TransferToControls can set the box
    // without starting this handler and has to call UpdateControlStates itself.
    connect(m_useNight, &QCheckBox::clicked, this, [this] {
        TransferFromControls();
        UpdateControlStates();
    });
    connect(m_threshold, &QLineEdit::editingFinished, this, [this] { OnValidateThreshold(); });
    connect(m_reset, &QPushButton::clicked, this, [this] { OnResetThreshold(); });
    connect(m_apply, &QPushButton::clicked, this, [this] { OnApplyMask(); });
    connect(box, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(box, &QDialogButtonBox::rejected, this, [this] { OnCancel(); });
}

void CBlueMarbleMaskingDlg::SetProgressHook(std::function<void(CProgressDlg&)> hook)
{
    g_progressHook = std::move(hook);
}

void CBlueMarbleMaskingDlg::SetRawPictureLayout(const TBlueMarbleHeader& layout)
{
    g_rawLayout = layout;
}

CImageDoc* CBlueMarbleMaskingDlg::Document() const
{
    return dynamic_cast<CImageDoc*>(m_imageDoc);
}

CImageView* CBlueMarbleMaskingDlg::View() const
{
    return dynamic_cast<CImageView*>(m_imageView);
}

std::string CBlueMarbleMaskingDlg::OverlaysFolder() const
{
    const COstrelApp* app = GetOstrelApp();
    return app ? app->m_mapOverlaysPath : std::string();
}

// Answers true when there was nothing to convert and false once any file has failed. Cancel stops
// the file in progress through the worker's callback and keeps the loop from starting the next.
bool CBlueMarbleMaskingDlg::ConvertRawFiles()
{
    const std::string folder = GetBlueMarbleDataSetFolder(OverlaysFolder());
    const std::vector<std::string> raw = FindUnconvertedBlueMarbleFiles(folder, g_rawLayout);
    if (raw.empty())
        return true;
    CProgressDlg dialog(this);
    dialog.Show(this, std::string());
    dialog.EnableCancel(true);
    if (g_progressHook)
        g_progressHook(dialog);
    // A file that cannot be converted stays as it is, unlisted; the others are still converted.
    bool allConverted = true;
    for (size_t i = 0; i < raw.size() && !dialog.IsCancelled(); ++i) {
        dialog.SetStatusText(
            plat::Format("Converting %s...", std::filesystem::path(raw[i]).filename().c_str()));
        // 700 MB are copied on a worker; this thread keeps the window alive and listens for Cancel.
        std::atomic<double> fraction{0.0};
        // These atomics carry what one thread writes while the other reads. ok is a plain bool, so
        // it is looked at only after join.
        std::atomic<bool> cancel{false}, done{false};
        std::string error;
        bool ok = false;
        std::thread worker([&] {
            ok = ConvertBlueMarbleFile(
                raw[i], g_rawLayout,
                [&](double f) {
                    fraction = f;
                    return !cancel.load();
                },
                &error);
            done = true;
        });
        const plat::ServingEventsScope serving;
        // Runs until the worker is done, even after Cancel, because the worker holds references to
        // this loop's locals.
        while (!done.load()) {
            dialog.SetPos(int(fraction.load() * 100.0));
            QApplication::processEvents(QEventLoop::AllEvents, 20);
            if (dialog.IsCancelled())
                cancel = true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Has to come before ok is read and before the thread object goes, since destroying a
        // joinable std::thread ends the program.
        worker.join();
        allConverted = allConverted && ok;
    }
    dialog.DestroyWindow();
    return allConverted;
}

void CBlueMarbleMaskingDlg::FillLists()
{
    // Clearing and refilling changes the current index, and the handlers would then copy the first
    // entry over the data set names read from the registry.
    const QSignalBlocker blockDay(m_day), blockNight(m_night);
    m_day->clear();
    m_night->clear();
    for (const std::string& name : ListBlueMarbleDataSets(OverlaysFolder())) {
        m_day->addItem(QString::fromStdString(name));
        m_night->addItem(QString::fromStdString(name));
    }
    m_folderNote->setText(QString::fromStdString(
        DescribeDataSetFolder(GetBlueMarbleDataSetFolder(OverlaysFolder()), m_day->count() == 0,
                              "Blue Marble grids (\"*.g98\"), or raw 21600 x 10800 RGB pictures of one minute "
                              "of arc (\"*.blm\", 699,840,000 bytes) for this dialog to convert,")));
}

void CBlueMarbleMaskingDlg::InitControls()
{
    plat::WaitCursor wait;
    const std::string key = plat::Format("%s\\%s", kStickyThingsKey, kStickyName);
    SetStickyKey(plat::HKEY_CURRENT_USER, key);
    SetRemember(RemembersDialogPlacements());
    m_settings.ReadRegistry(plat::HKEY_CURRENT_USER, key);
    // Converts before the lists are filled, so that files made now are listed at once. The answer
    // is not used: a failed or cancelled conversion does not keep the dialog from opening.
    ConvertRawFiles();
    FillLists();
    SetUpProviderLink(m_link);
    TransferToControls();
    CScriptableDialog::InitControls();
}

void CBlueMarbleMaskingDlg::TransferToControls()
{
    TBlueMarbleSettings& s = m_settings.m_mask;
    s.Slice = std::clamp(s.Slice, 0, 100);
    s.Opacity = std::clamp(s.Opacity, 0, 100);
    // A stored name that is not in its list is replaced by the first entry; with an empty list it
    // is kept, and findText below gives -1, which leaves nothing selected.
    for (auto [list, name] : {std::pair{m_day, &s.DataSet}, std::pair{m_night, &s.NightDataSet}})
        if (list->count() > 0 && list->findText(QString::fromStdString(*name)) < 0)
            *name = list->itemText(0).toStdString();
    const QSignalBlocker blockDay(m_day), blockNight(m_night);
    m_processing.Show(s.Slice, s.Opacity, s.Blending);
    m_day->setCurrentIndex(m_day->findText(QString::fromStdString(s.DataSet)));
    m_useNight->setChecked(s.UseNightDataSet);
    m_night->setCurrentIndex(m_night->findText(QString::fromStdString(s.NightDataSet)));
    // Shows one decimal, and the next TransferFromControls reads this text back, so a stored
    // 62.3457 becomes 62.3.
    m_thresholdText = plat::Format("%.1f", s.NightThreshold);
    m_threshold->setText(QString::fromStdString(m_thresholdText));
    std::string text;
    DescribeBlueMarbleDataSet(OverlaysFolder(), s.DataSet, &text);
    m_dayText->setText(QString::fromStdString(text));
    DescribeBlueMarbleDataSet(OverlaysFolder(), s.NightDataSet, &text);
    m_nightText->setText(QString::fromStdString(text));
    UpdateControlStates();
}

// Takes over the whole dialog at once, whichever control changed. With nothing selected in a list
// currentText is empty, which OnApplyMask reports as a missing data set.
bool CBlueMarbleMaskingDlg::TransferFromControls()
{
    TBlueMarbleSettings& s = m_settings.m_mask;
    m_processing.Read(&s.Slice, &s.Opacity, &s.Blending);
    s.DataSet = m_day->currentText().toStdString();
    s.UseNightDataSet = m_useNight->isChecked();
    s.NightDataSet = m_night->currentText().toStdString();
    m_thresholdText = m_threshold->text().toStdString();
    const double t = std::strtod(m_thresholdText.c_str(), nullptr);
    s.NightThreshold = std::isfinite(t) ? std::clamp(t, 0.0, 90.0) : 85.0;
    return true;
}

void CBlueMarbleMaskingDlg::UpdateControlStates()
{
    const bool night = m_useNight->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{m_night, m_nightText, m_thresholdLabel, m_threshold,
                                                      m_unit, m_reset})
        w->setEnabled(night);
}

void CBlueMarbleMaskingDlg::OnValidateThreshold()
{
    std::string text = m_threshold->text().toStdString();
    double value = 85.0;
    ValidateDoubleText(&text, 0.0, 90.0, "The solar zenith threshold must be between %.1f and %.1f degrees.",
                       "%.1f", &value, m_threshold);
    // The threshold is read again from the line edit, not from value, so what the box shows is
    // what is kept.
    TransferFromControls();
}

void CBlueMarbleMaskingDlg::OnResetThreshold()
{
    // setText does not emit editingFinished, so the new text has to be transferred by hand.
    m_threshold->setText("85.0");
    TransferFromControls();
}

bool CBlueMarbleMaskingDlg::OnApplyMask()
{
    TransferFromControls();
    const TBlueMarbleSettings& s = m_settings.m_mask;
    TMaskApplication a;
    a.MaskName = "Blue Marble";
    a.Slice = s.Slice;
    a.RunMode = m_runMode;
    a.FailureText = &m_failure;
    a.ProgressHook = g_progressHook;
    // The day set is checked first, and the night set only when it is in use; a run with the box
    // unticked needs no night name.
    if (s.DataSet.empty())
        a.MissingDataSet = "No data set has been specified";
    else if (s.UseNightDataSet && s.NightDataSet.empty())
        a.MissingDataSet = "No nighttime data set has been specified";
    CImageView* view = View();
    CImageDoc* doc = Document();
    // Captures s, view and doc by reference, and s in turn refers to the live settings, so the
    // callback has to run within ApplyMaskToView.
    a.Run = [&](CTiledImage* image, CTiledImage* data, CTiledImageProgressDlgProgressNotification* progress,
                std::string* error, bool* cancelled) {
        TBlueMarbleRun run;
        run.Settings = s;
        run.DayPath = CBlueMarbleMaskProcessor::DataSetPath(OverlaysFolder(), s.DataSet);
        run.NightPath = CBlueMarbleMaskProcessor::DataSetPath(OverlaysFolder(), s.NightDataSet);
        // Read when the callback runs rather than when it is set up, since ApplyMaskToView gets
        // m_state and may have changed it by then.
        m_processor.SetFlag(m_state.ReplaceChosen);
        run.Positions = SerialPositions(view);
        const CTime time(doc->Definition.AcquisitionTime);
        const int day = GetDayOfYear(time, false), minute = GetMinutesOfDay(time, false);
        run.Zenith = [day, minute](double lat, double lon) {
            double zenith = 0, azimuth = 0;
            ComputeSolarZenithAzimuth(lat, lon, day, minute, &zenith, &azimuth);
            return zenith;
        };
        m_processor.SetDocument(doc);
        m_processor.SetImageControl(view);
        const COstrelApp* app = GetOstrelApp();
        // 0 is passed when the thread limit is off or there is no application object.
        const bool ok = m_processor.Run(image, data, &run, progress,
                                        app && app->m_limitWorkerThreads ? app->m_workerThreads : 0);
        *cancelled = m_processor.IsCancelled();
        *error = m_processor.GetErrorText();
        return ok;
    };
    return ApplyMaskToView(this, doc, view, &m_state, a);
}

void CBlueMarbleMaskingDlg::OnOK()
{
    if (TransferFromControls())
        m_settings.WriteRegistry(plat::HKEY_CURRENT_USER,
                                 plat::Format("%s\\%s", kStickyThingsKey, kStickyName));
    if (m_state.Applied)
        MarkMaskKept(Document(), false);
    CloseMaskDialog(View(), m_state.Applied, true);
    CScriptableDialog::OnOK();
}

void CBlueMarbleMaskingDlg::OnCancel()
{
    CloseMaskDialog(View(), m_state.Applied, false);
    CScriptableDialog::OnCancel();
}

void RegisterBlueMarbleMaskCommand()
{
    RegisterImageViewDialog(viewcmd::BlueMarbleMask, [](CImageView& view, QWidget* parent) {
        CBlueMarbleMaskingDlg dialog(parent);
        // Binding has to come before DoModal, because applying and closing go through Document and
        // View, which read what is bound. Each command makes a new dialog, so no state of an
        // earlier one carries over except what the registry holds.
        dialog.BindImage(view.GetDocument(), &view);
        dialog.DoModal();
    });
}
