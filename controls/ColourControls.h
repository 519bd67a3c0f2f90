#pragma once
// Colour choice: the paint box of colour grids (a fixed selector of 256
// swatches, an indicator of the current and hovered colour, a bar of palette
// entries and single colour blocks) and the colour picker, a button that drops
// down 20 colours shared by every picker of the program in their order of
// recent use.
#include "controls/CustomControl.h"
#include "controls/ThemedControls.h"
#include "platform/gui/Dialog.h"

#include <array>
#include <functional>
#include <string>

namespace plat {
class Archive;
}

// What a colour bar needs of a palette: its entries' colours and values and
// the format of the values. The formula palette implements it.
class IColourBarPalette {
public:
    virtual ~IColourBarPalette() = default;
    virtual int GetEntryCount() const = 0;
    virtual plat::COLORREF GetEntryColour(int index) const = 0;
    virtual void SetEntryColour(int index, plat::COLORREF colour) = 0;
    virtual double GetEntryValue(int index) const = 0;
    virtual std::string GetValueFormat() const = 0;
};

// A grid of coloured cells drawn into a picture the size of the grid. Cells
// may be grouped: a group of cells shares the area of one cell.
class CColourGrid : public CCustomControl {
    Q_OBJECT
public:
    // Messages sent (without arguments) to the notify window.
    static constexpr uint32_t kPaletteEntryPainted = plat::WM_USER + 300;
    static constexpr uint32_t kColourBlockPainted = plat::WM_USER + 301;
    static constexpr int kEditingMode = 1000;

    explicit CColourGrid(QWidget* parent = nullptr);
    ~CColourGrid() override;

    // The set-up with a folder for temporary image files.
    virtual bool Setup(const std::string& folder);
    virtual bool UpdateGrid();
    virtual bool RebuildGrid();
    virtual bool DrawCells();
    // Answers whether the mode was taken.
    virtual bool SetMode(int mode);
    int GetMode() const { return m_mode; }

    bool Draw(bool updateNow) override;

    void SetCellSize(int cx, int cy, bool rebuild);
    void GetCellSize(int* cx, int* cy) const;
    void SetGridSize(int columns, int rows, bool rebuild);
    void GetGridSize(int* columns, int* rows) const;
    void SetGroups(int across, int down, bool rebuild);
    void GetGroups(int* across, int* down) const;
    void GetGroupSize(int* across, int* down) const;
    void SetNotifyWindow(plat::HWND window) { m_notify = window; }
    plat::HWND GetNotifyWindow() const { return m_notify; }

    bool CellFromIndex(int index, int* column, int* row) const;
    bool CellRect(int column, int row, plat::DrawRect* rect) const;
    bool IndexRect(int index, plat::DrawRect* rect) const;
    bool CellAtPoint(int x, int y, int* column, int* row) const;
    bool IndexAtPoint(int x, int y, int* index) const;

    // The picture the cells are drawn into (the grid's image).
    bool CreatePicture(int width, int height);
    bool HasPicture() const { return m_picture != nullptr; }
    void Clear();
    void FitWindowToImage();
    plat::RasterCanvas* Picture() const { return m_picture.get(); }
    bool InPicture(int x, int y) const;
    void SetSelectionThickness(int pixels, bool redraw);
    void SetSelectionRect(const plat::DrawRect& rect, bool redraw);
    void ClearSelection(bool redraw);
    bool HasSelection() const { return m_hasSelection; }
    const plat::DrawRect& GetSelectionRect() const { return m_selection; }
    const std::string& GetTemporaryFolder() const { return m_folder; }
    // Why the last set-up failed in the image kit.
    const std::string& GetLastErrorText() const { return m_lastError; }

