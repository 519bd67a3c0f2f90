#include "views/InfoWind.h"

#include "documents/ImageDoc.h"
#include "platform/base/Format.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QTextCursor>

CInfoWind::CInfoWind(QWidget* parent) : QWidget(parent), m_edit(new QPlainTextEdit(this))
{
    m_edit->setReadOnly(true);
    m_edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_edit->setGeometry(0, 0, width(), height());
}

CInfoWind::~CInfoWind() = default;

void CInfoWind::RefreshText()
{
    if (!m_document || !m_edit)
        return;
    const std::string text = plat::Format("%s\r\n\r\n%s", m_document->GetTitleText().c_str(),
                                          m_document->GetInformationText().c_str());
    // An unchanged text is not set again, so the selection and scroll position stay.
    QString shown = QString::fromStdString(text);
    shown.remove(QChar('\r'));
    if (m_edit->toPlainText() != shown)
        m_edit->setPlainText(shown);
}

std::string CInfoWind::GetText() const
{
    // The edit keeps line ends as single breaks; the text it shows has CR LF ends.
    QString t = m_edit->toPlainText();
    t.replace(QChar('\n'), QStringLiteral("\r\n"));
    return t.toStdString();
}

void CInfoWind::OnUpdate(intptr_t hint)
{
    if (hint == 6 || hint == 20)
        RefreshText();
}

bool CInfoWind::CanCopy() const
{
    return m_edit && m_edit->textCursor().hasSelection();
}

void CInfoWind::OnEditCopy()
{
    if (!CanCopy())
        return;
    // The copy keeps the CR LF line ends of the text.
    QString selected = m_edit->textCursor().selectedText();
    selected.replace(QChar(0x2029), QStringLiteral("\r\n"));
    QGuiApplication::clipboard()->setText(selected);
}

void CInfoWind::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    if (m_edit)
        m_edit->setGeometry(0, 0, e->size().width(), e->size().height());
}

bool CInfoWind::GetCommandState(int id, bool* enabled, bool* checked)
{
    if (id != kCopyCommand)
        return false;
    if (enabled)
        *enabled = CanCopy();
    if (checked)
        *checked = false;
    return true;
}

bool CInfoWind::OnCommand(int id)
{
    if (id != kCopyCommand)
        return false;
    OnEditCopy();
    return true;
}
