#pragma once
// The grid in which the user edits a list of range rings: one row per ring,
// the radius typed into its cell and colour, style and width chosen in live
// editors. The rings edited are the owner's: the control changes them in place.
#include "platform/gui/Message.h"

#include <QTableWidget>
#include <optional>
#include <vector>

class CRangeRing;
class CListCtrlColourPicker;
class CListCtrlComboBoxEx;

// The live editors of one row. The table's cells own them; an item only
// names them, so it is looked up afresh after rows move.
struct CRangeRingsListItem {
    int m_ring = -1; // index of the ring the row shows in the edited list
    CListCtrlColourPicker* m_colourPicker = nullptr;
    CListCtrlComboBoxEx* m_styleBox = nullptr;
    CListCtrlComboBoxEx* m_widthBox = nullptr;
};

class CRangeRingsListCtrl : public QTableWidget, public plat::MessageTarget {
    Q_OBJECT
public:
    static constexpr double kMinRadius = 1.0;
    static constexpr double kMaxRadius = 20000.0;

    explicit CRangeRingsListCtrl(QWidget* parent = nullptr);
    ~CRangeRingsListCtrl() override;

    bool InitRingList();
    bool SetRingList(std::vector<CRangeRing>* rings, int selectRow = -1);
    std::vector<CRangeRing>* GetRingList() const { return m_rings; }
    // The new ring's row, -1 on failure. A row out of range appends (after)
    // or puts the ring first.
    int AddRing(int row, bool after);
    // row -1: the first selected row; with ask the user confirms first.
    bool DeleteRing(int row, bool ask);
    int GetSelectedRow() const;
    // The bounds a radius typed into row must keep, so that the radii rise at
    // least 1 apart between 1 and 20000.
    void GetRadiusBounds(int row, double* lower, double* upper) const;
    // As typing text into the radius cell of the row does.
    void EditRadius(int row, const QString& text);

    // None for a row out of range.
    std::optional<CRangeRingsListItem> GetRowItem(int row) const;

    plat::LRESULT WindowProc(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam) override;

signals:
    // A ring's radius, colour, style or width changed (column 0 to 3).
    void RingChanged(int row, int column);

private:
    void AppendRow(int index);
    void Renumber();
    static QString RadiusText(double radius);

    std::vector<CRangeRing>* m_rings = nullptr;
    bool m_updating = true;
};