    // Mouse input in picture coordinates, as the window events deliver it.
    virtual void OnGridMouseMove(int x, int y, bool leftHeld);
    virtual void OnGridLButtonDown(int x, int y);
    virtual void OnGridRButtonDown(int x, int y);

protected:
    void mouseMoveEvent(QMouseEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void SetTemporaryFolder(const std::string& folder) { m_folder = folder; }
    void Notify(uint32_t message);

private:
    void ComputeGroupSize();

    plat::HWND m_notify = nullptr;
    int m_cellWidth = 19, m_cellHeight = 16;
    int m_columns = 1, m_rows = 1;
    int m_groupsAcross = 0, m_groupsDown = 0;
    int m_groupWidth = 1, m_groupHeight = 1;
    int m_mode = 0;
    std::unique_ptr<plat::RasterCanvas> m_picture;
    std::string m_folder;
    std::string m_lastError;
    int m_selectionThickness = 1;
    bool m_hasSelection = false;
    plat::DrawRect m_selection;
};

class CColourIndicator : public CColourGrid {
    Q_OBJECT
public:
    explicit CColourIndicator(QWidget* parent = nullptr) : CColourGrid(parent) {}
    bool Setup(const std::string& folder) override;
    bool DrawCells() override;
    void SetColours(plat::COLORREF current, plat::COLORREF hover);
    void SetCurrentColour(plat::COLORREF colour) { SetColours(colour, m_hover); }
    void SetHoverColour(plat::COLORREF colour) { SetColours(m_current, colour); }
    plat::COLORREF GetCurrentColour() const { return m_current; }
    plat::COLORREF GetHoverColour() const { return m_hover; }

private:
    plat::COLORREF m_current = 0, m_hover = 0;
};

class CColourIndicatorUser : public CColourGrid {
    Q_OBJECT
public:
    explicit CColourIndicatorUser(QWidget* parent = nullptr) : CColourGrid(parent) {}
    void SetIndicator(CColourIndicator* indicator) { m_indicator = indicator; }
    CColourIndicator* GetIndicator() const { return m_indicator; }
    void SetReadouts(QWidget* red, QWidget* green, QWidget* blue);
    void GetReadouts(QWidget** red, QWidget** green, QWidget** blue) const;

protected:
    void SetIndicatorHover(plat::COLORREF colour);
    CColourIndicator* m_indicator = nullptr;
    QPointer<QWidget> m_red, m_green, m_blue;
};

class CColourBar : public CColourIndicatorUser {
    Q_OBJECT
public:
    explicit CColourBar(QWidget* parent = nullptr) : CColourIndicatorUser(parent) {}
    bool Attach(const std::string& folder, IColourBarPalette* palette, CColourIndicator* indicator,
                plat::HWND notify);
    bool Setup(const std::string& folder) override;
    bool UpdateGrid() override;
    bool DrawCells() override;
    bool SetMode(int mode) override;
    void SetPalette(IColourBarPalette* palette);
    void SetGraduationMode(int mode);
    void SetReadoutWindow(QWidget* window) { m_readout = window; }

    IColourBarPalette* GetPalette() const { return m_palette; }
    QWidget* GetReadoutWindow() const { return m_readout; }
    int GetGraduationMode() const { return m_graduation; }
    int GetAnchorIndex() const { return m_anchor; }
    int GetSelectedIndex() const { return m_selected; }
    int GetHoverIndex() const { return m_hoverIndex; }
    plat::COLORREF GetAnchorColour() const { return m_anchorColour; }
    plat::COLORREF GetSelectedColour() const { return m_selectedColour; }
    plat::COLORREF GetHoverColour() const { return m_hoverColour; }

    void OnGridMouseMove(int x, int y, bool leftHeld) override;
    void OnGridLButtonDown(int x, int y) override;
    void OnGridRButtonDown(int x, int y) override;

    // Colours between two entries, each channel stepped evenly from the lower
    // entry's colour; the upper entry keeps its own.
    static void Graduate(IColourBarPalette& palette, int from, int to);

private:
    void PaintEntry(int x, int y, bool graduate);

