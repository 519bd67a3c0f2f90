/*
 * Shows a borderless start-up window with a painted picture, a status line and a version line. The
 * constructor lays out the labels, and OnInitDialog fills in the picture and version, then sizes
 * and centres the window. SetVersion has to come before OnInitDialog, which reads the numbers
 * once, while SetStatus takes effect from the time the window exists.
 */
#include "shell/SplashDlg.h"

#include "core/TextFunctions.h"
#include "core/gui/WindowFunctions.h"

#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QScreen>
#include <QVBoxLayout>

namespace {
// The splash picture: a night sky over an orbit.
QPixmap SplashPicture()
{
    QPixmap pm(360, 160);
    QPainter p(&pm);
    QLinearGradient g(0, 0, 0, 160);
    g.setColorAt(0, QColor(8, 16, 48));
    g.setColorAt(1, QColor(24, 64, 120));
    p.fillRect(pm.rect(), g);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(200, 220, 255), 2));
    p.setBrush(Qt::NoBrush);
    // This ellipse and the disc below have their centres under the bottom edge at 160, so just
    // their upper parts show. Both reach up to y = 110 (170 - 60 and 200 - 90), and the disc is
    // painted over the line.
    p.drawEllipse(QPointF(180, 170), 150, 60);
    p.setBrush(QColor(40, 120, 200));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(180, 200), 90, 90);
    p.setBrush(QColor(255, 220, 120));
    p.drawEllipse(QPointF(300, 128), 5, 5);
    return pm;
}
} // namespace

CSplashDlg::CSplashDlg(QWidget* parent) : plat::Dialog(parent)
{
    setWindowFlags(Qt::SplashScreen | Qt::FramelessWindowHint);
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(1, 1, 1, 6);
    m_picture = new QLabel(this);
    layout->addWidget(m_picture);
    m_status = new QLabel("Initialising...", this);
    m_status->setContentsMargins(6, 0, 6, 0);
    layout->addWidget(m_status);
    m_version = new QLabel(this);
    m_version->setAlignment(Qt::AlignRight);
    m_version->setContentsMargins(6, 0, 6, 0);
    layout->addWidget(m_version);
    // The selector names the class, so the labels inside do not get a border too. The margins of 1
    // in the layout leave room for it.
    setStyleSheet("CSplashDlg { border: 1px solid black; }");
}

CSplashDlg::~CSplashDlg() = default;

bool CSplashDlg::OnInitDialog()
{
    plat::Dialog::OnInitDialog();
    m_picture->setPixmap(SplashPicture());
    TFileVersion v;
    v.major = m_major;
    v.minor = m_minor;
    v.release = m_release;
    m_version->setText(QString::fromStdString("v" + FormatVersion(&v)));
    // The size depends on the picture and the version text, so it is adjusted after both are set
    // and before the centring, which uses the final rectangle.
    adjustSize();
    if (QScreen* s = screen())
        move(s->geometry().center() - rect().center());
    return true;
}

void CSplashDlg::SetStatus(const std::string& text)
{
    // A text given before the window exists is dropped, not kept for later; the label then still
    // reads "Initialising...".
    if (HasWindow())
        SetWindowTextIfChanged(m_status, text, true);
}

std::string CSplashDlg::GetStatus() const
{
    return m_status->text().toStdString();
}

std::string CSplashDlg::GetVersionText() const
{
    return m_version->text().toStdString();
}
