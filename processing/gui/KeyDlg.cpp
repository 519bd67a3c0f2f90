/*
 * Shows a palette as a legend and draws the same legend into a bitmap or onto another canvas.
 * AttachImage and AttachAnimation obtain a palette from the view's document and hand it to
 * TakePalette, which copies it into the window; UpdateLayout then fills the texts, the bar and the
 * labels from that copy. The two drawing methods use the same copy and the bar's picture, so they
 * need an earlier successful attach. GetKeyLabels decides which entries are labelled in the window
 * and in the bitmap, while DrawKeyToDC thins out its labels by the room it has.
 */
#include "processing/gui/KeyDlg.h"

#include "controls/ColourControls.h"
#include "controls/Popup.h"
#include "documents/ImageDoc.h"
#include "platform/base/Archive.h"
#include "platform/base/Dib.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Registry.h"
#include "platform/base/Stream.h"
#include "platform/gui/CanvasPainter.h"
#include "platform/gui/DocView.h"
#include "platform/gui/RasterCanvas.h"
#include "platform/gui/Window.h"
#include "processing/FramePaletteSource.h"
#include "processing/gui/FormulaDlg.h"
#include "shell/OstrelApp.h"
#include "shell/PlacementMemory.h"

#include <QFrame>
#include <QLabel>
#include <QStyle>
#include <algorithm>
#include <exception>

namespace {

// Positions of the controls as the window is designed, in client pixels.
const QRect kNameRect(8, 6, 110, 14);
const QRect kUnitRect(8, 22, 110, 14);
const QRect kButtonRect(124, 6, 24, 24);
constexpr int kBarLeft = 8, kBarTop = 46, kLabelLeft = 27, kLabelWidth = 60, kTemplateWidth = 156;
// Forty rows of 14 pixels below the bar's top at 46, with 13 to spare: 46 + 560 + 13 = 619.
constexpr int kTemplateHeight = kBarTop + CKeyDlg::kLabelCount * CKeyDlg::kCellHeight + 13;

// One switch shared by all key windows. It may be empty, so it is tested before it is called.
std::function<void(bool)> g_paletteKeySwitch;

bool IsClassification(const CFormulaPalette& palette)
{
    return palette.Scale == CFormulaPalette::ScaleClassification;
}

// A classification names its entries, other palettes format their values. An entry past the end of
// its list gives an empty text, which matters for Labels, since EntryCount does not take their
// number into account.
std::string EntryText(const CFormulaPalette& palette, int entry)
{
    if (IsClassification(palette))
        return entry < int(palette.Labels.size()) ? palette.Labels[size_t(entry)] : std::string();
    return entry < int(palette.Values.size()) ? palette.FormatValue(palette.Values[size_t(entry)])
                                              : std::string();
}

// The palette's own Count is only trusted as far as both lists reach, so an index below the result
// is valid in Colours and in Values. A Count of 256 with 200 colours gives 200, and a negative one
// gives 0.
int EntryCount(const CFormulaPalette& palette)
{
    return std::clamp(palette.Count, 0, int(std::min(palette.Colours.size(), palette.Values.size())));
}

// Measures without drawing: DT_CALCRECT makes DrawText adjust the rectangle to the wrapped text.
// DT_NOPREFIX keeps an ampersand in a name as a character, as the later drawing does, so both
// agree on the size.
uint32_t WrappedHeight(plat::Canvas& dc, const std::string& text, int width, int* textWidth)
{
    plat::DrawRect r{0, 0, width, 0};
    dc.DrawText(text, r, plat::DT_WORDBREAK | plat::DT_CALCRECT | plat::DT_NOPREFIX);
    *textWidth = r.right - r.left;
    return uint32_t(std::max(0, r.bottom - r.top));
}

} // namespace

// Rounds up, so that the groups never outnumber the labels: 256 entries give 295 / 40 = 7, and 40
// give 1. An empty palette gives 1 too, because GetKeyLabels divides by the result.
int GetKeyGroupSize(const CFormulaPalette& palette)
{
    const int count = EntryCount(palette);
    return std::max(1, (count + CKeyDlg::kLabelCount - 1) / CKeyDlg::kLabelCount);
}

