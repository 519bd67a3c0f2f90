/*
 * Runs the dialog that adds the picture of an image view as a frame of an animation, and registers
 * it as an image view command. The settings object is the store between runs of the controls:
 * InitControls fills the widgets from it, and adding a frame first reads them back into it. The
 * work itself is done by AddAnimationFrame, which reports to a progress window through callbacks.
 * An image document and view have to be bound before a frame can be added. Run mode 1 keeps the
 * dialog's own message boxes away, leaving the return value and the stored error text to tell the
 * outcome.
 */
#include "views/AnimationCreationDlg.h"

#include "controls/ProgressDlg.h"
#include "core/gui/FileDialog.h"
#include "documents/ImageDoc.h"
#include "platform/base/Format.h"
#include "shell/AppSettings.h"
#include "shell/OstrelApp.h"
#include "views/ImageView.h"
#include "views/ImageViewCommands.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdlib>

namespace {

// Shared by all instances of the dialog. When empty, OnAddFrame skips it.
std::function<void(CProgressDlg&)> g_progressHook;

// Degrees between legends, in the order of the combo box. A setting that is not in this list
// selects nothing there.
const int kFrequencies[] = {1, 2, 5, 10, 15, 20};

} // namespace

// Builds widgets and connections only; ranges and values wait for InitControls. The widgets are
// owned by their Qt parents, so the raw pointers need no delete.
CAnimationCreationDlg::CAnimationCreationDlg(QWidget* parent) : CScriptableDialog(kTemplateId, parent)
{
    setWindowTitle("Add animation frame");
    auto* top = new QVBoxLayout(this);
    auto* include = new QGroupBox("Include", this);
    auto* grid = new QGridLayout(include);
    m_overlays = new QCheckBox("Map overlays", include);
    m_station = new QCheckBox("Station position", include);
    m_points = new QCheckBox("Points features", include);
    m_tracks = new QCheckBox("Track features", include);
    m_rings = new QCheckBox("Range rings", include);
    m_lightning = new QCheckBox("Lightning", include);
    m_legends = new QCheckBox("Lat/lon legends", include);
    grid->addWidget(m_overlays, 0, 0);
    grid->addWidget(m_station, 1, 0);
    grid->addWidget(m_points, 2, 0);
    grid->addWidget(m_tracks, 3, 0);
    grid->addWidget(m_rings, 0, 1);
    grid->addWidget(m_lightning, 1, 1);
    grid->addWidget(m_legends, 2, 1);
    auto* frequencyRow = new QHBoxLayout;
    m_frequencyLabel = new QLabel("Frequency:", include);
    m_frequency = new QComboBox(include);
    // The two escaped bytes are the degree sign in UTF-8. TransferToControls looks an entry up by
    // this same text, so both formats must change together.
    for (int f : kFrequencies)
        m_frequency->addItem(QString::fromStdString(plat::Format("%d\xC2\xB0", f)));
    frequencyRow->addWidget(m_frequencyLabel);
    frequencyRow->addWidget(m_frequency);
    grid->addLayout(frequencyRow, 3, 1);
    top->addWidget(include);

    auto* subRow = new QHBoxLayout;
    subRow->addWidget(new QLabel("Sub-sample:", this));
    m_subSample = new QSlider(Qt::Horizontal, this);
    m_subSample->setPageStep(1);
    m_subSample->setTickPosition(QSlider::TicksBelow);
    subRow->addWidget(m_subSample, 1);
    m_subSampleText = new QLabel("1:1", this);
    m_subSampleText->setMinimumWidth(32);
    subRow->addWidget(m_subSampleText);
    top->addLayout(subRow);

    auto* maxRow = new QHBoxLayout;
    maxRow->addWidget(new QLabel("Maximum:", this));
    m_maximum = new QSpinBox(this);
    maxRow->addWidget(m_maximum);
    m_unit = new QComboBox(this);
    m_unit->addItems({"frames", "hours", "minutes"});
    maxRow->addWidget(m_unit);
    maxRow->addStretch(1);
    top->addLayout(maxRow);

    auto* fileRow = new QHBoxLayout;
    fileRow->addWidget(new QLabel("Animation:", this));
    m_fileName = new QLineEdit(this);
    fileRow->addWidget(m_fileName, 1);
    m_choose = new QPushButton("Choose...", this);
    fileRow->addWidget(m_choose);
    top->addLayout(fileRow);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_add = new QPushButton("Add frame", this);
    m_close = new QPushButton("Close", this);
    buttons->addWidget(m_add);
    buttons->addWidget(m_close);
    top->addLayout(buttons);

    // clicked is not emitted by setChecked, which is why TransferToControls updates the states
    // itself. textChanged does fire on setText, so a name picked with the file dialog also enables
    // the add button.
    connect(m_legends, &QCheckBox::clicked, this, [this] { UpdateControlStates(); });
    connect(m_fileName, &QLineEdit::textChanged, this, [this] { UpdateControlStates(); });
    connect(m_subSample, &QSlider::valueChanged, this, [this](int value) {
        m_subSampleText->setText(QString::fromStdString(plat::Format("1:%d", value)));
    });
    connect(m_choose, &QPushButton::clicked, this, [this] { OnChooseFile(); });
    connect(m_add, &QPushButton::clicked, this, [this] { OnAddFrame(); });
    connect(m_close, &QPushButton::clicked, this, [this] { OnOK(); });
}

