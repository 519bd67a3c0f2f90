/*
 * Lets the user change the swathe angle of the bound image, navigating the image first if it has
 * no navigation yet. BindImage supplies the document and view, then InitControls decides whether
 * the angle applies and fills in the present value. OnOK checks the entry and either changes the
 * existing navigation or creates one and gives it the angle. The two flags set by InitControls
 * carry that decision over to OnOK.
 */
#include "shell/SwatheAngleDlg.h"

#include "documents/ImageDoc.h"
#include "navigation/SGP4Navigation.h"
#include "navigation/SatelliteSettings.h"
#include "platform/base/Format.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "views/ImageView.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>
#include <cstdlib>

CSwatheAngleSettingsDlg::CSwatheAngleSettingsDlg(QWidget* parent) : CStickyDlg(261, parent)
{
    setWindowTitle("Swathe angle");
    auto* top = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QString::fromUtf8("New swathe angle: \xC2\xB1"), this));
    m_edit = new QLineEdit(this);
    row->addWidget(m_edit);
    row->addWidget(new QLabel(QString::fromUtf8("\xC2\xB0"), this));
    top->addLayout(row);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { OnCancel(); });
    top->addWidget(buttons);
}

// Must come before InitControls, which inspects both. The pointers are not owned and are used
// again in OnOK, so document and view must live as long as the dialog is open.
void CSwatheAngleSettingsDlg::BindImage(CImageDoc* doc, CImageView* view)
{
    m_doc = doc;
    m_view = view;
}

void CSwatheAngleSettingsDlg::InitControls()
{
    SetStickyKey(plat::HKEY_CURRENT_USER, plat::Format("%s\\%s", kStickyThingsKey, "Swathe angle"));
    const COstrelApp* app = GetOstrelApp();
    SetRemember(app && app->m_floatingWindows != 0);
    // Both flags start afresh, so a result for an earlier image cannot carry over to the one bound
    // now.
    m_applicable = false;
    m_notYetNavigated = false;
    // The type check is what makes the cast to CSGP4Navigation valid; navigation of another type
    // leaves the dialog not applicable.
    if (m_doc && m_doc->Definition.Navigation && m_doc->Definition.Navigation->GetType() == 7) {
        m_applicable = true;
        const auto* navigation = static_cast<const CSGP4Navigation*>(m_doc->Definition.Navigation.get());
        // An angle of zero or less is not shown and m_text keeps what it held. An angle of 55.37
        // appears as "55.3700".
        if (navigation->GetSwatheAngle() > 0)
            m_text = plat::Format("%.4f", navigation->GetSwatheAngle());
    } else if (m_doc && !m_doc->Definition.Navigation && m_view) {
        // A pass image whose satellite's orbit can be followed: OK navigates it with the angle.
        TImageNavigationSource source;
        CSatelliteSettings settings;
        // An empty result counts as success here: the view has found a source and filled in the
        // settings, from which the angle is proposed.
        if (m_view->GetPassNavigationSource(false, &source, &settings).empty()) {
            m_applicable = true;
            m_notYetNavigated = true;
            if (settings.m_swathe > 0)
                m_text = plat::Format("%.4f", static_cast<float>(settings.m_swathe));
        }
    }
    // Comes after m_text is settled, as this is what puts it into the edit box.
    TransferToControls();
    CStickyDlg::InitControls();
}

void CSwatheAngleSettingsDlg::DoDataExchange(plat::DataExchange& dx)
{
    plat::DDX_Text(dx, m_edit, m_text);
}

void CSwatheAngleSettingsDlg::OnOK()
{
    if (!UpdateData(true))
        return;
    const double angle = std::strtod(m_text.c_str(), nullptr);
    // Both limits are accepted, so 35 and 70 pass and 34.9 does not. Text that is no number makes
    // strtod return 0, which falls below the range and is refused as well.
    if (m_text.find_first_not_of(" \t") == std::string::npos || angle < 35.0 || angle > 70.0) {
        plat::MessageBox(this,
                         plat::Format("The swathe angle must be between %.1f and %.1f degrees.", 35.0, 70.0),
                         kBoxCaption, plat::MB_OK | plat::MB_ICONEXCLAMATION);
        m_edit->clear();
        m_edit->setFocus();
        m_edit->selectAll();
        return;
    }
    // The document's navigation is tested again, because this branch is meant for an image that
    // still has none when OK is pressed.
    if (m_applicable && m_notYetNavigated && m_doc && m_view && !m_doc->Definition.Navigation) {
        m_edit->repaint();
        // The pass is navigated as the Navigate command does it, then takes the angle entered
        // (as single precision, the orbit record's width).
        if (m_view->Navigate(false, false) && m_doc->Definition.Navigation &&
            m_doc->Definition.Navigation->GetType() == 7) {
            static_cast<CSGP4Navigation*>(m_doc->Definition.Navigation.get())
                ->SetSwatheAngle(static_cast<float>(angle));
            m_view->RedrawOverlays();
        }
        m_doc->SetModifiedFlag(true);
    } else if (m_applicable && m_doc && m_doc->Definition.Navigation) {
        // Draws the edit box now, since the recalculation that follows holds up the event loop.
        m_edit->repaint();
        plat::WaitCursor wait;
        // Without an application or a main frame the angle is still changed, just with no status
        // message.
        CMainFrame* frame = GetOstrelApp() ? GetOstrelApp()->GetMainFrame() : nullptr;
        if (frame)
            frame->ShowStatusMessage("Recalculating navigation...");
        static_cast<CSGP4Navigation*>(m_doc->Definition.Navigation.get())->SetSwatheAngle(angle);
        if (m_view)
            m_view->RedrawOverlays();
        m_doc->SetModifiedFlag(true);
        if (frame)
            frame->SetStatusMessage(false);
    }
    // Also reached when the angle does not apply to the image; a valid entry then closes the
    // dialog and changes nothing in the document.
    EndDialog(plat::IDOK);
}
