#pragma once
// The list of map overlays of an overlay set: one row per overlay with a check
// box (drawn or not), its number, and live editors in its cells for the
// overlay file, colour, style and width. Fills itself from a set, writes its
// rows back into one, and inserts, deletes and moves rows.
#include <QTableWidget>
#include <string>
#include <vector>

class COverlay;
class COverlays;
class CListCtrlColourPicker;
class CListCtrlComboBoxEx;
class QComboBox;
class QKeyEvent;
class QMouseEvent;

// The four live editors of one row, made together when the row is inserted.
struct COverlaysListItem {
    QComboBox* m_nameBox = nullptr;
    CListCtrlColourPicker* m_colourPicker = nullptr;
    CListCtrlComboBoxEx* m_styleBox = nullptr;
    CListCtrlComboBoxEx* m_widthBox = nullptr;
};

// No header class of its own keeps the editors over their cells while a
// column is dragged: the table moves its cell widgets with the sections.
class COverlaysListCtrl : public QTableWidget {
    Q_OBJECT
public:
    enum Column { colCheck = 0, colNumber, colOverlay, colColour, colStyle, colWidth };
    // The room left round a row's editor in its cell: 2 pixels either side.
    static constexpr int kEditorMargin = 4;
    // What a name box shows after a stored name without its file in the folder.
    static constexpr const char* kMissingSuffix = " (missing)";

    explicit COverlaysListCtrl(QWidget* parent = nullptr);
    ~COverlaysListCtrl() override;

    void SetUpColumns();
    bool SetOverlays(const COverlays* set, bool redraw = true);
    bool GetOverlays(COverlays* set) const;
    // The file titles of the ".qlo" files of the folder, in the order found.
    bool ListOverlayNames(const std::string& folder);
    const std::vector<std::string>& GetOverlayNames() const { return m_names; }

    int InsertRow(int position, const COverlay* entry, bool select, bool redraw = true);
    // Asks first when confirm is set.
    bool DeleteRow(int row, bool confirm, bool redraw = true);
    // offset: a step, or INT_MIN (to the first row) / INT_MAX (to the last).
    bool MoveRow(int row, int offset, bool redraw = true);
    void PositionRowControls(int row);
    void PositionAllRowControls();
    void WidenOverlayColumn(int delta);
    // Widens the number, style and width columns to show their texts whole and
    // the dialog to show the overlay names whole, where the screen has room.
    void FitTextColumns();
    // The "Overlay" column takes what the other columns leave of the list, or
    // what its names need where that is more.
    void FillOverlayColumn();
    QSize sizeHint() const override;
    int GetSelectedRow() const;
    void SelectRow(int row);

    // The row's values as GetOverlays takes them.
    COverlay GetRowOverlay(int row) const;
    bool IsRowChecked(int row) const;
    void SetRowChecked(int row, bool checked);
    // Whether the row names an overlay whose file is not in the folder.
    bool IsRowMissing(int row) const;
    QComboBox* NameBox(int row) const;
    CListCtrlColourPicker* ColourPicker(int row) const;
    CListCtrlComboBoxEx* StyleBox(int row) const;
    CListCtrlComboBoxEx* WidthBox(int row) const;

signals:
    // A row's check box or one of its editors changed.
    void RowChanged(int row);

protected:
    void changeEvent(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    // A left click in a row's check-box cell toggles it; false for any other click.
    bool ToggleAt(const QMouseEvent* e);
    void SetRowValues(int row, const COverlay& entry);
    // Makes the row's editors and puts them into its cells.
    COverlaysListItem MakeRowItem(int row);
    void NumberRows();
    // Widens (or narrows) the "Overlay" column by the change of the list's width
    // since its columns were laid out.
    void FollowWidth();

    std::vector<std::string> m_names;
    std::string m_folder;
    bool m_filling = false;
    bool m_pressToggled = false;
    // The list's width for which its columns are laid out; -1 before they are.
    int m_columnsWidth = -1;
};