std::vector<TKeyLabel> GetKeyLabels(const CFormulaPalette& palette)
{
    const int g = GetKeyGroupSize(palette);
    // Only full groups get a label. With 256 entries and groups of 7 that makes 36 labels, the
    // last for entry 245, and entries 252 to 255 stay without one; 41 entries in groups of 2 give
    // 20 labels.
    const int shown = std::min<int>(CKeyDlg::kLabelCount, EntryCount(palette) / g);
    std::vector<TKeyLabel> labels;
    for (int i = 0; i < shown; ++i)
        labels.push_back(TKeyLabel{i * g, EntryText(palette, i * g), IsClassification(palette)});
    return labels;
}

// The window's palette copy as the colour bar sees it.
class CKeyDlg::XBarPalette : public IColourBarPalette {
public:
    // The pointer leads to the window's m_palette member, whose address stays the same when
    // TakePalette assigns a new palette to it. One adapter therefore serves the window for its
    // whole life.
    explicit XBarPalette(CFormulaPalette* palette) : m_palette(palette) {}
    int GetEntryCount() const override { return EntryCount(*m_palette); }
    // The index is not checked here; it must be below GetEntryCount.
    plat::COLORREF GetEntryColour(int index) const override { return m_palette->Colours[size_t(index)]; }
    void SetEntryColour(int index, plat::COLORREF colour) override
    {
        // Changes the window's copy only; the document's palette keeps its colour.
        m_palette->Colours[size_t(index)] = colour;
    }
    double GetEntryValue(int index) const override { return m_palette->Values[size_t(index)]; }
    std::string GetValueFormat() const override { return m_palette->GetValueFormat(); }

private:
    CFormulaPalette* m_palette;
};

CKeyDlg::CKeyDlg(QWidget* parent)
    : CStickyDlg(IDD, parent), m_barPalette(std::make_unique<XBarPalette>(&m_palette))
{
    setWindowTitle("Key");
    setWindowFlags(Qt::Tool);
    // A legend reads as part of the picture: the window colour, not the face colour.
    setBackgroundRole(QPalette::Base);
    setAutoFillBackground(true);
    const QFont font = plat::MakeQFont(KeyFont(), nullptr);
    m_name = new QLabel(this);
    m_name->setObjectName("1069");
    m_unit = new QLabel(this);
    m_unit->setObjectName("1308");
    for (QLabel* l : {m_name, m_unit}) {
        l->setFont(font);
        l->setWordWrap(true);
    }
    m_name->setGeometry(kNameRect);
    m_unit->setGeometry(kUnitRect);
    m_showFormula = new CHotTrackButton(this);
    m_showFormula->setObjectName("1197");
    m_showFormula->setGeometry(kButtonRect);
    connect(m_showFormula, &QAbstractButton::clicked, this, [this] { OnShowFormula(); });
    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    separator->setGeometry(4, kBarTop - 6, kTemplateWidth - 8, 2);
    m_bar = new CColourBar(this);
    m_bar->setObjectName("1659");
    m_bar->move(kBarLeft, kBarTop);
    for (int i = 0; i < kLabelCount; ++i) {
        // The dialog owns the labels as their Qt parent; m_labels merely refers to them.
        auto* label = new QLabel(this);
        label->setFont(font);
        label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        label->setGeometry(kLabelLeft, kBarTop + 2 + i * kCellHeight, kLabelWidth, kCellHeight);
        m_labels.push_back(label);
    }
    resize(kTemplateWidth, kTemplateHeight);
}

CKeyDlg::~CKeyDlg()
{
    // Reached with a window still open when nobody called DestroyWindow, which otherwise saves the
    // placement.
    if (HasWindow())
        Placement().Save();
    // The bar is a child widget and is deleted by the base class after this class's members are
    // gone. It has to let go of m_barPalette while that still exists.
    if (m_bar)
        m_bar->SetPalette(nullptr);
}

void CKeyDlg::SetPaletteKeySwitch(std::function<void(bool)> setter)
{
    g_paletteKeySwitch = std::move(setter);
}

plat::Font CKeyDlg::KeyFont() const
{
    plat::Font font;
    font.face = "DejaVu Sans";
    font.height = plat::Font::HeightFromPoints(8, 96);
    return font;
}

QLabel* CKeyDlg::GetLabel(int i) const
{
    return i >= 0 && i < int(m_labels.size()) ? m_labels[size_t(i)] : nullptr;
}

