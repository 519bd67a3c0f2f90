#pragma once
// The key (legend) of the active image's formula palette: its name and unit,
// a colour bar and up to 40 value or class labels; also drawn into a bitmap
// for the image exporter and onto a printer's canvas.
#include "controls/Popup.h"
#include "core/gui/StickyDlg.h"
#include "platform/gui/Canvas.h"
#include "processing/FormulaPalette.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CColourBar;
class CFormulaDlg;
class CHotTrackButton;
class CImageDoc;
class QLabel;

namespace plat {
class Canvas;
class Dib;
class View;
} // namespace plat

// The labels a key shows for a palette: one per group of g = ceil(count / 40)
// entries, for entries 0, g, 2g, ... while there are count / g of them.
struct TKeyLabel {
    int Entry = 0;
    std::string Text;
    bool Left = false; // class labels are left-aligned, values right-aligned
};
int GetKeyGroupSize(const CFormulaPalette& palette);
std::vector<TKeyLabel> GetKeyLabels(const CFormulaPalette& palette);

class CKeyDlg : public CStickyDlg {
    Q_OBJECT
public:
    enum { IDD = 168, kLabelCount = 40, kCellWidth = 16, kCellHeight = 14 };

    explicit CKeyDlg(QWidget* parent = nullptr);
    ~CKeyDlg() override;

    // The view's document must be an image document with a formula palette or
    // a calibration key, from which the palette is then built.
    bool AttachImage(plat::View* view, bool show);
    // The same for an animation view, whose document offers only its frame palette.
    bool AttachAnimation(plat::View* view, bool show);
    void UpdateLayout();
    plat::DrawSize MeasureLabels(plat::Canvas* dc);
    bool RenderKeyToBitmap(plat::Dib* bitmap);
    bool DrawKeyToDC(plat::Canvas* dc, const plat::DrawRect& target, plat::DrawRect* keyRect);

    // The application's palette-key switch, which Cancel turns off.
    static void SetPaletteKeySwitch(std::function<void(bool)> setter);

    bool OnInitDialog() override;
    void OnCancel() override;
    bool DestroyWindow() override;

    const CFormulaPalette& GetPalette() const { return m_palette; }
    plat::View* GetAttachedView() const { return m_view; }
    CColourBar* GetColourBar() const { return m_bar; }
    QLabel* GetLabel(int i) const;
    QLabel* GetNameText() const { return m_name; }
    QLabel* GetUnitText() const { return m_unit; }
    CHotTrackButton* GetShowFormulaButton() const { return m_showFormula; }
    const CToolTipManager& GetToolTips() const { return m_toolTips; }
    CFormulaDlg* GetFormulaViewer() const { return m_viewer.get(); }
    void OnShowFormula();

private:
    class XBarPalette;
    plat::Font KeyFont() const;
    void Forget();
    void TakePalette(plat::View* view, CImageDoc* document, const CFormulaPalette& palette, bool show);

    plat::View* m_view = nullptr;
    CImageDoc* m_document = nullptr;
    CFormulaPalette m_palette;
    std::unique_ptr<XBarPalette> m_barPalette;
    std::unique_ptr<CFormulaDlg> m_viewer;
    CToolTipManager m_toolTips;
    QLabel* m_name = nullptr;
    QLabel* m_unit = nullptr;
    CHotTrackButton* m_showFormula = nullptr;
    CColourBar* m_bar = nullptr;
    std::vector<QLabel*> m_labels;
    QSize m_templateSize;
    QRect m_templateName;
};
