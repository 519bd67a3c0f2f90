/*
 * Shows a formula read-only in a child widget meant to sit inside a pop-up, and gives formula
 * editors two helpers: one fills a list of the language's words, the other marks where a parse
 * stopped.
 */
#include "processing/gui/FormulaDlg.h"

#include "processing/Formula.h"

#include <QComboBox>
#include <QFont>
#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QVBoxLayout>
#include <algorithm>

CFormulaDlg::CFormulaDlg(QWidget* parent) : plat::Dialog(parent)
{
    // Qt::Widget makes the dialog an ordinary child, so it can lie inside the pop-up instead of
    // opening as a window of its own.
    setWindowFlags(Qt::Widget);
    // The viewer hangs below its button like a note: the window colour, not the face colour.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    m_edit = new QPlainTextEdit(this);
    m_edit->setObjectName("1197");
    m_edit->setReadOnly(true);
    m_edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_edit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    layout->addWidget(m_edit);
    auto* close = new QPushButton("Close", this);
    connect(close, &QPushButton::clicked, this, [this] { OnCancel(); });
    layout->addWidget(close, 0, Qt::AlignRight);
    resize(320, 160);
}

CFormulaDlg::~CFormulaDlg() = default;

bool CFormulaDlg::OnInitDialog()
{
    // "Lucida Console" where it exists, else the system's fixed font.
    QFont font("Lucida Console", 9);
    // The list is checked because QFont accepts an unknown family and quietly substitutes another,
    // possibly one that is not fixed in width.
    if (!QFontDatabase::families().contains("Lucida Console")) {
        font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        font.setPointSize(9);
    }
    m_edit->setFont(font);
    return plat::Dialog::OnInitDialog();
}

// Closing hides the pop-up that hosts the viewer, not the viewer itself.
void CFormulaDlg::OnCancel()
{
    // A parent that is not a CPopup is left alone; the viewer then hides itself.
    if (auto* popup = qobject_cast<CPopup*>(parentWidget()))
        popup->Close(true, true);
    else
        hide();
}

void CFormulaDlg::SetFormulaText(const std::string& text)
{
    m_edit->setPlainText(QString::fromStdString(text));
    // textCursor returns a copy, so the moved cursor has to be set back. At the start of the text,
    // a long formula shows its beginning.
    QTextCursor cursor = m_edit->textCursor();
    cursor.clearSelection();
    cursor.movePosition(QTextCursor::Start);
    m_edit->setTextCursor(cursor);
}

std::string CFormulaDlg::GetFormulaText() const
{
    return m_edit->toPlainText().toStdString();
}

void CFormulaDlg::XPopupCtrlEvent::Opened()
{
    m_owner->m_edit->setFocus();
}

// Item n of the list describes element n of rows, so an editor can look up the chosen word by the
// list's current index. rows must not be null.
void FillFunctionList(QComboBox* list, const CFormula& formula, std::vector<TFormulaOperator>* rows)
{
    list->clear();
    formula.FillReservedList(rows, true);
    for (const TFormulaOperator& row : *rows) {
        list->addItem(QString::fromStdString(row.Name));
        list->setItemData(list->count() - 1, QString::fromStdString(CFormula::FormatReservedHelp(&row)),
                          Qt::ToolTipRole);
    }
    // Qt selects the first item added to an empty combo box; this takes that selection back.
    list->setCurrentIndex(-1);
}

void SelectParseError(QPlainTextEdit* box, const CFormula& formula)
{
    // The parser counts lines from 1, the document counts blocks from 0. A line number outside the
    // text gives an invalid block, and then only the focus moves.
    const QTextBlock block = box->document()->findBlockByNumber(formula.GetParseErrorLine() - 1);
    if (block.isValid()) {
        QTextCursor cursor(block);
        // block.length() counts the line's separator as well, so an 8-character line has length 9
        // and the selection stops at 8. A negative position becomes 0.
        const int length = std::min(std::max(formula.GetParseErrorPosition(), 0), block.length() - 1);
        cursor.movePosition(QTextCursor::Right, QTextCursor::KeepAnchor, length);
        box->setTextCursor(cursor);
    }
    box->setFocus();
}