void CAnimationCreationDlg::SetProgressHook(std::function<void(CProgressDlg&)> hook)
{
    g_progressHook = std::move(hook);
}

// Maps a numeric control id to its check box. The ids do not follow the layout order, and an
// unknown id gives null, so callers must check.
QCheckBox* CAnimationCreationDlg::Box(int id) const
{
    switch (id) {
    case 2113:
        return m_overlays;
    case 2112:
        return m_station;
    case 2111:
        return m_points;
    case 2110:
        return m_tracks;
    case 2109:
        return m_rings;
    case 2108:
        return m_legends;
    case 2117:
        return m_lightning;
    default:
        return nullptr;
    }
}

void CAnimationCreationDlg::InitControls()
{
    // The ranges must be set before the values are transferred: with Qt's default spin box limit
    // of 99, a maximum of 500 would be cut to 99.
    m_subSample->setRange(1, 16);
    m_subSample->setTickInterval(1);
    m_maximum->setRange(1, 32767);
    TransferToControls();
    SetStickyKey(plat::HKEY_CURRENT_USER, plat::Format("%s\\%s", kStickyThingsKey, "Add animation frame"));
    CScriptableDialog::InitControls();
}

// Values outside a control's range are shown clamped, for example a sub-sample of 40 as 16, while
// m_settings keeps its own value until TransferFromControls.
void CAnimationCreationDlg::TransferToControls()
{
    const CAnimationCreationDlgSettings& s = m_settings;
    m_overlays->setChecked(s.mapOverlays);
    m_station->setChecked(s.station);
    m_points->setChecked(s.pointFeatures);
    m_tracks->setChecked(s.trackFeatures);
    m_rings->setChecked(s.rangeRings);
    m_legends->setChecked(s.legends);
    m_lightning->setChecked(s.lightning);
    // findText gives -1 for a frequency that is not offered, which leaves the combo box without a
    // selection.
    m_frequency->setCurrentIndex(
        m_frequency->findText(QString::fromStdString(plat::Format("%d\xC2\xB0", s.legendFrequency))));
    m_subSample->setValue(std::clamp(s.subSample, 1, 16));
    // Set directly because the slider emits valueChanged only when its value really changes.
    m_subSampleText->setText(QString::fromStdString(plat::Format("1:%d", m_subSample->value())));
    m_maximum->setValue(std::clamp(s.maximum, 1, 32767));
    m_unit->setCurrentIndex(std::clamp(s.maximumUnit, 0, 2));
    m_fileName->setText(QString::fromStdString(s.fileName));
    UpdateControlStates();
}

// If the base class refuses, the settings are left untouched here.
bool CAnimationCreationDlg::TransferFromControls()
{
    if (!CScriptableDialog::TransferFromControls())
        return false;
    CAnimationCreationDlgSettings& s = m_settings;
    s.mapOverlays = m_overlays->isChecked();
    s.station = m_station->isChecked();
    s.pointFeatures = m_points->isChecked();
    s.trackFeatures = m_tracks->isChecked();
    s.rangeRings = m_rings->isChecked();
    s.legends = m_legends->isChecked();
    s.lightning = m_lightning->isChecked();
    // atoi stops at the degree sign, so "15°" gives 15. Without a selection the earlier frequency
    // is kept.
    if (m_frequency->currentIndex() >= 0)
        s.legendFrequency = std::atoi(m_frequency->currentText().toStdString().c_str());
    s.subSample = m_subSample->value();
    s.maximum = m_maximum->value();
    // No selection is index -1, which becomes 0, frames.
    s.maximumUnit = std::max(0, m_unit->currentIndex());
    s.fileName = m_fileName->text().trimmed().toStdString();
    return true;
}

