/*
 * Reads and edits the entries of a QComboBox by index, passing text between Qt strings and UTF-8
 * std::string. A null box counts as an empty list: changes do nothing and lookups give -1 or an
 * empty string.
 */
#include "platform/gui/ComboBoxList.h"

#include <QComboBox>
#include <QString>

namespace plat {

int ComboBoxList::GetCount() const
{
    return m_box ? m_box->count() : 0;
}

std::string ComboBoxList::GetText(int index) const
{
    return m_box && index >= 0 && index < m_box->count() ? m_box->itemText(index).toStdString()
                                                         : std::string();
}

void ComboBoxList::ResetContent()
{
    if (m_box)
        m_box->clear();
}

int ComboBoxList::InsertString(int index, const std::string& text)
{
    if (!m_box)
        return -1;
    // An index outside 0..count appends: with 3 entries, both -1 and 7 become 3, and that actual
    // position is returned.
    if (index < 0 || index > m_box->count())
        index = m_box->count();
    const bool noneSelected = m_box->currentIndex() < 0;
    m_box->insertItem(index, QString::fromStdString(text));
    // Qt selects the first entry put into an empty box; the lists filled
    // here leave the choice to their dialogs.
    if (noneSelected && m_box->currentIndex() >= 0)
        m_box->setCurrentIndex(-1);
    return index;
}

int ComboBoxList::FindStringExact(const std::string& text) const
{
    return m_box ? m_box->findText(QString::fromStdString(text), Qt::MatchExactly | Qt::MatchCaseSensitive)
                 : -1;
}

int ComboBoxList::GetCurSel() const
{
    return m_box ? m_box->currentIndex() : -1;
}

void ComboBoxList::SetCurSel(int index)
{
    // An index that names no entry clears the selection; with 3 entries, 3 selects nothing.
    if (m_box)
        m_box->setCurrentIndex(index >= 0 && index < m_box->count() ? index : -1);
}

} // namespace plat
