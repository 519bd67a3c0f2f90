/*
 * Runs a modal dialog that applies one convolution filter to the bound image at a strength from 1
 * to 10. The slider writes the strength straight into the filter, and each application first
 * stores the view or restores it from the stored copy, then lets the image control do the
 * filtering under a progress dialog. m_applied ties the steps together: it decides between storing
 * and restoring, whether OK marks the document modified, and whether Cancel brings the stored
 * image back. The filter belongs to the caller and must outlive the dialog.
 */
#include "processing/gui/FilterDlg.h"

#include "controls/ProgressDlg.h"
#include "documents/ImageDoc.h"
#include "platform/base/Format.h"
#include "processing/ConvolutionFilter.h"
#include "shell/AppSettings.h"
#include "shell/OstrelApp.h"
#include "shell/PlacementMemory.h"
#include "views/ImageView.h"
#include "views/ImageViewCommands.h"
#include "views/OstrelImageControl.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>

namespace {
std::function<void(CProgressDlg&)> g_progressHook;
}

// Settings of another type pass on only the base class's part; the strength is then left as it
// was.
CSettings& CFilterDlgSettings::CopyFrom(const CSettings& other)
{
    CSettings::CopyFrom(other);
    if (const auto* o = dynamic_cast<const CFilterDlgSettings*>(&other))
        m_strength = o->m_strength;
    return *this;
}

void CFilterDlgSettings::SetDefaults()
{
    CSettings::SetDefaults();
    m_strength = 1;
}

// Delegates first, so the controls exist before the filter is set. Setting it changes only the
// stored strength; the slider follows in TransferToControls.
CFilterDlg::CFilterDlg(CConvolutionFilter* filter, QWidget* parent) : CFilterDlg(parent)
{
    SetFilter(filter);
}

CFilterDlg::CFilterDlg(QWidget* parent) : CScriptableDialog(kTemplateId, parent)
{
    setWindowTitle("Filter");
    auto* top = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel("Severity:", this));
    m_slider = new QSlider(Qt::Horizontal, this);
    // The same limits as the clamp in TransferToControls; change both together.
    m_slider->setRange(1, 10);
    m_slider->setTickInterval(1);
    m_slider->setTickPosition(QSlider::TicksBelow);
    m_slider->setPageStep(1);
    row->addWidget(m_slider, 1);
    m_label = new QLabel("1", this);
    m_label->setMinimumWidth(24);
    row->addWidget(m_label);
    top->addLayout(row);
    auto* buttons = new QHBoxLayout;
    m_apply = new QPushButton("Apply filter", this);
    buttons->addWidget(m_apply);
    buttons->addStretch(1);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->addWidget(box);
    top->addLayout(buttons);
    connect(m_slider, &QSlider::valueChanged, this, [this](int value) { OnSliderMoved(value); });
    connect(m_apply, &QPushButton::clicked, this, [this] { OnApplyFilter(); });
    connect(box, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(box, &QDialogButtonBox::rejected, this, [this] { OnCancel(); });
}

void CFilterDlg::SetProgressHook(std::function<void(CProgressDlg&)> hook)
{
    g_progressHook = std::move(hook);
}

// The filter is borrowed, not copied. Passing null keeps the strength held in the settings and
// makes OnApplyFilter refuse to run.
void CFilterDlg::SetFilter(CConvolutionFilter* filter)
{
    m_filter = filter;
    if (filter)
        m_settings.m_strength = filter->GetStrength();
}

// Null when no document is bound or the bound one is not an image document, so callers test the
// result.
CImageDoc* CFilterDlg::Document() const
{
    return dynamic_cast<CImageDoc*>(m_imageDoc);
}

CImageView* CFilterDlg::View() const
{
    return dynamic_cast<CImageView*>(m_imageView);
}

void CFilterDlg::InitControls()
{
    plat::WaitCursor wait;
    if (m_filter) {
        // The key ends in the filter's name, so each filter's dialog remembers its own placement.
        // It is set before the base class's InitControls runs.
        SetStickyKey(plat::HKEY_CURRENT_USER,
                     plat::Format("%s\\%s", kStickyThingsKey, m_filter->GetName().c_str()));
        SetRemember(RemembersDialogPlacements());
        setWindowTitle(QString::fromStdString(m_filter->GetName()));
    }
    TransferToControls();
    CScriptableDialog::InitControls();
}

void CFilterDlg::TransferToControls()
{
    m_sliderValue = std::clamp(m_settings.m_strength, 1, 10);
    m_labelText = plat::Format("%d", m_sliderValue);
    // Without the block, setValue would run OnSliderMoved, which writes the clamped value back
    // into the settings and the filter.
    const QSignalBlocker block(m_slider);
    m_slider->setValue(m_sliderValue);
    m_label->setText(QString::fromStdString(m_labelText));
}