    IColourBarPalette* m_palette = nullptr;
    QPointer<QWidget> m_readout;
    int m_graduation = 0;
    int m_anchor = -1, m_selected = -1, m_hoverIndex = -1;
    plat::COLORREF m_anchorColour = 0, m_selectedColour = 0, m_hoverColour = 0;
};

class CColourBlock : public CColourIndicatorUser {
    Q_OBJECT
public:
    explicit CColourBlock(QWidget* parent = nullptr) : CColourIndicatorUser(parent) {}
    bool Attach(const std::string& folder, plat::COLORREF* target, CColourIndicator* indicator, plat::HWND notify);
    bool Setup(const std::string& folder) override;
    bool DrawCells() override;
    void SetTarget(plat::COLORREF* target) { m_target = target; }
    plat::COLORREF GetColour() const { return m_target ? *m_target : 0; }
    void OnGridLButtonDown(int x, int y) override;
    void OnGridRButtonDown(int x, int y) override { OnGridLButtonDown(x, y); }

private:
    plat::COLORREF* m_target = nullptr;
};

class CColourSelector : public CColourIndicatorUser {
    Q_OBJECT
public:
    explicit CColourSelector(QWidget* parent = nullptr) : CColourIndicatorUser(parent) {}
    bool Attach(const std::string& folder, CColourIndicator* indicator, QWidget* red, QWidget* green, QWidget* blue);
    bool Setup(const std::string& folder) override;
    bool RebuildGrid() override;
    bool DrawCells() override;
    void OnGridMouseMove(int x, int y, bool leftHeld) override;
    void OnGridLButtonDown(int x, int y) override;
    // The colour under a picture point; false off the picture.
    bool ColourAt(int x, int y, plat::COLORREF* colour) const;
    // The 256 swatches, row by row, as COLORREF.
    static const std::array<plat::COLORREF, 256>& Swatches();

private:
    void ShowReadouts(plat::COLORREF colour);
};

// The 20 colours shared by every picker and their ranks of recent use
// (1 most recent, 20 least); the ranks are always a permutation of 1 to 20.
struct TColourTable {
    std::array<plat::COLORREF, 20> colours;
    std::array<uint8_t, 20> ranks;
};

class CColourPicker;

class CColourPickerDlg : public plat::Dialog {
    Q_OBJECT
public:
    static constexpr int kFirstSwatchId = 5101;
    static constexpr int kOtherId = 5121;
    // Stands in for the system colour dialog: answers whether the user chose
    // and the colour chosen. Null restores the real dialog.
    using ColourDialogHook = std::function<bool(plat::COLORREF initial, plat::COLORREF* chosen)>;
    static void SetColourDialogHook(ColourDialogHook hook);

    explicit CColourPickerDlg(CColourPicker* owner);
    bool OnInitDialog() override;
    void SetInitialColour(plat::COLORREF colour) { m_initial = colour; }
    int GetChosenIndex() const { return m_chosen; }
    QWidget* Swatch(int index) const;
    void ChooseSwatch(int index);
    void ChooseOther();

private:
    CColourPicker* m_owner;
    int m_chosen = -1;
    plat::COLORREF m_initial = 0;
    std::array<QWidget*, 20> m_swatches{};
};

class CColourPicker : public CThemedButton {
    Q_OBJECT
public:
    explicit CColourPicker(QWidget* parent = nullptr);
    ~CColourPicker() override;

    plat::COLORREF GetColour() const { return m_colour; }
    void SetColour(plat::COLORREF colour);
    // Tells the parent window of a new colour (WM_NOTIFY with NM_CLICK).
    virtual void NotifyParent();
    // The drop-down while it is open, else null.
    CColourPickerDlg* DropDown() const { return m_dropDown; }
    void OnClicked();

    static TColourTable& ColourTable();
    static const TColourTable& DefaultColourTable();
    static bool LoadColourTable();
    static bool SaveColourTable();
    static void SerializeColourTable(plat::Archive& ar);
    // Index k becomes the most recent; the colours more recent than it move down one.
    static void UpdateRank(int index);
    static bool RanksArePermutation(const std::array<uint8_t, 20>& ranks);

signals:
    // A colour was chosen in the drop-down (not sent when it was closed without a choice).
    void Picked();

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    plat::COLORREF m_colour = plat::RGB(255, 255, 255);
    CColourPickerDlg* m_dropDown = nullptr;
};

// Moves a colour between a member and a picker (saving reads the picker).
void DDX_ColourPicker(plat::DataExchange& dx, CColourPicker* picker, plat::COLORREF& colour);
