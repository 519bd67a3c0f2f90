#pragma once
// "Set magnification": one of 47 magnifications, 1:32 to 16:1.
#include "core/gui/StickyDlg.h"

class QComboBox;

class CSetMagnificationDlg : public CStickyDlg {
    Q_OBJECT
public:
    enum : int { kActualSize = 31, kEntries = 47 };

    explicit CSetMagnificationDlg(QWidget* parent = nullptr);
    void InitControls() override;
    void DoDataExchange(plat::DataExchange& dx) override;

    // 1 / (32 - index) below 1:1, index - 30 from 1:1 up, 1 for any other index.
    static double MagnificationOf(int index);

    int m_index = -1;
    QComboBox* List() const { return m_list; }

private:
    QComboBox* m_list;
};