// Trims the name as TransferFromControls does, so a name of blanks only cannot be added.
void CAnimationCreationDlg::UpdateControlStates()
{
    m_frequencyLabel->setEnabled(m_legends->isChecked());
    m_frequency->setEnabled(m_legends->isChecked());
    m_add->setEnabled(!m_fileName->text().trimmed().isEmpty());
}

// Without an application object the dialog still works, with time display 0 and no preview folder.
// Cancelling keeps the name already entered.
void CAnimationCreationDlg::OnChooseFile()
{
    const COstrelApp* app = GetOstrelApp();
    CBrellinFileDialog dialog(false, "qam", m_fileName->text().toStdString(), "Choose", "Cancel", 0,
                              "Zelk animation (*.qam)|*.qam||", this, app ? app->m_timeDisplay : 0);
    dialog.setWindowTitle("Choose animation");
    if (app)
        dialog.SetPreviewFolder(app->m_temporaryPath);
    dialog.SetStickyKey("Software\\Brellin\\Zelk\\Sticky things");
    if (dialog.DoModal() == plat::IDOK)
        m_fileName->setText(QString::fromStdString(dialog.GetPathName()));
}

// Returns true only when a frame was added. The dialog is not closed here, so further frames can
// follow.
bool CAnimationCreationDlg::OnAddFrame()
{
    m_error.clear();
    // Records the reason even when no box is shown. It adds the full stop itself, so reasons come
    // without one.
    const auto fail = [this](const std::string& why) {
        m_error = why;
        if (m_runMode != 1) {
            std::string message = "The animation frame could not be added.";
            if (!why.empty())
                message += plat::Format("\n\n%s.", why.c_str());
            plat::MessageBox(this, message, kBoxCaption, plat::MB_OK | plat::MB_ICONSTOP);
        }
        return false;
    };
    if (!TransferFromControls())
        return false;
    // dynamic_cast of a null pointer is null, so an unbound image and one of another type end in
    // the same error.
    auto* doc = dynamic_cast<CImageDoc*>(m_imageDoc);
    auto* view = dynamic_cast<CImageView*>(m_imageView);
    if (!doc || !view || !view->GetControl())
        return fail("The associated image has not been set");

    CProgressDlg progressDialog(nullptr);
    progressDialog.Show(this, std::string());
    progressDialog.EnableCancel(true);
    progressDialog.SetStatusText("Preparing to animate...");
    CProgressDlgProgressNotification progress(&progressDialog, 1);
    // Called once the window is set up but before the run starts, so the hook can act on the
    // window in time.
    if (g_progressHook)
        g_progressHook(progressDialog);
    std::string error;
    TAnimationFrameAdded added;
    // The callbacks capture locals by reference, which holds because they are called on this
    // thread during the call. A warning is shown but does not reach m_error.
    const bool ok = AddAnimationFrame(
        *doc, *view, m_settings, error, &progress,
        [&](const std::string& text) { progressDialog.SetStatusText(text, true); },
        [this](const std::string& text) {
            if (m_runMode != 1)
                plat::MessageBox(this, text, kBoxCaption, plat::MB_OK | plat::MB_ICONSTOP);
        },
        &added);
    // Closed before any result box appears.
    progressDialog.DestroyWindow();
    // A cancelled run has an empty error: it passes both branches without a message and returns
    // false.
    if (!ok && !error.empty())
        return fail(error);
    if (ok && m_runMode != 1)
        plat::MessageBox(
            this,
            plat::Format("The frame was added to the animation \"%s\", which now holds %d frame%s.",
                         added.path.c_str(), added.frames, added.frames == 1 ? "" : "s"),
            kBoxCaption, plat::MB_OK | plat::MB_ICONINFORMATION);
    return ok;
}

// The image is bound before DoModal because OnAddFrame fails without it. Each use of the command
// makes a new dialog.
void RegisterAnimationCreationCommand()
{
    RegisterImageViewDialog(viewcmd::AddAnimationFrame, [](CImageView& view, QWidget* parent) {
        CAnimationCreationDlg dialog(parent);
        dialog.BindImage(view.GetDocument(), &view);
        dialog.DoModal();
    });
}