bool CKeyDlg::OnInitDialog()
{
    SetStickyKey(plat::HKEY_CURRENT_USER, std::string(kStickyThingsKey) + "\\Formula palette key");
    SetRemember(RemembersDialogPlacements());

    // The window once kept its place as the calibration key's: that place is
    // taken over once and the old values removed.
    plat::HKEY key = nullptr;
    if (plat::RegOpenKey(plat::HKEY_CURRENT_USER, kStickyThingsKey, &key) == plat::ERROR_SUCCESS) {
        // Accepts a value of exactly four bytes, lowest byte first: 2C 01 00 00 reads as 300. The
        // value is left alone on failure.
        auto read = [key](const char* name, int32_t* value) {
            std::vector<uint8_t> data;
            uint32_t type = 0;
            if (plat::RegQueryValue(key, name, &type, &data) != plat::ERROR_SUCCESS || data.size() != 4)
                return false;
            *value = int32_t(uint32_t(data[0]) | uint32_t(data[1]) << 8 | uint32_t(data[2]) << 16 |
                             uint32_t(data[3]) << 24);
            return true;
        };
        int32_t x = 0, y = 0;
        if (read("Calibration key x", &x)) {
            // Both coordinates are read before either is deleted. An x without a usable y is
            // removed as well, but then the window does not move.
            const bool haveY = read("Calibration key y", &y);
            plat::RegDeleteValue(key, "Calibration key x");
            plat::RegDeleteValue(key, "Calibration key y");
            if (haveY) {
                move(x, y);
                // Saved at once under the sticky key set above, since the old values no longer
                // exist.
                Placement().Save();
            }
        }
        plat::RegCloseKey(key);
    }

    m_templateSize = size();
    m_templateName = m_name->geometry();
    // With no view remembered, the next attach cannot take its early return and so fills the new
    // window.
    Forget();
    m_toolTips.AddTool(m_showFormula, "Show formula");
    m_showFormula->setIcon(style()->standardIcon(QStyle::SP_FileDialogDetailedView));
    // The bar's pictures go where the program keeps its temporary files.
    const COstrelApp* app = GetOstrelApp();
    m_bar->Attach(app && !app->m_temporaryPath.empty() ? app->m_temporaryPath : plat::GetTempFolder(),
                  nullptr, nullptr, nullptr);
    // The formula viewer lives as long as the window: it is made here, hidden, and released in
    // DestroyWindow. Code that can run without a window tests m_viewer first.
    m_viewer = std::make_unique<CFormulaDlg>(this);
    m_viewer->Create(this);
    m_viewer->hide();
    return CStickyDlg::OnInitDialog();
}

// Neither pointer is owned. Clearing them makes the drawing methods refuse and the next attach
// read its palette afresh.
void CKeyDlg::Forget()
{
    m_view = nullptr;
    m_document = nullptr;
}

void CKeyDlg::OnCancel()
{
    // The switch goes first, and its handler may already close this window. The call below then
    // finds no window and returns false without doing anything more.
    if (g_paletteKeySwitch)
        g_paletteKeySwitch(false);
    DestroyWindow();
}

bool CKeyDlg::DestroyWindow()
{
    // Makes a repeated call harmless, which the attach methods rely on when they refuse a view
    // whose key is already closed.
    if (!HasWindow())
        return false;
    Forget();
    m_bar->SetPalette(nullptr);
    m_viewer.reset();
    // The placement has to be saved while the window still exists.
    Placement().Save();
    return CStickyDlg::DestroyWindow();
}

// Returns true when the key is attached to the view; each refusal also closes the window, so no
// legend stays from an earlier view. A formula palette goes before a colour table when the
// document has both.
bool CKeyDlg::AttachImage(plat::View* view, bool show)
{
    auto* document = view ? dynamic_cast<CImageDoc*>(view->GetDocument()) : nullptr;
    // The flag alone is not enough: with no stored bytes the document is treated as having no
    // formula palette, and its colour table is tried instead.
    const bool formulaPalette = document && document->HasFormulaPalette && !document->FormulaPaletteBytes.empty();
    if (!document || (!formulaPalette && !document->HasColourTable)) {
        DestroyWindow();
        return false;
    }
    // The same view keeps the palette already copied, and show is not looked at. To pick up a
    // palette that changed under the same view, the window must be closed or attached to another
    // view first.
    if (view == m_view)
        return true;
    // Hidden while its content is replaced; TakePalette shows it again only when asked to.
    hide();
    CFormulaPalette palette;
    if (formulaPalette) {
        try {
            // Read into a local palette, so that bytes which fail to load leave m_palette as it
            // was.
            plat::MemoryStream stream(document->FormulaPaletteBytes);
            plat::Archive ar(stream, plat::Archive::load);
            palette.Serialize(ar);
        } catch (const std::exception&) {
            DestroyWindow();
            return false;
        }
    } else if (!palette.BuildFromCalibration(document->Definition.DataFormat, document->Definition.ImageType,
                                             &document->ColourTable)) {
        DestroyWindow();
        return false;
    }
    TakePalette(view, document, palette, show);
    return true;
}

