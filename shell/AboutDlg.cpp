/*
 * Builds and fills the about box and the page of acknowledgements on its tab. The constructors
 * only create the widgets and lay them out, with placeholders where a text depends on the running
 * program. InitControls and OnInitDialog then fill them in: the box takes its version from the
 * application object, derives the link targets from the link texts and creates the page, which
 * joins its two notices into one text. Child widgets belong to their Qt parents, so nothing is
 * deleted here except a page that could not be created.
 */
#include "shell/AboutDlg.h"

#include "controls/HyperLink.h"
#include "core/TextFunctions.h"
#include "platform/base/Format.h"
#include "shell/AppSettings.h"
#include "shell/OstrelApp.h"

#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStyle>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

const char* kPostalAddress = "Brellin\n1 Orbit Lane\nExampleton EX1 2AB\nUnited Kingdom";
const char* kTelephone = "Telephone +44 1632 960 123\nFax +44 1632 960 124";
const char* kNotice = "Copyright \xC2\xA9 Brellin. All rights reserved.";
const char* kAcknowledgements =
    "Zelk was written by Brellin for the ground stations of its customers.\r\n\r\n"
    "The AVHRR geolocation follows the SGP4 orbit model of the United States Air Force Space Command as "
    "published by Vallado, Crawford, Hujsak and Kelso (2006).";
const char* kLibraries =
    "Zelk uses Qt, SQLite, libxml2, libpng, libjpeg-turbo, giflib, libtiff, libgeotiff, zlib, bzip2, LZ4, "
    "minizip, GeographicLib, libcurl and GnuTLS, each under its own licence. Map projection formulas follow "
    "Snyder, J. P., Map Projections: A Working Manual, U.S. Geological Survey Professional Paper 1395 (1987).";

QPixmap LogoPicture()
{
    QPixmap pm(64, 64);
    // A new pixmap has undefined contents, so it is cleared first; the corners outside the disc
    // then stay transparent.
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(24, 64, 120));
    p.setPen(Qt::NoPen);
    p.drawEllipse(4, 4, 56, 56);
    p.setPen(QPen(QColor(200, 220, 255), 3));
    p.setBrush(Qt::NoBrush);
    // Qt counts arc angles in sixteenths of a degree: 360 * 16 = 5760 is the full turn, which
    // closes the ring.
    p.drawArc(10, 22, 44, 20, 0, 360 * 16);
    return pm;
}

} // namespace

CBrellinAboutAcknowledgmentsDlg::CBrellinAboutAcknowledgmentsDlg(QWidget* parent) : CSettingsDlg(3502, parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    m_edit = new QPlainTextEdit(this);
    m_edit->setReadOnly(true);
    layout->addWidget(m_edit);
}

bool CBrellinAboutAcknowledgmentsDlg::OnInitDialog()
{
    // The page lies on a tab: it shows the tab's background.
    // Qt never paints a parent's background over its children, so the edit
    // needs no redrawing after the page is erased as it does under Windows.
    m_themeHelper.EnableThemeDialogTexture(this, theme::ETDT_ENABLETAB);
    // The text is built here and not in the constructor, so GetText gives an empty string until
    // this has run.
    m_text = std::string(kAcknowledgements) + "\r\n\r\n" + kLibraries;
    m_edit->setPlainText(QString::fromStdString(m_text));
    return CSettingsDlg::OnInitDialog();
}

CBrellinAboutDlg::CBrellinAboutDlg(QWidget* parent) : CStickyDlg(3500, parent)
{
    setWindowTitle("About");
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout();
    m_icon = new QLabel(this);
    top->addWidget(m_icon);
    auto* texts = new QVBoxLayout();
    // Both placeholders stay until InitControls runs; GetProgramText and GetVersionText return
    // them if called before.
    m_program = new QLabel("(program)", this);
    m_version = new QLabel("(version)", this);
    m_notice = new QLabel(this);
    texts->addWidget(m_program);
    texts->addWidget(m_version);
    texts->addWidget(m_notice);
    top->addLayout(texts, 1);
    auto* logo = new QLabel(this);
    logo->setPixmap(LogoPicture());
    top->addWidget(logo);
    layout->addLayout(top);
    m_tabs = new QTabWidget(this);
    m_tabs->setMinimumSize(380, 160);
    layout->addWidget(m_tabs, 1);
    auto* contact = new QHBoxLayout();
    contact->addWidget(new QLabel(QString::fromUtf8(kPostalAddress), this), 1);
    auto* reach = new QVBoxLayout();
    reach->addWidget(new QLabel(QString::fromUtf8(kTelephone), this));
    // InitControls builds the target of each link from its text, so a change here changes both.
    m_mail = new CXHyperLink("info@brellin.example", this);
    m_web = new CXHyperLink("www.brellin.example", this);
    reach->addWidget(m_mail);
    reach->addWidget(m_web);
    contact->addLayout(reach);
    layout->addLayout(contact);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &CBrellinAboutDlg::accept);
    layout->addWidget(buttons);
}

CBrellinAboutDlg::~CBrellinAboutDlg() = default;

// Call it once per box: a second call would add another acknowledgements tab.
void CBrellinAboutDlg::InitControls()
{
    plat::WaitCursor wait;
    // Only a box that already has a sticky key gets a sub-key of its own; an empty one would
    // otherwise become just "\About".
    if (!GetStickyKey().empty()) {
        SetStickyKey(GetStickyRoot(), GetStickyKey() + "\\About");
        SetRemember(true);
        SetResizable(true);
    }
    QIcon icon = GetProgramIcon();
    if (icon.isNull())
        icon = style()->standardIcon(QStyle::SP_ComputerIcon);
    m_icon->setPixmap(icon.pixmap(32, 32));
    m_program->setText(QString::fromUtf8(kAppTitle));
    // Without an application object v keeps its initial value, so a version line is still shown.
    TFileVersion v;
    if (COstrelApp* app = GetOstrelApp())
        v = app->m_fileVersion;
    m_version->setText(QString::fromStdString(
        plat::Format("Version %s (file format v%d)", FormatVersion(&v).c_str(), kFileFormatVersion)));
    m_notice->setText(QString::fromUtf8(kNotice));
    m_mail->SetURL("mailto:" + m_mail->text().toStdString());
    m_web->SetURL("https://" + m_web->text().toStdString());
    // The tab widget places its pages in its display area and keeps them
    // there as the box is resized, and shows only the selected one, so the
    // page needs no measured area or smallest size of its own.
    auto* page = new CBrellinAboutAcknowledgmentsDlg(m_tabs);
    // The tab widget takes the page only when it was created. A failed one is deleted at once, as
    // it would otherwise stay behind as a child of m_tabs without a tab.
    if (page->Create(m_tabs)) {
        m_tabs->addTab(page, "Acknowledgements");
        page->show();
    } else {
        delete page;
    }
    // Comes last, so that the base class finds the key, the texts and the page already set.
    CStickyDlg::InitControls();
}

std::string CBrellinAboutDlg::GetProgramText() const
{
    return m_program->text().toStdString();
}

std::string CBrellinAboutDlg::GetVersionText() const
{
    return m_version->text().toStdString();
}