bool CFilterDlg::TransferFromControls()
{
    m_sliderValue = m_slider->value();
    m_settings.m_strength = m_sliderValue;
    return true;
}

// The strength reaches the filter at every move, so OnApplyFilter need not read the slider.
void CFilterDlg::OnSliderMoved(int value)
{
    m_sliderValue = value;
    m_settings.m_strength = value;
    m_labelText = plat::Format("%d", value);
    m_label->setText(QString::fromStdString(m_labelText));
    if (m_filter)
        m_filter->SetStrength(value);
}

void CFilterDlg::ShowError(const std::string& text)
{
    // Run mode 1 shows no box; the caller then has only the false result to go by.
    if (m_runMode != 1)
        plat::MessageBox(this, text, kBoxCaption, plat::MB_OK | plat::MB_ICONSTOP);
}

bool CFilterDlg::OnApplyFilter()
{
    CImageDoc* doc = Document();
    CImageView* view = View();
    const std::string name = m_filter && !m_filter->GetName().empty()
                                 ? plat::Format(" \"%s\"", m_filter->GetName().c_str())
                                 : std::string();
    // Shows the message and returns false, so a failing step can leave with a single return
    // statement.
    const auto fail = [&](const std::string& why) {
        std::string message = plat::Format("The%s filter could not be applied to the image.", name.c_str());
        if (!why.empty())
            message += plat::Format("\n\n%s.", why.c_str());
        ShowError(message);
        return false;
    };
    if (!doc || !view || !view->GetControl())
        return fail("The associated image has not been set");
    if (!m_filter)
        return fail("The associated filter instance has not been created");
    COSTRELImageControl* control = view->GetControl();

    CProgressDlg progressDialog(nullptr);
    progressDialog.Show(this, std::string());
    progressDialog.EnableCancel(true);
    progressDialog.SetStatusText("Preparing...");
    CProgressDlgProgressNotification progress(&progressDialog, 1);
    if (g_progressHook)
        g_progressHook(progressDialog);

    // Every application starts from the image as it was before the first,
    // so that strengths never pile up.
    const bool ready = m_applied ? view->RestoreView(true, false, false) : view->StoreView(false, true);
    // The progress dialog is taken down before the message box appears, here as on the other ways
    // out.
    if (!ready) {
        progressDialog.DestroyWindow();
        return fail("An undo state could not be created");
    }
    // Cleared while the filter runs: the view now holds the unfiltered image, and only a
    // successful run sets the flag again.
    m_applied = false;
    progressDialog.SetStatusText(plat::Format("%s...", m_filter->GetProgressText().c_str()));
    const bool ok = control->ApplyFilter(m_filter, &progress);
    m_applied = ok;
    const bool cancelled = progress.IsCancelled();
    // A failed or cancelled run may have changed part of the image, so the stored copy is put back
    // before the redraw.
    if (!ok || cancelled)
        view->RestoreView(true, false, false);
    control->Redraw(false);
    progressDialog.DestroyWindow();
    if (!ok)
        return fail(control->GetLastErrorText());
    return !cancelled;
}

// The document is marked modified only when a filter was applied; pressing OK straight away leaves
// the flag alone.
void CFilterDlg::OnOK()
{
    if (m_applied)
        if (CImageDoc* doc = Document())
            doc->SetModifiedFlag(true);
    // The kept result is the new starting point: an undo copy left behind
    // would send the next dialog's undo back past it.
    if (CImageView* view = View())
        view->RestoreView(false, true, false);
    CScriptableDialog::OnOK();
}

// m_applied is passed on so that the stored image is brought back only when there is a filtered
// one to replace.
void CFilterDlg::OnCancel()
{
    if (CImageView* view = View()) {
        view->RestoreView(m_applied, true, true);
        if (m_applied && view->GetControl())
            view->GetControl()->Redraw(false);
    }
    CScriptableDialog::OnCancel();
}

void RegisterFilterCommands()
{
    // Wraps a filter factory into a command. Each call makes a new filter, so a strength set in
    // one dialog does not carry into the next, and the filter is declared before the dialog so
    // that it is destroyed after it.
    const auto run = [](auto makeFilter) {
        return [makeFilter](CImageView& view, QWidget* parent) {
            auto filter = makeFilter();
            CFilterDlg dialog(&filter, parent);
            dialog.BindImage(view.GetDocument(), &view);
            dialog.DoModal();
        };
    };
    RegisterImageViewDialog(viewcmd::Sharpen, run([] { return CSharpenFilter(); }));
    RegisterImageViewDialog(viewcmd::Soften, run([] { return CSoftenFilter(); }));
    RegisterImageViewDialog(viewcmd::ExtractEdges, run([] { return CExtractEdgesFilter(); }));
}