bool CKeyDlg::AttachAnimation(plat::View* view, bool show)
{
    const auto* source = view ? dynamic_cast<const IFramePaletteSource*>(view->GetDocument()) : nullptr;
    const CFormulaPalette* palette = source ? source->GetFramePalette() : nullptr;
    if (!palette) {
        DestroyWindow();
        return false;
    }
    if (view == m_view)
        return true;
    hide();
    // An animation has no image document, and the null passed for it makes RenderKeyToBitmap and
    // DrawKeyToDC return false.
    TakePalette(view, nullptr, *palette, show);
    return true;
}

// The common end of both attach methods. The palette is copied, so the legend does not depend on
// how long the source's palette lives. It must be in place before UpdateLayout, which reads
// everything from m_palette.
void CKeyDlg::TakePalette(plat::View* view, CImageDoc* document, const CFormulaPalette& palette, bool show)
{
    m_palette = palette;
    m_view = view;
    m_document = document;
    UpdateLayout();
    if (show)
        this->show();
}

void CKeyDlg::UpdateLayout()
{
    const QString name = QString::fromStdString(m_palette.Name);
    if (m_name->text() != name)
        m_name->setText(name);
    const QString unit = QString::fromStdString(m_palette.Formula.GetName());
    if (m_unit->text() != unit)
        m_unit->setText(unit);
    const bool hasFormula = !m_palette.Formula.IsTextEmpty();
    m_showFormula->setEnabled(hasFormula);
    if (m_viewer)
        m_viewer->SetFormulaText(hasFormula ? m_palette.Formula.GetText() : std::string());
    if (m_templateSize.isValid())
        resize(m_templateSize);

    m_bar->SetGroups(1, kLabelCount, false);
    // The pointer is the same for each palette, but what lies behind it has changed, and
    // DestroyWindow may have taken it from the bar. It is set before the picture's height is read
    // further down.
    m_bar->SetPalette(m_barPalette.get());

    const plat::DrawSize area = MeasureLabels(nullptr);
    const std::vector<TKeyLabel> labels = GetKeyLabels(m_palette);
    // Goes over all forty labels, not just those in use, so that texts of a longer palette do not
    // remain below a shorter one.
    for (int i = 0; i < kLabelCount; ++i) {
        QLabel* label = m_labels[size_t(i)];
        if (i < int(labels.size())) {
            label->setText(QString::fromStdString(labels[size_t(i)].Text));
            label->setAlignment((labels[size_t(i)].Left ? Qt::AlignLeft : Qt::AlignRight) | Qt::AlignVCenter);
        } else {
            label->clear();
        }
        label->setGeometry(kLabelLeft, m_bar->y() + 2 + i * kCellHeight, std::max(1, area.cx), kCellHeight);
    }
    // Labels wider than designed widen the name and the window by the same amount: a text of 75
    // pixels against 60 adds 15. The sum starts from the template size, not from the present one,
    // so the extra of one palette is not added to that of the next.
    const int extra = std::max(0, area.cx - kLabelWidth);
    QRect nameRect = m_templateName.isValid() ? m_templateName : kNameRect;
    nameRect.setWidth(nameRect.width() + extra);
    m_name->setGeometry(nameRect);
    // A bar without a picture counts as having no height.
    const int barBottom = m_bar->y() + (m_bar->Picture() ? m_bar->Picture()->GetHeight() : 0);
    resize((m_templateSize.isValid() ? m_templateSize.width() : kTemplateWidth) + extra, barBottom + 13);
}

// Gives the width of the widest label and the height of the tallest, or zeros when there are none.
// A canvas passed in is measured with the font it has selected, so the caller must select the one
// it will draw with.
plat::DrawSize CKeyDlg::MeasureLabels(plat::Canvas* dc)
{
    std::unique_ptr<plat::RasterCanvas> own;
    if (!dc) {
        // One pixel is enough, as the canvas is used for measuring only.
        own = std::make_unique<plat::RasterCanvas>(1, 1);
        own->SelectFont(KeyFont());
        dc = own.get();
    }
    plat::DrawSize size{0, 0};
    for (const TKeyLabel& label : GetKeyLabels(m_palette)) {
        plat::DrawRect r{0, 0, 0, 0};
        dc->DrawText(label.Text, r, plat::DT_SINGLELINE | plat::DT_CALCRECT | plat::DT_NOPREFIX);
        size.cx = std::max(size.cx, r.right - r.left);
        size.cy = std::max(size.cy, r.bottom - r.top);
    }
    return size;
}

// Stacks the name, the unit and then the bar with its labels beside it, all in pixels. The
// caller's bitmap is replaced only at the very end, so a false result leaves it unchanged.
bool CKeyDlg::RenderKeyToBitmap(plat::Dib* bitmap)
{
    if (!m_view || !m_document || !bitmap)
        return false;
    plat::RasterCanvas* bar = m_bar->Picture();
    try {
        plat::RasterCanvas measure(1, 1);
        measure.SelectFont(KeyFont());
        const plat::DrawSize area = MeasureLabels(&measure);
        // Labels, bar column and gap together set the width at which the name and unit wrap:
        // labels of 45 pixels give 45 + 16 + 3 = 64.
        const int w = area.cx + kCellWidth + 3;
        int nameWidth = 0, unitWidth = 0;
        const int nameHeight = int(WrappedHeight(measure, m_palette.Name, w, &nameWidth)) + 3;
        const int unitHeight = int(WrappedHeight(measure, m_palette.Formula.GetName(), w, &unitWidth)) + 3;
        const int barWidth = bar ? bar->GetWidth() : 0, barHeight = bar ? bar->GetHeight() : 0;
        // A single word longer than w cannot wrap, so the measured text widths may still widen the
        // bitmap.
        const int width = std::max({w, nameWidth, unitWidth, 1});
        const int height = std::max(1, nameHeight + unitHeight + barHeight);

        plat::Dib out(width, height, 32);
        {
            // The canvas draws into out, so the block ends its life before out is moved away.
            plat::RasterCanvas dc(out);
            if (!dc.IsValid())
                return false;
            dc.FillSolidRect(plat::DrawRect{0, 0, width, height}, plat::RGB(255, 255, 255));
            dc.SelectFont(KeyFont());
            dc.SetBkMode(plat::TRANSPARENT);
            dc.SetTextColor(plat::RGB(0, 0, 0));
            plat::DrawRect nameRect{0, 0, width, nameHeight};
            dc.DrawText(m_palette.Name, nameRect, plat::DT_WORDBREAK | plat::DT_NOPREFIX);
            plat::DrawRect unitRect{0, nameHeight, width, nameHeight + unitHeight};
            dc.DrawText(m_palette.Formula.GetName(), unitRect, plat::DT_WORDBREAK | plat::DT_NOPREFIX);
            const int barTop = nameHeight + unitHeight;
            if (bar)
                dc.BitBlt(0, barTop, barWidth, barHeight, *bar, 0, 0);
            const std::vector<TKeyLabel> labels = GetKeyLabels(m_palette);
            for (size_t i = 0; i < labels.size(); ++i) {
                // Uses the same row height as the window. With the bar starting at 34, label 5
                // begins at 34 + 5 * 14 = 104.
                const int top = barTop + int(i) * kCellHeight;
                plat::DrawRect r{barWidth + 3, top, barWidth + 3 + area.cx, top + kCellHeight};
                dc.DrawText(labels[i].Text, r,
                            plat::DT_SINGLELINE | plat::DT_VCENTER | plat::DT_NOPREFIX |
                                (labels[i].Left ? plat::DT_LEFT : plat::DT_RIGHT));
            }
            dc.Flush();
        }
        *bitmap = std::move(out);
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

// Sizes follow the canvas resolution instead of fixed pixels, and the text uses the font already
// selected. The key is placed against the target's right edge and centred vertically; keyRect
// receives the area it takes.
bool CKeyDlg::DrawKeyToDC(plat::Canvas* dc, const plat::DrawRect& target, plat::DrawRect* keyRect)
{
    if (!m_view || !m_document || !dc || !keyRect)
        return false;
    const int dx = dc->GetDeviceCaps(plat::LOGPIXELSX), dy = dc->GetDeviceCaps(plat::LOGPIXELSY);
    const plat::DrawSize area = MeasureLabels(dc);
    // Parts of an inch: at 600 dots per inch the bar is 150 wide, the margin 37, and a label row
    // below 100 high.
    const int barWidth = dx / 4, margin = dx / 16;
    const int wrap = area.cx + barWidth + margin;
    int nameWidth = 0, unitWidth = 0;
    const int nameHeight = int(WrappedHeight(*dc, m_palette.Name, wrap, &nameWidth)) + dy / 16;
    const int unitHeight = int(WrappedHeight(*dc, m_palette.Formula.GetName(), wrap, &unitWidth)) + dy / 16;
    const int count = EntryCount(m_palette);
    const int row = std::max(1, dy / 6);
    // One row per entry if they fit, otherwise what the name and unit leave, and never less than
    // 0. At 100 per row, 256 entries want 25600; a target of 6000 with 400 for the texts allows
    // 5600.
    const int barHeight =
        std::max(0, std::min(count * row, (target.bottom - target.top) - nameHeight - unitHeight));
    const int width = std::max({wrap, nameWidth, unitWidth});
    const int height = nameHeight + unitHeight + barHeight;
    plat::DrawRect key{target.right - width, target.top + ((target.bottom - target.top) - height) / 2,
                       target.right, 0};
    key.bottom = key.top + height;
    *keyRect = key;

    plat::DrawRect nameRect{key.left, key.top, key.left + wrap, key.top + nameHeight};
    dc->DrawText(m_palette.Name, nameRect, plat::DT_WORDBREAK | plat::DT_NOPREFIX);
    plat::DrawRect unitRect{key.left, nameRect.bottom, key.left + wrap, nameRect.bottom + unitHeight};
    dc->DrawText(m_palette.Formula.GetName(), unitRect, plat::DT_WORDBREAK | plat::DT_NOPREFIX);
    const int barTop = unitRect.bottom, barBottom = barTop + barHeight;
    if (plat::RasterCanvas* bar = m_bar->Picture())
        dc->StretchBlt(plat::DrawRect{key.left, barTop, key.left + barWidth, barBottom}, *bar,
                       plat::DrawRect{0, 0, bar->GetWidth(), bar->GetHeight()});
    const bool left = IsClassification(m_palette);
    int previousBottom = barTop;
    bool first = true;
    for (int i = 0; i < count && count > 0; ++i) {
        // Where the entry lies along the bar, worked out in 64 bits so that the product cannot
        // overflow an int.
        const int position = barTop + int(int64_t(i) * barHeight / count);
        // An entry that starts above the end of the last label is skipped. With 256 entries on
        // 5600 and rows of 100, entries 1 to 4 lie at 21 to 87 and are passed over; entry 5 at 109
        // is drawn directly below the first label.
        if (!first && previousBottom > position)
            continue;
        const int top = first ? barTop : previousBottom;
        // A label that would reach below the bar ends the list; with no bar height none is drawn.
        if (top + row > barBottom)
            break;
        plat::DrawRect r{key.left + barWidth + margin, top, key.left + barWidth + margin + area.cx,
                         top + row};
        dc->DrawText(EntryText(m_palette, i), r,
                     plat::DT_SINGLELINE | plat::DT_VCENTER | plat::DT_NOPREFIX |
                         (left ? plat::DT_LEFT : plat::DT_RIGHT));
        previousBottom = top + row;
        first = false;
    }
    return true;
}

void CKeyDlg::OnShowFormula()
{
    if (!m_viewer || m_palette.Formula.IsTextEmpty())
        return;
    const plat::WinRect button = plat::GetWindowRect(m_showFormula);
    plat::WinRect anchor = button;
    // The anchor keeps the button's left edge, top and bottom but takes the viewer's width.
    anchor.right = anchor.left + m_viewer->width();
    CPopup::Display(m_viewer.get(), this, &anchor, m_viewer->GetPopupEvents());
}
