/*
 * Edits a formula palette, paints the image with it and saves the result as a new document.
 * Controls and palette are kept apart: scale fields reach m_settings.m_palette through
 * ApplyToScale, formula text through CommitFormula, and only then do the flags for applied, valid
 * and saved enable the next buttons. ApplyPalette stores or restores the view, runs the processor
 * and puts the serialised palette into the document, from where SaveAsProduct writes a copy.
 * m_filling and m_gridReady keep programmatic changes from counting as edits. DestroyWindow clears
 * the palette from the source document and restores its view.
 */
#include "processing/gui/FormulaPaletteDlg.h"

#include "controls/ColourControls.h"
#include "controls/ComboBoxes.h"
#include "controls/ProgressDlg.h"
#include "controls/ResourceIcons.h"
#include "core/Path.h"
#include "core/Registry.h"
#include "core/gui/FileDialog.h"
#include "core/gui/HintLine.h"
#include "documents/ImageDoc.h"
#include "documents/TiledImage.h"
#include "platform/base/Archive.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Format.h"
#include "platform/base/Stream.h"
#include "platform/gui/Dialog.h"
#include "processing/ImageDocumentFiles.h"
#include "processing/gui/FormulaDlg.h"
#include "processing/gui/ImageToolWindows.h"
#include "processing/gui/KeyDlg.h"
#include "processing/gui/ProgressDlgTarget.h"
#include "shell/AppSettings.h"
#include "shell/MainFrame.h"
#include "shell/OstrelApp.h"
#include "shell/PlacementMemory.h"
#include "views/DocumentSaveDialog.h"
#include "views/ImageView.h"
#include "views/ImageViewCommands.h"
#include "views/ImageViewPixelSource.h"
#include "views/OstrelImageControl.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalBlocker>
#include <QStyle>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <mutex>

namespace {

constexpr const char* kStickyThings = "Software\\Brellin\\Zelk\\Sticky things";
// This entry is row 0 of both preset lists, so a current index above 0 means that a stored preset
// is selected.
constexpr const char* kNew = "(new)";

// Shared by every instance of the dialog. While one is set, it answers in place of the file
// dialog.
CFormulaPaletteDlg::SavePathChooser g_saveChooser;
CFormulaPaletteDlg::ScaleFileChooser g_scaleChooser;

std::string SettingsKey()
{
    return std::string(kStickyThings) + "\\" + CFormulaPaletteDlg::kStickyName;
}

// The scale's file: the folder last used for this direction, else the other
// direction's, else the user's documents folder; the filter last chosen for
// this direction is offered again and the one chosen kept.
bool ChooseScaleFile(bool open, const std::string& folderUsed, const std::string& otherFolder,
                     QWidget* parent, uint32_t* filterIndex, std::string* path)
{
    std::string folder = !folderUsed.empty() ? folderUsed : otherFolder;
    if (folder.empty())
        GetSpecialFolder(CSIDL_PERSONAL, folder);
    // A chooser takes the dialog's place entirely: the filter index stays as it was, and an empty
    // path counts as a cancel.
    if (g_scaleChooser)
        return g_scaleChooser(open, folder, path) && !path->empty();
    int index = int(*filterIndex);
    const bool ok = ShowFileDialog(open, JoinPath(folder, std::string()), "csv",
                                   open ? "Import scale" : "Export scale", "CSV data (*.csv)|*.csv||",
                                   open ? 0u : uint32_t(OFN_OVERWRITEPROMPT), parent, path, false, &index);
    // A cancelled dialog leaves the remembered filter alone. A negative index is stored as 0
    // because the setting is unsigned.
    if (ok)
        *filterIndex = uint32_t(std::max(index, 0));
    return ok && !path->empty();
}

std::string Text(const QLineEdit* edit)
{
    return edit->text().trimmed().toStdString();
}

// Reads the number at the start of the text, so "12 m" gives 12. Text without a number and numbers
// out of range make stod throw and give false. "inf" also gives false but has already been written
// to *value, so callers put in their own default after a failure.
bool ReadNumber(const std::string& text, double* value)
{
    try {
        size_t used = 0;
        *value = std::stod(text, &used);
        return used > 0 && std::isfinite(*value);
    } catch (const std::exception&) {
        return false;
    }
}

// An infinite bound is spelled out in words; any other is written with the palette's own number
// format.
std::string RangeBound(const CFormulaPalette& palette, double value)
{
    if (std::isinf(value))
        return value < 0 ? "minus infinity" : "infinity";
    return palette.FormatValue(value);
}

} // namespace

// Gives the names, without extension and sorted regardless of case, of the regular files with the
// given extension. The extension must be passed in lower case with its dot, since only the file's
// side is lowered: "Ice.FPP" matches ".fpp" and is listed as "Ice". An empty, missing or
// unreadable folder gives an empty list.
std::vector<std::string> ListPresetTitles(const std::string& folder, const std::string& extension)
{
    std::vector<std::string> names;
    std::error_code error;
    // The error_code forms report a bad folder through the code instead of throwing.
    if (folder.empty() || !std::filesystem::is_directory(folder, error))
        return names;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        const std::filesystem::path& p = entry.path();
        std::string ext = p.extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return char(std::tolower(c)); });
        if (ext == extension && entry.is_regular_file(error))
            names.push_back(p.stem().string());
    }
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return QString::fromStdString(a).compare(QString::fromStdString(b), Qt::CaseInsensitive) < 0;
    });
    return names;
}

// Reads in two passes. Values found at the older place are loaded into the members first and then
// serve as defaults for the current key, so a value stored there wins and an older one fills in
// only where it is missing.
void CFormulaPaletteDlgSettings::ReadRegistry()
{
    // Older versions kept some of these directly under the sticky key: they
    // become the defaults once and are removed there.
    plat::HKEY old = nullptr;
    if (plat::RegCreateKey(plat::HKEY_CURRENT_USER, kStickyThings, &old, nullptr) == plat::ERROR_SUCCESS) {
        // Deleting the value after reading makes the move happen once. The member's present
        // content is the default, so a value that exists but cannot be read leaves it as it was.
        auto takeString = [&old](const char* name, std::string* value) {
            if (RegistryValueExists(&old, name)) {
                ReadRegistryString(&old, name, value, *value);
                plat::RegDeleteValue(old, name);
            }
        };
        auto takeDword = [&old](const char* name, uint32_t* value) {
            if (RegistryValueExists(&old, name)) {
                ReadRegistryDword(&old, name, value, *value);
                plat::RegDeleteValue(old, name);
            }
        };
        takeString("Formula palette preset", &m_palettePreset);
        takeDword("Formula palette auto fill", &m_colourFillMode);
        takeString("Formula palette import path", &m_importPath);
        takeDword("Formula palette import filter", &m_importFilter);
        takeString("Formula palette export path", &m_exportPath);
        takeDword("Formula palette export filter", &m_exportFilter);
        plat::RegCloseKey(old);
    }
    plat::HKEY key = nullptr;
    if (plat::RegCreateKey(plat::HKEY_CURRENT_USER, SettingsKey(), &key, nullptr) != plat::ERROR_SUCCESS)
        return;
    // Each member is both target and default, so a missing value keeps what the first pass or the
    // initial settings gave.
    ReadRegistryString(&key, "Palette preset", &m_palettePreset, m_palettePreset);
    ReadRegistryDword(&key, "Override formula", &m_overrideFormula, m_overrideFormula);
    ReadRegistryString(&key, "Formula preset", &m_formulaPreset, m_formulaPreset);
    ReadRegistryDword(&key, "Colour fill mode", &m_colourFillMode, m_colourFillMode);
    ReadRegistryString(&key, "Import path", &m_importPath, m_importPath);
    ReadRegistryDword(&key, "Import filter", &m_importFilter, m_importFilter);
    ReadRegistryString(&key, "Export path", &m_exportPath, m_exportPath);
    ReadRegistryDword(&key, "Export filter", &m_exportFilter, m_exportFilter);
    ReadRegistryDword(&key, "Open last saved", &m_openLastSaved, m_openLastSaved);
    // Any nonzero number counts as on and is brought to 1, so what is written back is 0 or 1.
    m_openLastSaved = m_openLastSaved ? 1 : 0;
    plat::RegCloseKey(key);
}

// The settings are dropped without a message when the key cannot be opened.
void CFormulaPaletteDlgSettings::WriteRegistry() const
{
    plat::HKEY key = nullptr;
    if (plat::RegCreateKey(plat::HKEY_CURRENT_USER, SettingsKey(), &key, nullptr) != plat::ERROR_SUCCESS)
        return;
    WriteRegistryString(&key, "Palette preset", &m_palettePreset);
    WriteRegistryDword(&key, "Override formula", &m_overrideFormula);
    WriteRegistryString(&key, "Formula preset", &m_formulaPreset);
    WriteRegistryDword(&key, "Colour fill mode", &m_colourFillMode);
    WriteRegistryString(&key, "Import path", &m_importPath);
    WriteRegistryDword(&key, "Import filter", &m_importFilter);
    WriteRegistryString(&key, "Export path", &m_exportPath);
    WriteRegistryDword(&key, "Export filter", &m_exportFilter);
    WriteRegistryDword(&key, "Open last saved", &m_openLastSaved);
    plat::RegCloseKey(key);
}

// The working palette as the colour bar edits it.
class CFormulaPaletteDlg::XBarPalette : public IColourBarPalette {
public:
    // Points at the dialog's palette, which must stay at the same address; new palettes are
    // therefore assigned into it rather than put in its place.
    explicit XBarPalette(CFormulaPalette* palette) : m_palette(palette) {}
    int GetEntryCount() const override
    {
        // The smallest of the three sizes, so that an index below it is valid in both vectors even
        // when Count disagrees with them: Count 20 with 16 values and 20 colours gives 16. A
        // negative Count gives 0.
        return int(std::min(
            {size_t(std::max(m_palette->Count, 0)), m_palette->Values.size(), m_palette->Colours.size()}));
    }
    // Indexes are not checked here or in the two accessors below; callers must stay under
    // GetEntryCount.
    plat::COLORREF GetEntryColour(int index) const override { return m_palette->Colours[size_t(index)]; }
    void SetEntryColour(int index, plat::COLORREF colour) override
    {
        m_palette->Colours[size_t(index)] = colour;
    }
    double GetEntryValue(int index) const override { return m_palette->Values[size_t(index)]; }
    std::string GetValueFormat() const override { return m_palette->GetValueFormat(); }

private:
    CFormulaPalette* m_palette;
};

// The up-down arrows beside an edit of whole numbers: each step moves the
// edit's number by one within the range (a number outside it comes back to
// its nearer end) and counts as the user's own edit.
class CFormulaPaletteDlg::XBuddySpin : public QWidget {
public:
    XBuddySpin(QLineEdit* buddy, int low, int high, QWidget* parent)
        : QWidget(parent), m_buddy(buddy), m_low(low), m_high(high)
    {
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        for (int k = 0; k < 2; ++k) {
            auto* arrow = new QToolButton(this);
            arrow->setObjectName(k == 0 ? "up" : "down");
            arrow->setArrowType(k == 0 ? Qt::UpArrow : Qt::DownArrow);
            arrow->setAutoRepeat(true);
            arrow->setFixedSize(16, 11);
            column->addWidget(arrow);
            // k is captured by value, so each arrow keeps its own direction after the loop has
            // ended.
            connect(arrow, &QToolButton::clicked, this, [this, k] { Step(k == 0 ? 1 : -1); });
        }
    }
    // Changes only the limits. A number already in the edit stays until the next step or until
    // validation.
    void SetRange(int low, int high)
    {
        m_low = low;
        m_high = high;
    }
    void Step(int by)
    {
        bool ok = false;
        const int now = m_buddy->text().trimmed().toInt(&ok);
        // With limits 1 to 256, 300 stepped either way gives 256. The 64-bit sum keeps a number at
        // the end of the int range from overflowing, and text that is no whole number becomes the
        // lower limit.
        const int next = ok ? int(std::clamp(int64_t(now) + by, int64_t(m_low), int64_t(m_high))) : m_low;
        const QString text = QString::number(next);
        // At the end of the range nothing changes, so pressing on does not mark the palette as
        // edited.
        if (text == m_buddy->text())
            return;
        m_buddy->setText(text);
        // setText does not raise textEdited, which Qt keeps for the user's typing; raising it here
        // runs the same handlers as a typed number.
        emit m_buddy->textEdited(text);
    }

private:
    QLineEdit* m_buddy;
    int m_low, m_high;
};

namespace {

// A hint with the information icon before it, shown and hidden as one.
QWidget* MakeHint(const QString& text, QWidget* parent)
{
    auto* hint = new QWidget(parent);
    auto* row = new QHBoxLayout(hint);
    row->setContentsMargins(0, 0, 0, 0);
    auto* icon = new QLabel(hint);
    icon->setPixmap(hint->style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(16, 16));
    auto* label = new QLabel(text, hint);
    label->setWordWrap(true);
    row->addWidget(icon);
    row->addWidget(label, 1);
    return hint;
}

// An edit with its up-down arrows beside it.
QWidget* WithSpin(QLineEdit* edit, QWidget* spin, QWidget* parent)
{
    auto* pair = new QWidget(parent);
    auto* row = new QHBoxLayout(pair);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    // Adding both to this layout makes them children of the pair, so hiding the pair hides the
    // edit and its arrows together.
    row->addWidget(edit, 1);
    row->addWidget(spin);
    return pair;
}

} // namespace

QWidget* CFormulaPaletteDlg::ColoursSpin() const
{
    return m_coloursSpin;
}

// Index 0 holds the minimum's arrows and 1 the maximum's, the order used for the labels and rows
// too.
QWidget* CFormulaPaletteDlg::PowerSpin(bool maximum) const
{
    return m_powerSpins[maximum ? 1 : 0];
}

// The channel is not checked: 0 is red, 1 green and 2 blue.
QWidget* CFormulaPaletteDlg::ColourSpin(int channel) const
{
    return m_rgbSpins[channel];
}

// Stays in force until replaced; an empty function brings back the usual file dialog.
void CFormulaPaletteDlg::SetSavePathChooser(SavePathChooser chooser)
{
    g_saveChooser = std::move(chooser);
}

void CFormulaPaletteDlg::SetScaleFileChooser(ScaleFileChooser chooser)
{
    g_scaleChooser = std::move(chooser);
}

// Builds and connects the controls but loads nothing: settings, preset lists and the first palette
// come in InitControls. Handlers that react to programmatic changes as well test m_filling, so any
// code that fills the controls has to set it.
CFormulaPaletteDlg::CFormulaPaletteDlg(QWidget* parent) : CScriptableDialog(kTemplateId, parent)
{
    setWindowTitle("Palette product creation");
    m_needsImage = true;
    auto* top = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    auto* right = new QVBoxLayout;
    top->addLayout(left);
    top->addLayout(right);

    auto* paletteBox = new QGroupBox("Palette", this);
    auto* pg = new QGridLayout(paletteBox);
    pg->addWidget(new QLabel("Palette:", paletteBox), 0, 0);
    m_paletteList = new QComboBox(paletteBox);
    MakeStoredNameBox(m_paletteList);
    pg->addWidget(m_paletteList, 0, 1, 1, 2);
    m_savePalette = new QPushButton(ResourceIcon(kIconSave, this), QString(), paletteBox);
    m_savePalette->setToolTip("Save palette");
    m_deletePalette = new QPushButton(ResourceIcon(kIconRemove, this), QString(), paletteBox);
    m_deletePalette->setToolTip("Delete palette");
    pg->addWidget(m_savePalette, 0, 3);
    pg->addWidget(m_deletePalette, 0, 4);
    pg->addWidget(new QLabel("Scale:", paletteBox), 1, 0);
    m_scale = new QComboBox(paletteBox);
    // The order must match the palette's scale constants, because the list index is stored as
    // Scale and Scale is shown as the index.
    m_scale->addItems({"Linear", "Logarithmic, base 10", "Logarithmic, base e", "Classification"});
    pg->addWidget(m_scale, 1, 1, 1, 2);
    m_decimalsLabel = new QLabel("Decimal places:", paletteBox);
    pg->addWidget(m_decimalsLabel, 2, 0);
    m_decimals = new QComboBox(paletteBox);
    // The index is itself the number of decimal places.
    m_decimals->addItems({"0", "1", "2", "3"});
    pg->addWidget(m_decimals, 2, 1);
    pg->addWidget(new QLabel("Colours:", paletteBox), 2, 2);
    m_colours = new QLineEdit(paletteBox);
    m_coloursSpin = new XBuddySpin(m_colours, 1, 256, paletteBox);
    pg->addWidget(WithSpin(m_colours, m_coloursSpin, paletteBox), 2, 3);
    m_minimumLabel = new QLabel("Minimum:", paletteBox);
    pg->addWidget(m_minimumLabel, 3, 0);
    m_minimum = new QLineEdit(paletteBox);
    pg->addWidget(m_minimum, 3, 1);
    m_maximumLabel = new QLabel("Maximum:", paletteBox);
    pg->addWidget(m_maximumLabel, 3, 2);
    m_maximum = new QLineEdit(paletteBox);
    pg->addWidget(m_maximum, 3, 3);
    m_powerLabels[0] = new QLabel("Minimum power:", paletteBox);
    pg->addWidget(m_powerLabels[0], 4, 0);
    m_minimumPower = new QLineEdit(paletteBox);
    m_powerSpins[0] = new XBuddySpin(m_minimumPower, -10, 10, paletteBox);
    m_powerRows[0] = WithSpin(m_minimumPower, m_powerSpins[0], paletteBox);
    pg->addWidget(m_powerRows[0], 4, 1);
    m_powerLabels[1] = new QLabel("Maximum power:", paletteBox);
    pg->addWidget(m_powerLabels[1], 4, 2);
    m_maximumPower = new QLineEdit(paletteBox);
    m_powerSpins[1] = new XBuddySpin(m_maximumPower, -10, 10, paletteBox);
    m_powerRows[1] = WithSpin(m_maximumPower, m_powerSpins[1], paletteBox);
    pg->addWidget(m_powerRows[1], 4, 3);
    m_graduate = new QCheckBox("Use graduations", paletteBox);
    pg->addWidget(m_graduate, 5, 0, 1, 2);
    m_below = new QCheckBox("Smaller values", paletteBox);
    m_above = new QCheckBox("Larger values", paletteBox);
    pg->addWidget(m_below, 5, 2);
    pg->addWidget(m_above, 5, 3);
    m_scaleHint =
        MakeHint("Click the \"Apply to scale\" button to make your changes take effect.", paletteBox);
    pg->addWidget(m_scaleHint, 6, 0, 1, 4);
    ReserveHintLine(m_scaleHint);
    m_applyToScale = new QPushButton("Apply to scale", paletteBox);
    pg->addWidget(m_applyToScale, 6, 4);
    left->addWidget(paletteBox);

    auto* colourBox = new QGroupBox("Colours", this);
    auto* cg = new QGridLayout(colourBox);
    m_selector = new CColourSelector(colourBox);
    m_indicator = new CColourIndicator(colourBox);
    cg->addWidget(m_selector, 0, 0, 3, 1);
    cg->addWidget(m_indicator, 0, 1);
    const char* channels[3] = {"Red:", "Green:", "Blue:"};
    for (int i = 0; i < 3; ++i) {
        cg->addWidget(new QLabel(channels[i], colourBox), i, 2);
        m_rgb[i] = new QLineEdit(colourBox);
        m_rgbSpins[i] = new XBuddySpin(m_rgb[i], 0, 255, colourBox);
        cg->addWidget(WithSpin(m_rgb[i], m_rgbSpins[i], colourBox), i, 3);
    }
    cg->addWidget(new QLabel("Fill:", colourBox), 3, 0);
    m_single = new QRadioButton("Single", colourBox);
    m_autoGraduate = new QRadioButton("Auto graduate", colourBox);
    cg->addWidget(m_single, 3, 1);
    cg->addWidget(m_autoGraduate, 3, 2);
    m_belowBlock = new CColourBlock(colourBox);
    m_bar = new CColourBar(colourBox);
    m_aboveBlock = new CColourBlock(colourBox);
    cg->addWidget(m_belowBlock, 4, 0);
    cg->addWidget(m_bar, 5, 0, 1, 4);
    cg->addWidget(m_aboveBlock, 6, 0);
    left->addWidget(colourBox);
    // The bar reads and writes colours through this adapter, so a colour painted on it is at once
    // in the palette.
    m_barPalette = std::make_unique<XBarPalette>(&m_settings.m_palette);

    auto* scaleBox = new QGroupBox("Scale values", this);
    auto* sg = new QGridLayout(scaleBox);
    m_grid = new QTableWidget(scaleBox);
    m_grid->verticalHeader()->hide();
    // The cells sit on the face colour, as the rest of the dialog does.
    QPalette gridColours = m_grid->palette();
    gridColours.setColor(QPalette::Base, gridColours.color(QPalette::Button));
    m_grid->setPalette(gridColours);
    sg->addWidget(m_grid, 0, 0, 1, 3);
    auto* importButton = new QPushButton("Import...", scaleBox);
    auto* exportButton = new QPushButton("Export...", scaleBox);
    sg->addWidget(importButton, 1, 0);
    sg->addWidget(exportButton, 1, 1);
    m_valuesHint = MakeHint("Click the \"Check values\" button to validate.", scaleBox);
    m_checkValues = new QPushButton("Check values", scaleBox);
    sg->addWidget(m_valuesHint, 2, 0, 1, 2);
    ReserveHintLine(m_valuesHint);
    sg->addWidget(m_checkValues, 2, 2);
    left->addWidget(scaleBox);
    connect(importButton, &QPushButton::clicked, this, [this] { ImportScale(); });
    connect(exportButton, &QPushButton::clicked, this, [this] { ExportScale(); });
    connect(m_checkValues, &QPushButton::clicked, this, [this] { CheckValues(false); });
    // Takes an edit of a class value or label into the palette. Changes made by code are kept out
    // by m_gridReady, and other scales by the scale test, since their values are computed.
    connect(m_grid, &QTableWidget::cellChanged, this, [this](int row, int column) {
        CFormulaPalette& p = m_settings.m_palette;
        QTableWidgetItem* item = m_grid->item(row, column);
        if (!m_gridReady || !item || p.Scale != CFormulaPalette::ScaleClassification)
            return;
        // The row number is not the entry number when only every g-th entry has a row, so the cell
        // carries its entry. The check also covers vectors that have become shorter since the grid
        // was filled.
        const int entry = item->data(Qt::UserRole).toInt();
        if (entry < 0 || entry >= int(std::min(p.Values.size(), p.Labels.size())))
            return;
        if (column == 1) {
            p.Labels[size_t(entry)] = item->text().toStdString();
        } else {
            double value = 0.0;
            if (std::sscanf(item->text().toStdString().c_str(), "%lf", &value) != 1 || !std::isfinite(value))
                value = 0.0;
            // Class values are whole numbers, cut towards zero: "3.7" becomes 3 and "-3.7" becomes
            // -3. Text that is not a finite number became 0 above.
            value = std::trunc(value);
            p.Values[size_t(entry)] = value;
            // Writing the tidied number back raises cellChanged again; the cleared flag makes that
            // inner call return at once.
            m_gridReady = false;
            item->setText(QString::fromStdString(plat::FormatOneDouble("%.0f", value)));
            m_gridReady = true;
            // A changed value may break the rising order, so applying waits for CheckValues. A
            // changed label does not need this.
            m_valuesValid = false;
        }
        m_paletteSaved = false;
        UpdateControlStates();
    });

    auto* formulaBox = new QGroupBox("Formula", this);
    auto* fg = new QGridLayout(formulaBox);
    m_formulaList = new QComboBox(formulaBox);
    MakeStoredNameBox(m_formulaList);
    fg->addWidget(m_formulaList, 0, 0, 1, 2);
    m_saveFormula = new QPushButton(ResourceIcon(kIconSave, this), QString(), formulaBox);
    m_saveFormula->setToolTip("Save formula");
    m_deleteFormula = new QPushButton(ResourceIcon(kIconRemove, this), QString(), formulaBox);
    m_deleteFormula->setToolTip("Delete formula");
    fg->addWidget(m_saveFormula, 0, 2);
    fg->addWidget(m_deleteFormula, 0, 3);
    fg->addWidget(new QLabel("Units:", formulaBox), 1, 0);
    m_units = new QLineEdit(formulaBox);
    fg->addWidget(m_units, 1, 1, 1, 3);
    fg->addWidget(new QLabel("Requirements:", formulaBox), 2, 0);
    m_requirements = new QLabel("Unknown", formulaBox);
    m_requirements->setWordWrap(true);
    fg->addWidget(m_requirements, 2, 1, 1, 3);
    m_formulaText = new QPlainTextEdit(formulaBox);
    m_formulaText->setFont(QFont("Lucida Console", 9));
    fg->addWidget(m_formulaText, 3, 0, 1, 4);
    m_formulaText->setToolTip(QString::fromStdString(CFormula::GetLanguageSummary()));
    m_status = new QLabel(formulaBox);
    FitLabelToTexts(m_status, {"Formula has not yet been checked.",
                              "Formula is valid but cannot be applied to image."});
    fg->addWidget(m_status, 4, 0, 1, 2);
    m_formulaHint =
        MakeHint("Click the \"Check formula\" button to validate and check compatibility.", formulaBox);
    fg->addWidget(m_formulaHint, 7, 0, 1, 4);
    ReserveHintLine(m_formulaHint);
    fg->addWidget(new QLabel("Function:", formulaBox), 5, 0);
    m_functions = new QComboBox(formulaBox);
    fg->addWidget(m_functions, 5, 1, 1, 2);
    m_insert = new QPushButton("Insert", formulaBox);
    fg->addWidget(m_insert, 5, 3);
    m_functionHelp = new QLabel(formulaBox);
    m_functionHelp->setWordWrap(true);
    fg->addWidget(m_functionHelp, 6, 0, 1, 4);
    // This formula object serves only as the source of the word list; the palette's formula is
    // untouched. Its table has to be built before the list can be filled from it.
    m_reserved.BuildReservedTable(true);
    FillFunctionList(m_functions, m_reserved, &m_words);
    m_functions->setToolTip("The words of the formula language; Insert puts the chosen one into the formula");
    // Connected after the list was filled: the handler calls UpdateControlStates, which uses
    // buttons that are created further down.
    connect(m_functions, &QComboBox::currentIndexChanged, this, [this] {
        const int at = m_functions->currentIndex();
        if (at >= 0 && at < int(m_words.size()))
            m_functionHelp->setText(
                QString::fromStdString(CFormula::FormatReservedHelp(&m_words[size_t(at)])));
        UpdateControlStates();
    });
    connect(m_insert, &QPushButton::clicked, this, [this] {
        const int at = m_functions->currentIndex();
        if (at < 0 || at >= int(m_words.size()))
            return;
        // The text goes in at the cursor and replaces a selection. It raises textChanged like
        // typing, so the formula counts as edited and unchecked.
        m_formulaText->insertPlainText(
            QString::fromStdString(CFormula::FormatReservedSignature(&m_words[size_t(at)])));
        m_formulaText->setFocus();
    });
    m_checkFormula = new QPushButton("Check formula", formulaBox);
    m_calculateRange = new QPushButton("Calculate range", formulaBox);
    fg->addWidget(m_checkFormula, 4, 2);
    fg->addWidget(m_calculateRange, 4, 3);
    right->addWidget(formulaBox);

    auto* buttons = new QHBoxLayout;
    m_applyPalette = new QPushButton("Apply palette", this);
    m_saveAs = new QPushButton("Save as...", this);
    m_openAfterSaving = new QCheckBox("Open after saving", this);
    auto* close = new QPushButton("Close", this);
    buttons->addWidget(m_applyPalette);
    buttons->addWidget(m_saveAs);
    buttons->addWidget(m_openAfterSaving);
    buttons->addStretch();
    buttons->addWidget(close);
    right->addLayout(buttons);
    // The default button is a hidden, disabled OK: Enter in a field neither
    // saves a preset nor closes the dialog.
    m_ok = new QPushButton("OK", this);
    m_ok->setDefault(true);
    m_ok->setEnabled(false);
    m_ok->hide();

    // The fields now differ from the palette itself. Clearing m_scaleApplied blocks applying the
    // palette until ApplyToScale has taken them over.
    auto paletteEdited = [this] {
        if (m_filling)
            return;
        m_paletteSaved = false;
        m_scaleApplied = false;
        UpdateControlStates();
    };
    // textEdited comes from typing and from the arrows, not from setText. The combo boxes and the
    // check box below also signal changes made by code, which is what the m_filling test in the
    // handler is for.
    for (QLineEdit* e : {m_colours, m_minimum, m_maximum, m_minimumPower, m_maximumPower})
        connect(e, &QLineEdit::textEdited, this, paletteEdited);
    connect(m_decimals, &QComboBox::currentIndexChanged, this, paletteEdited);
    connect(m_graduate, &QCheckBox::toggled, this, paletteEdited);
    connect(m_scale, &QComboBox::currentIndexChanged, this, [this, paletteEdited] {
        if (!m_filling)
            m_settings.m_palette.Scale = m_scale->currentIndex();
        paletteEdited();
    });
    // These two switches go into the palette directly and need no rebuilt scale, so m_scaleApplied
    // stays as it is and only the unsaved mark is set.
    auto rangeFlag = [this](int32_t* flag, QCheckBox* box) {
        if (m_filling)
            return;
        *flag = box->isChecked() ? 1 : 0;
        m_paletteSaved = false;
        UpdateControlStates();
    };
    connect(m_below, &QCheckBox::toggled, this,
            [this, rangeFlag] { rangeFlag(&m_settings.m_palette.BelowEnabled, m_below); });
    connect(m_above, &QCheckBox::toggled, this,
            [this, rangeFlag] { rangeFlag(&m_settings.m_palette.AboveEnabled, m_above); });
    // Any change makes the last check worthless. The formula object keeps its old text until
    // CommitFormula, which is why the flags and not the object tell the state.
    connect(m_formulaText, &QPlainTextEdit::textChanged, this, [this] {
        if (m_filling)
            return;
        m_status->setText("Formula has not yet been checked.");
        m_requirements->setText("Unknown");
        m_formulaValid = m_formulaCompatible = false;
        m_formulaSaved = false;
        UpdateControlStates();
    });
    connect(m_units, &QLineEdit::textEdited, this, [this] {
        m_formulaSaved = false;
        UpdateControlStates();
    });
    // activated is raised by the user's choice only, so selecting a row from code does not load a
    // preset.
    connect(m_paletteList, &QComboBox::activated, this, [this] { OnPalettePreset(); });
    connect(m_formulaList, &QComboBox::activated, this, [this] { OnFormulaPreset(); });
    // Typing a name other than the selected preset's leaves no preset
    // selected, so that delete cannot remove the preset the text no longer names.
    const auto typed = [this](QComboBox* list) {
        const int index = list->currentIndex();
        if (index >= 0) {
            const QString text = list->currentText();
            // A difference in case alone keeps the selection: "ice" still names the preset "Ice".
            if (text.isEmpty() || text.compare(list->itemText(index), Qt::CaseInsensitive) != 0) {
                QLineEdit* edit = list->lineEdit();
                const int cursor = edit ? edit->cursorPosition() : 0;
                // Both calls below change the edit text and would otherwise bring this handler
                // back in. Selecting -1 empties the edit, so the typed text and the cursor's place
                // are put back.
                const QSignalBlocker quiet(list);
                list->setCurrentIndex(-1);
                list->setEditText(text);
                if (edit)
                    edit->setCursorPosition(cursor);
            }
        }
        UpdateControlStates();
    };
    connect(m_paletteList, &QComboBox::editTextChanged, this, [this, typed] { typed(m_paletteList); });
    connect(m_formulaList, &QComboBox::editTextChanged, this, [this, typed] { typed(m_formulaList); });
    connect(m_applyToScale, &QPushButton::clicked, this, [this] { ApplyToScale(); });
    // CommitFormula already checks without a box; the second check is the one that reports to the
    // user.
    connect(m_checkFormula, &QPushButton::clicked, this, [this] {
        CommitFormula();
        CheckFormula(false);
    });
    connect(m_calculateRange, &QPushButton::clicked, this, [this] { CalculateRange(); });
    connect(m_applyPalette, &QPushButton::clicked, this, [this] { ApplyPalette(); });
    connect(m_saveAs, &QPushButton::clicked, this, [this] { SaveAsProduct(); });
    connect(m_savePalette, &QPushButton::clicked, this,
            [this] { SavePalette(m_paletteList->currentText().trimmed().toStdString()); });
    connect(m_saveFormula, &QPushButton::clicked, this,
            [this] { SaveFormula(m_formulaList->currentText().trimmed().toStdString()); });
    connect(m_deletePalette, &QPushButton::clicked, this, [this] {
        if (plat::MessageBox(this, "Are you sure you want to delete the selected palette?", kBoxCaption,
                             plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
            return;
        // The error is not looked at: a file that could not be removed simply appears again when
        // the lists are filled. The name is tested before it becomes part of a path.
        std::error_code error;
        if (CFormula::IsPresetName(m_paletteName))
            std::filesystem::remove(CFormulaPalette::GetPresetPath(m_paletteName, m_dataFolder, true, false),
                                    error);
        // Both names are cleared before the lists are filled, so neither list selects anything;
        // loading an empty name then brings the default palette and an empty formula.
        m_paletteName.clear();
        m_formulaName.clear();
        FillPresetLists();
        LoadPalettePreset(std::string());
    });
    // Removes the formula preset and empties the formula, but keeps the rest of the palette. The
    // palette counts as changed because it has lost its formula.
    connect(m_deleteFormula, &QPushButton::clicked, this, [this] {
        if (plat::MessageBox(this, "Are you sure you want to delete the selected formula?", kBoxCaption,
                             plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
            return;
        std::error_code error;
        if (CFormula::IsPresetName(m_formulaName))
            std::filesystem::remove(CFormula::GetPresetPath(m_formulaName, m_dataFolder, true, false), error);
        m_formulaName.clear();
        m_settings.m_palette.Formula.SetText(std::string());
        m_settings.m_palette.Formula.SetName(std::string());
        FillPresetLists();
        RefreshFormulaControls();
        CheckFormula(true);
        m_formulaSaved = true;
        m_paletteSaved = false;
        UpdateControlStates();
    });
    connect(close, &QPushButton::clicked, this, [this] { OnCancel(); });
    // An edit in one field reads all three, since the indicator takes a whole colour. An empty or
    // unreadable field counts as 0, and 300 counts as 255.
    for (QLineEdit* edit : m_rgb)
        connect(edit, &QLineEdit::textEdited, this, [this] {
            int c[3];
            for (int i = 0; i < 3; ++i)
                c[i] = std::clamp(m_rgb[i]->text().trimmed().toInt(), 0, 255);
            m_indicator->SetCurrentColour(plat::RGB(c[0], c[1], c[2]));
        });
    connect(m_single, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            m_bar->SetGraduationMode(0);
    });
    connect(m_autoGraduate, &QRadioButton::toggled, this, [this](bool on) {
        if (on)
            m_bar->SetGraduationMode(1);
    });
}

// The bar and the two colour blocks, which were given this dialog when attached, report a painted
// cell by these messages. The colour is already in the palette by way of their pointers, so only
// the unsaved mark is left to set.
plat::LRESULT CFormulaPaletteDlg::WindowProc(uint32_t message, plat::WPARAM wParam, plat::LPARAM lParam)
{
    if (message == CColourGrid::kPaletteEntryPainted || message == CColourGrid::kColourBlockPainted) {
        m_paletteSaved = false;
        UpdateControlStates();
        return 0;
    }
    return CScriptableDialog::WindowProc(message, wParam, lParam);
}

// Closes a window still open while the members it needs, such as the settings and the
// open-after-saving box, still exist. From a destructor this reaches the class's own
// DestroyWindow, which stores the settings and restores the view.
CFormulaPaletteDlg::~CFormulaPaletteDlg()
{
    if (HasWindow())
        DestroyWindow();
}

CImageDoc* CFormulaPaletteDlg::Document() const
{
    return dynamic_cast<CImageDoc*>(m_imageDoc);
}

CImageView* CFormulaPaletteDlg::View() const
{
    return dynamic_cast<CImageView*>(m_imageView);
}

std::string CFormulaPaletteDlg::PresetFolder() const
{
    return CFormulaPalette::GetPresetFolder(m_dataFolder, false);
}

void CFormulaPaletteDlg::ShowBox(const std::string& text, uint32_t icon)
{
    plat::MessageBox(this, text, kBoxCaption, icon);
}

// Gives 0 when there is no application object or when the application sets no limit on worker
// threads.
int CFormulaPaletteDlg::ThreadCount() const
{
    const COstrelApp* app = GetOstrelApp();
    return app && app->m_limitWorkerThreads ? app->m_workerThreads : 0;
}

// Filling the controls for the first time raises their change signals; the flag keeps these from
// marking the new palette as edited.
bool CFormulaPaletteDlg::OnInitDialog()
{
    m_filling = true;
    const bool ok = CScriptableDialog::OnInitDialog();
    m_filling = false;
    return ok;
}

// Prepares the opened dialog in a fixed order: settings, colour controls, preset lists, then a
// palette. The lists must be filled before the remembered name can be looked up, and the colour
// controls attached before a palette is shown in them.
void CFormulaPaletteDlg::InitControls()
{
    plat::WaitCursor wait;
    const COstrelApp* app = GetOstrelApp();
    if (CImageDoc* doc = Document())
        GetFolderPart(doc->GetPathName(), m_saveFolder);
    // A folder set beforehand stays; the application's folder is only the fallback.
    if (m_dataFolder.empty() && app)
        m_dataFolder = app->m_dataFolder;
    // Only the interactive run mode remembers and restores the window's placement.
    if (m_runMode == 0) {
        SetStickyKey(plat::HKEY_CURRENT_USER, SettingsKey());
        SetRemember(RemembersDialogPlacements());
        SetResizable(true);
    }
    m_settings.ReadRegistry();
    m_settings.m_lightningHalfSize = app ? app->m_lightningSampling : 0;
    const std::string temporary = plat::GetTempFolder();
    // The indicator comes first because the selector, the bar and both blocks are handed a pointer
    // to it. The blocks also get the addresses of colours inside m_settings.m_palette.
    m_indicator->Setup(temporary);
    m_selector->Attach(temporary, m_indicator, m_rgb[0], m_rgb[1], m_rgb[2]);
    m_bar->Attach(temporary, m_barPalette.get(), m_indicator, this);
    m_bar->SetGroups(1, 40, false);
    m_bar->SetMode(CColourGrid::kEditingMode);
    m_belowBlock->Attach(temporary, &m_settings.m_palette.BelowColour, m_indicator, this);
    m_aboveBlock->Attach(temporary, &m_settings.m_palette.AboveColour, m_indicator, this);
    (m_settings.m_colourFillMode == 1 ? m_autoGraduate : m_single)->setChecked(true);
    // Set directly as well, because toggled is raised only on a change: a radio button that was
    // already checked would leave the bar's mode unset.
    m_bar->SetGraduationMode(m_settings.m_colourFillMode == 1 ? 1 : 0);
    FillPresetLists();
    m_openAfterSaving->setChecked(m_settings.m_openLastSaved != 0);
    if (CImageDoc* doc = Document())
        m_settings.m_palette.Formula.SetImageCharacteristics(&doc->Definition.Characteristics);
    // In the other run modes the dialog starts on the default palette; the presets to use are
    // named through UsePresets.
    if (m_runMode != 0) {
        LoadPalettePreset(std::string());
        return;
    }
    // The palette to show: the current one, else the remembered one, else the first preset.
    std::string name = m_paletteName.empty() ? m_settings.m_palettePreset : m_paletteName;
    // Below 1 covers both -1, a name no longer there, and row 0, "(new)". The first stored preset
    // then sits at row 1, if there is one.
    if (m_paletteList->findText(QString::fromStdString(name), Qt::MatchExactly) < 1)
        name = m_paletteList->count() > 1 ? m_paletteList->itemText(1).toStdString() : std::string();
    LoadPalettePreset(name);
}

// Reads the folder again and selects the presets named by m_paletteName and m_formulaName. It is
// therefore also the way to undo a choice in the list that the user then called off.
void CFormulaPaletteDlg::FillPresetLists()
{
    // The old value is put back at the end instead of false, so a call made while the flag is
    // already set does not clear it too early. The other filling methods do the same.
    const bool was = m_filling;
    m_filling = true;
    for (auto [list, extension, current] : {std::tuple{m_paletteList, ".fpp", &m_paletteName},
                                            std::tuple{m_formulaList, ".for", &m_formulaName}}) {
        list->clear();
        list->addItem(kNew);
        for (const std::string& name : ListPresetTitles(PresetFolder(), extension))
            list->addItem(QString::fromStdString(name));
        const int at =
            current->empty() ? -1 : list->findText(QString::fromStdString(*current), Qt::MatchExactly);
        // Without a match the index is -1 and the edit text is emptied as well, so no stale name
        // is left that a save could pick up.
        list->setCurrentIndex(at);
        if (at < 0)
            list->setEditText(QString());
    }
    m_filling = was;
}

// Makes the named preset the working palette and refreshes everything that shows it. An empty name
// or "(new)" gives the default palette with an empty formula; a preset that cannot be read gives
// the default palette and, except in run mode 1, a message. Unsaved changes are not asked about
// here, so callers do that first.
void CFormulaPaletteDlg::LoadPalettePreset(const std::string& name)
{
    CFormulaPalette& palette = m_settings.m_palette;
    CImageCharacteristics* characteristics = Document() ? &Document()->Definition.Characteristics : nullptr;
    if (!name.empty() && name != kNew) {
        if (palette.LoadPreset(name, m_dataFolder)) {
            m_paletteName = name;
            // The palette's name field names the formula preset it was made with.
            m_formulaName =
                m_formulaList->findText(QString::fromStdString(palette.Name), Qt::MatchExactly) > 0
                    ? palette.Name
                    : std::string();
        } else {
            if (m_runMode != 1)
                ShowBox(plat::Format("The palette preset \"%s\" could not be loaded.", name.c_str()),
                        plat::MB_ICONERROR);
            m_paletteName.clear();
            m_formulaName.clear();
            palette.SetDefault();
        }
    } else {
        m_paletteName.clear();
        m_formulaName.clear();
        palette.SetDefault();
        palette.Formula.SetText(std::string());
        palette.Formula.SetName(std::string());
    }
    // The formula preset named by the palette is loaded over the formula that came with the
    // palette. If that fails, no formula preset counts as selected.
    if (!m_formulaName.empty() && !palette.Formula.LoadPreset(m_formulaName, m_dataFolder))
        m_formulaName.clear();
    palette.Formula.SetImageCharacteristics(characteristics);
    m_scaleApplied = true;
    // Set before the controls are filled, so that UpdateControlStates, called along the way by
    // both checks, already sees a palette without changes.
    m_paletteSaved = m_formulaSaved = true;
    FillPresetLists();
    TransferPaletteToControls();
    // Needs the filled grid, because a wrong value selects its row there.
    CheckValues(true);
    RefreshFormulaControls();
    CheckFormula(true);
    m_formulaSaved = true;
    UpdateControlStates();
}

// True means that the caller may go on: nothing was unsaved, the user declined to save, or the
// save worked. Cancel and a failed save give false, so changes are not lost by a save that did not
// happen.
bool CFormulaPaletteDlg::AskSavePalette(bool closing)
{
    if (m_paletteSaved)
        return true;
    const std::string text =
        closing ? std::string(
                      "Changes made to the current palette have not been saved.\n\nDo you want to save the "
                      "changes now?")
        : !m_paletteName.empty()
            ? plat::Format(
                  "Changes made to the palette \"%s\" have not been saved.\n\nDo you want to save the "
                  "changes now?",
                  m_paletteName.c_str())
            : std::string("The current palette has not been saved.\n\nDo you want to save it now?");
    const int answer =
        plat::MessageBox(this, text, kBoxCaption, plat::MB_YESNOCANCEL | plat::MB_ICONQUESTION);
    if (answer == plat::IDCANCEL)
        return false;
    // On closing, the name in the box is used, which may be one just typed. Otherwise the box
    // already shows the preset the user wants next, so the changes go to the preset loaded before.
    if (answer == plat::IDYES)
        return SavePalette(closing ? m_paletteList->currentText().trimmed().toStdString() : m_paletteName);
    return true;
}

// Follows the same rules as AskSavePalette, with the formula's flag, name and list.
bool CFormulaPaletteDlg::AskSaveFormula(bool closing)
{
    if (m_formulaSaved)
        return true;
    const std::string text =
        closing
            ? std::string("Changes made to the selected formula have not been saved.\n\nDo you want to save "
                          "the changes now?")
        : !m_formulaName.empty()
            ? plat::Format(
                  "Changes made to the formula \"%s\" have not been saved.\n\nDo you want to save the "
                  "changes now?",
                  m_formulaName.c_str())
            : std::string("The current formula has not been saved.\n\nDo you want to save it now?");
    const int answer =
        plat::MessageBox(this, text, kBoxCaption, plat::MB_YESNOCANCEL | plat::MB_ICONQUESTION);
    if (answer == plat::IDCANCEL)
        return false;
    if (answer == plat::IDYES)
        return SaveFormula(closing ? m_formulaList->currentText().trimmed().toStdString() : m_formulaName);
    return true;
}

void CFormulaPaletteDlg::OnPalettePreset()
{
    if (m_filling)
        return;
    // Read before the questions, because a save fills the lists again and selects the old preset.
    const std::string chosen = m_paletteList->currentText().toStdString();
    // The formula comes first: saving it under a new name changes the palette's reference to it
    // and marks the palette unsaved, which the second question then catches.
    if (!AskSaveFormula(false) || !AskSavePalette(false)) {
        // The user called it off, so the list goes back to the preset that is still loaded.
        FillPresetLists();
        return;
    }
    LoadPalettePreset(chosen);
}

void CFormulaPaletteDlg::OnFormulaPreset()
{
    if (m_filling)
        return;
    const std::string name = m_formulaList->currentText().toStdString();
    if (!AskSaveFormula(false)) {
        FillPresetLists();
        return;
    }
    CFormula& formula = m_settings.m_palette.Formula;
    if (name == kNew) {
        m_formulaName.clear();
        formula.SetText("result=pixel(grey)");
        formula.SetName(std::string());
    } else if (formula.LoadPreset(name, m_dataFolder)) {
        m_formulaName = name;
        // The palette's Name field refers to its formula preset; LoadPalettePreset uses it later
        // to find the formula again.
        m_settings.m_palette.Name = name;
    } else {
        ShowBox(plat::Format("The formula preset \"%s\" could not be loaded.", name.c_str()),
                plat::MB_ICONERROR);
        m_formulaName.clear();
    }
    RefreshFormulaControls();
    CheckFormula(true);
    m_formulaSaved = true;
    // The palette now carries another formula, so it needs saving even though its scale and
    // colours are the same.
    m_paletteSaved = false;
    UpdateControlStates();
    // A new formula is written next.
    if (name == kNew)
        m_formulaText->setFocus();
}

// Shows the palette in the scale fields, bar, grid and blocks. Powers and limits are filled for
// every scale kind; UpdateControlStates decides which of them are seen. Out-of-range scale and
// decimals are limited to a row the lists have.
void CFormulaPaletteDlg::TransferPaletteToControls()
{
    const bool was = m_filling;
    m_filling = true;
    const CFormulaPalette& p = m_settings.m_palette;
    m_scale->setCurrentIndex(std::clamp(p.Scale, 0, 3));
    m_decimals->setCurrentIndex(std::clamp(p.Decimals, 0, 3));
    m_colours->setText(QString::number(p.Count));
    m_minimum->setText(QString::fromStdString(p.FormatValue(p.Minimum)));
    m_maximum->setText(QString::fromStdString(p.FormatValue(p.Maximum)));
    m_minimumPower->setText(QString::number(p.ExponentMinimum));
    m_maximumPower->setText(QString::number(p.ExponentMaximum));
    m_graduate->setChecked(p.Graduate != 0);
    m_below->setChecked(p.BelowEnabled != 0);
    m_above->setChecked(p.AboveEnabled != 0);
    m_bar->SetPalette(m_barPalette.get());
    FillScaleGrid();
    m_belowBlock->UpdateGrid();
    m_aboveBlock->UpdateGrid();
    m_filling = was;
}

// The units field shows the formula's own name, not the name of its preset. The flag matters for
// the text box, whose textChanged handler would otherwise discard the last check and mark the
// formula unsaved.
void CFormulaPaletteDlg::RefreshFormulaControls()
{
    const bool was = m_filling;
    m_filling = true;
    const CFormula& f = m_settings.m_palette.Formula;
    m_formulaText->setPlainText(QString::fromStdString(f.GetText()));
    m_units->setText(QString::fromStdString(f.GetName()));
    const int at =
        m_formulaName.empty() ? -1 : m_formulaList->findText(QString::fromStdString(m_formulaName));
    m_formulaList->setCurrentIndex(at);
    if (at < 0)
        m_formulaList->setEditText(QString());
    m_filling = was;
}

void CFormulaPaletteDlg::TransferToControls()
{
    TransferPaletteToControls();
    RefreshFormulaControls();
    m_openAfterSaving->setChecked(m_settings.m_openLastSaved != 0);
    UpdateControlStates();
}

// Takes over only the remembered choices. Scale fields and formula text are left to ApplyToScale
// and CommitFormula, since they have to be validated. A false result does not occur.
bool CFormulaPaletteDlg::TransferFromControls()
{
    // The presets the lists select; "(new)" or a typed name selects none.
    const auto selected = [](const QComboBox* list) {
        return list->currentIndex() > 0 ? list->itemText(list->currentIndex()).toStdString() : std::string();
    };
    m_settings.m_palettePreset = selected(m_paletteList);
    m_settings.m_formulaPreset = selected(m_formulaList);
    m_settings.m_openLastSaved = m_openAfterSaving->isChecked() ? 1 : 0;
    m_settings.m_colourFillMode = m_autoGraduate->isChecked() ? 1 : 0;
    return true;
}

// Derives visibility and enabling from the controls and the state flags alone, so it can be called
// at any time and has to be called after a flag changes.
void CFormulaPaletteDlg::UpdateControlStates()
{
    const int scale = m_scale->currentIndex();
    const bool linear = scale == CFormulaPalette::ScaleLinear;
    const bool logarithmic = scale == CFormulaPalette::ScaleLog10 || scale == CFormulaPalette::ScaleLogE;
    const bool classification = scale == CFormulaPalette::ScaleClassification;
    // Each scale shows only the controls that shape it.
    for (QWidget* w : {static_cast<QWidget*>(m_minimumLabel), static_cast<QWidget*>(m_minimum),
                       static_cast<QWidget*>(m_maximumLabel), static_cast<QWidget*>(m_maximum)})
        w->setVisible(linear);
    for (int i = 0; i < 2; ++i) {
        m_powerLabels[i]->setVisible(logarithmic);
        m_powerRows[i]->setVisible(logarithmic);
    }
    m_decimalsLabel->setVisible(linear || logarithmic);
    m_decimals->setVisible(linear || logarithmic);
    m_graduate->setVisible(linear || logarithmic);
    // The same limits as in ValidateScaleSettings; a larger number already typed stays until it is
    // stepped or validated.
    m_coloursSpin->SetRange(1, classification ? 40 : 256);
    m_below->setVisible(linear || logarithmic || classification);
    m_above->setVisible(linear || logarithmic);
    // isVisibleTo tells whether the box would show within the dialog. isVisible would give false
    // until the dialog itself is on the screen.
    m_belowBlock->setVisible(m_below->isVisibleTo(this) && m_below->isChecked());
    m_aboveBlock->setVisible(m_above->isVisibleTo(this) && m_above->isChecked());
    m_scaleHint->setVisible(!m_scaleApplied);
    m_applyToScale->setEnabled(!m_scaleApplied);
    m_savePalette->setEnabled(!m_paletteList->currentText().trimmed().isEmpty());
    m_saveFormula->setEnabled(!m_formulaList->currentText().trimmed().isEmpty());
    m_deletePalette->setEnabled(m_paletteList->currentIndex() > 0 && !m_paletteName.empty());
    m_deleteFormula->setEnabled(m_formulaList->currentIndex() > 0 && !m_formulaName.empty());
    const bool hasText = !m_formulaText->toPlainText().trimmed().isEmpty();
    const bool usable = m_formulaValid && m_formulaCompatible;
    // Off once the formula is usable; a valid formula that does not fit the image can be checked
    // again.
    m_checkFormula->setEnabled(hasText && !usable);
    m_formulaHint->setVisible(hasText && !m_formulaValid);
    m_calculateRange->setEnabled(usable);
    // Requires fields taken over into the palette, a formula that parses and fits the image, and
    // class values in rising order.
    m_applyPalette->setEnabled(m_scaleApplied && usable && m_valuesValid);
    m_insert->setEnabled(m_functions->currentIndex() >= 0);
    // The save buttons look pressed while there are unsaved changes.
    m_savePalette->setDown(!m_paletteSaved);
    m_saveFormula->setDown(!m_formulaSaved);
    m_valuesHint->setVisible(!m_valuesValid);
    m_checkValues->setEnabled(!m_valuesValid);
    m_saveAs->setEnabled(m_paletteApplied);
}

// Rebuilds the table from the palette. m_gridReady stays false throughout, because placing items
// raises cellChanged, whose handler would take them for edits.
void CFormulaPaletteDlg::FillScaleGrid()
{
    m_gridReady = false;
    const CFormulaPalette& p = m_settings.m_palette;
    const bool classes = p.Scale == CFormulaPalette::ScaleClassification;
    m_grid->clear();
    m_grid->setColumnCount(classes ? 2 : 1);
    m_grid->setHorizontalHeaderLabels(classes ? QStringList{"Value", "Classification"}
                                              : QStringList{"Value"});
    if (classes)
        m_grid->setColumnWidth(0, 55);
    m_grid->horizontalHeader()->setStretchLastSection(true);
    const int count = int(std::min({size_t(std::max(p.Count, 0)), p.Values.size(), p.Labels.size()}));
    // One row per cell of the colour bar: every g-th entry.
    const int g = std::max(1, (count + 39) / 40);
    const int rows = count / g;
    m_grid->setRowCount(rows);
    for (int i = 0; i < rows; ++i) {
        const int entry = i * g;
        auto* value = new QTableWidgetItem(QString::fromStdString(p.FormatValue(p.Values[size_t(entry)])));
        value->setData(Qt::UserRole, entry);
        m_grid->setItem(i, 0, value);
        if (classes) {
            auto* label = new QTableWidgetItem(QString::fromStdString(p.Labels[size_t(entry)]));
            label->setData(Qt::UserRole, entry);
            m_grid->setItem(i, 1, label);
        }
    }
    // Other scales compute their values, so their grid is only for looking at.
    m_grid->setEnabled(classes);
    m_gridReady = true;
}

// Checks that class values rise strictly and sets m_valuesValid; other scales pass at once. silent
// suppresses the boxes, but the wrong row is selected and the flag set either way.
bool CFormulaPaletteDlg::CheckValues(bool silent)
{
    CFormulaPalette& p = m_settings.m_palette;
    if (p.Scale != CFormulaPalette::ScaleClassification) {
        m_valuesValid = true;
        UpdateControlStates();
        return true;
    }
    const int count = int(std::min(size_t(std::max(p.Count, 0)), p.Values.size()));
    // Stops at the first pair out of order, equal values included: 1, 2, 2 is refused at k = 2 as
    // value 3.
    for (int k = 1; k < count; ++k) {
        if (p.Values[size_t(k)] > p.Values[size_t(k - 1)])
            continue;
        m_valuesValid = false;
        UpdateControlStates();
        const std::string format = p.GetValueFormat();
        const std::string text =
            plat::Format("Value %d (", k + 1) + plat::FormatOneDouble(format.c_str(), p.Values[size_t(k)]) +
            ") must be greater than " + plat::FormatOneDouble(format.c_str(), p.Values[size_t(k - 1)]) + ".";
        if (!silent)
            ShowBox(text, plat::MB_ICONWARNING);
        const int g = std::max(1, (count + 39) / 40);
        m_grid->setFocus();
        m_grid->selectRow(k / g);
        return false;
    }
    if (count > 0) {
        // The last class covers one whole unit, so values 1, 2 and 5 give a scale from 1 to 6.
        p.Start = p.Values.front();
        p.End = p.Values[size_t(count - 1)] + 1.0;
    }
    m_valuesValid = true;
    UpdateControlStates();
    if (!silent)
        ShowBox("The classification values are valid.", plat::MB_ICONINFORMATION);
    return true;
}

// Writes the palette as it stands; fields not yet applied to the scale are not in the file.
// Closing the file dialog gives false without a message.
bool CFormulaPaletteDlg::ExportScale()
{
    CFormulaPaletteDlgSettings& s = m_settings;
    std::string path;
    if (!ChooseScaleFile(false, s.m_exportPath, s.m_importPath, this, &s.m_exportFilter, &path))
        return false;
    // Kept before writing, so the next export starts in this folder even if this one fails.
    GetFolderPart(path, s.m_exportPath);
    if (!m_settings.m_palette.WriteScaleCsv(path)) {
        ShowBox(plat::Format("A problem occurred while exporting the scale to \"%s\".", path.c_str()),
                plat::MB_ICONWARNING);
        return false;
    }
    ShowBox(plat::Format("The scale was exported to \"%s\" successfully.", path.c_str()),
            plat::MB_ICONINFORMATION);
    return true;
}

// Replaces the scale by one read from a file. The palette is read in place, not through a copy as
// in ApplyToScale.
bool CFormulaPaletteDlg::ImportScale()
{
    CFormulaPaletteDlgSettings& s = m_settings;
    std::string path;
    if (!ChooseScaleFile(true, s.m_importPath, s.m_exportPath, this, &s.m_importFilter, &path))
        return false;
    GetFolderPart(path, s.m_importPath);
    std::string extension;
    GetFileExtension(path, extension, 1, true);
    // The extension is tested first, so a file of another kind is not read at all and ends in the
    // same error message.
    const bool read = QString::fromStdString(extension).compare(".csv", Qt::CaseInsensitive) == 0 &&
                      m_settings.m_palette.ReadScaleCsv(path);
    // Refreshed whether or not the reading worked, so grid and bar show what the palette holds
    // now.
    FillScaleGrid();
    m_bar->SetPalette(m_barPalette.get());
    m_paletteSaved = false;
    if (!read) {
        m_valuesValid = false;
        UpdateControlStates();
        ShowBox(plat::Format("A problem occurred while importing the scale from \"%s\".", path.c_str()),
                plat::MB_ICONERROR);
        return false;
    }
    ShowBox(plat::Format("The scale was imported from \"%s\" successfully.", path.c_str()),
            plat::MB_ICONINFORMATION);
    // The first check shows nothing. Only when it fails does the second repeat it with the
    // warning, so good values do not bring up a further box after the success message.
    if (m_settings.m_palette.Scale == CFormulaPalette::ScaleClassification) {
        // Silent, but bad values are still worth a warning.
        if (!CheckValues(true))
            CheckValues(false);
    }
    UpdateControlStates();
    return true;
}

// The scale controls read into a copy of the palette: a refused value leaves the palette as it was.
bool CFormulaPaletteDlg::ValidateScaleSettings(CFormulaPalette* trial)
{
    const int scale = m_scale->currentIndex();
    const int decimals = std::max(0, m_decimals->currentIndex());
    const int most = scale == CFormulaPalette::ScaleClassification ? 40 : 256;
    // Puts an acceptable value into the field, selects it and explains the limit. It returns
    // false, so each test can leave through it.
    auto refuse = [this](QLineEdit* edit, const std::string& text, const std::string& message) {
        edit->setText(QString::fromStdString(text));
        edit->setFocus();
        edit->selectAll();
        ShowBox(message, plat::MB_ICONWARNING);
        return false;
    };
    bool ok = false;
    const int count = m_colours->text().trimmed().toInt(&ok);
    // For a linear scale 300 is refused and 256 proposed; for a classification 40 is proposed.
    // Text that is no whole number proposes 1.
    if (!ok || count < 1 || count > most)
        return refuse(m_colours, std::to_string(std::clamp(ok ? count : 1, 1, most)),
                      plat::Format("The number of colours must be between %d and %d.", 1, most));
    trial->Scale = scale;
    trial->Decimals = decimals;
    trial->Count = count;
    double minimum = 0.0, maximum = 0.0;
    if (!ReadNumber(Text(m_minimum), &minimum))
        minimum = 0.0;
    // Passing through the palette's own format makes the stored minimum the number that the field
    // will show. Scale and decimals had to be set in the trial first for this.
    minimum = std::stod(trial->FormatValue(minimum));
    // An unreadable maximum becomes the minimum, which the next test refuses, so the user gets a
    // proposal instead of a silent guess.
    if (!ReadNumber(Text(m_maximum), &maximum))
        maximum = minimum;
    // The smallest step that can be shown: a minimum of 2 with two decimals needs at least 2.01,
    // and with none at least 3.
    const double least = minimum + 1.0 / std::pow(10.0, decimals);
    if (maximum < least)
        return refuse(m_maximum, trial->FormatValue(least),
                      plat::Format("The maximum must be at least %s.", trial->FormatValue(least).c_str()));
    // Both powers are tested whatever the scale, also when their fields are hidden. 12 proposes
    // 10, and text that is no number proposes 0.
    for (QLineEdit* edit : {m_minimumPower, m_maximumPower}) {
        const int power = edit->text().trimmed().toInt(&ok);
        if (!ok || power < -10 || power > 10)
            return refuse(edit, std::to_string(std::clamp(ok ? power : 0, -10, 10)),
                          plat::Format(edit == m_minimumPower
                                           ? "The minimum power must be between %d and %d."
                                           : "The maximum power must be between %d and %d.",
                                       -10, 10));
    }
    trial->Minimum = minimum;
    trial->Maximum = maximum;
    trial->ExponentMinimum = m_minimumPower->text().trimmed().toInt();
    trial->ExponentMaximum = m_maximumPower->text().trimmed().toInt();
    trial->Graduate = m_graduate->isChecked() ? 1 : 0;
    return true;
}

// Reads the fields and rebuilds the scale on a copy. If either step fails, the working palette and
// its colours stay as they were.
bool CFormulaPaletteDlg::ApplyToScale()
{
    CFormulaPalette& p = m_settings.m_palette;
    CFormulaPalette trial = p;
    if (!ValidateScaleSettings(&trial) || !trial.Rebuild())
        return false;
    // Assigned into the existing object, so the pointers held by the bar's adapter and the two
    // colour blocks still lead to it.
    p = trial;
    TransferPaletteToControls();
    m_paletteSaved = false;
    m_scaleApplied = true;
    UpdateControlStates();
    return true;
}

// Brings the typed text and units into the formula, then checks it. Methods that save or run the
// formula call this first, since the formula object does not follow the typing.
void CFormulaPaletteDlg::CommitFormula()
{
    CFormula& f = m_settings.m_palette.Formula;
    f.SetText(m_formulaText->toPlainText().toStdString());
    f.SetName(Text(m_units));
    CheckFormula(true);
}

// Checks the text held by the formula object, not the one in the box; after typing, CommitFormula
// has to come first. The true result needs both a valid formula and one that fits the image.
bool CFormulaPaletteDlg::CheckFormula(bool silent)
{
    CFormula& f = m_settings.m_palette.Formula;
    if (CImageDoc* doc = Document())
        f.SetImageCharacteristics(&doc->Definition.Characteristics);
    // An empty text counts as invalid without being parsed. Compatibility is asked only of a valid
    // formula.
    m_formulaValid = !f.GetText().empty() && f.Parse(f.GetText());
    m_formulaCompatible = m_formulaValid && f.IsCompatible();
    std::string status = "Formula is ";
    if (m_formulaValid)
        status +=
            std::string("valid ") + (m_formulaCompatible ? "and can" : "but cannot") + " be applied to image";
    else
        status += "invalid";
    m_status->setText(QString::fromStdString(status + "."));
    const std::string requirements = m_formulaValid ? f.GetRequirementText(true) : "Unknown";
    m_requirements->setText(QString::fromStdString(requirements.empty() ? "None" : requirements));
    if (!silent) {
        std::string message = f.GetParseReport();
        if (m_formulaValid)
            message += "\n\n" + f.GetCompatibilityText();
        ShowBox(message, m_formulaCompatible ? plat::MB_ICONINFORMATION : plat::MB_ICONWARNING);
        // Done after the box has closed, so that the focus ends up in the formula with the faulty
        // part selected.
        if (!m_formulaValid && f.IsParsed())
            SelectParseError(m_formulaText, f);
    }
    UpdateControlStates();
    return m_formulaValid && m_formulaCompatible;
}

bool CFormulaPaletteDlg::SavePalette(const std::string& name)
{
    TransferFromControls();
    // Fields still waiting are applied first, so the file matches what the user sees. A refused
    // value stops the save.
    if (!m_scaleApplied && !ApplyToScale())
        return false;
    // The palette carries its formula, so the typed text is taken over before writing. The
    // formula's own saved flag is not changed: its preset is a separate file.
    CommitFormula();
    if (!m_settings.m_palette.SavePreset(name, m_dataFolder)) {
        ShowBox(plat::Format("The palette could not be saved as \"%s\".", name.c_str()), plat::MB_ICONERROR);
        return false;
    }
    m_paletteName = name;
    m_paletteSaved = true;
    // Runs after the name is set, so that the list, now holding the new file, selects it.
    FillPresetLists();
    UpdateControlStates();
    return true;
}

bool CFormulaPaletteDlg::SaveFormula(const std::string& name)
{
    CommitFormula();
    if (!m_settings.m_palette.Formula.SavePreset(name, m_dataFolder)) {
        ShowBox(plat::Format("The formula could not be saved as \"%s\".", name.c_str()), plat::MB_ICONERROR);
        return false;
    }
    m_formulaSaved = true;
    // Under another name the palette has to refer to the new preset, and this change makes it
    // unsaved. Saving again under the same name leaves the palette's flag alone.
    if (name != m_formulaName) {
        m_settings.m_palette.Name = name;
        m_paletteSaved = false;
    }
    m_formulaName = name;
    FillPresetLists();
    UpdateControlStates();
    return true;
}

// Paints the palette over the image and, when that is complete, puts it into the document for
// saving. The tests come first and the first one that fails gives the reason; the work starts only
// while reason is empty.
bool CFormulaPaletteDlg::ApplyPalette()
{
    TransferFromControls();
    CommitFormula();
    CImageDoc* doc = Document();
    CImageView* view = View();
    COSTRELImageControl* control = view ? view->GetControl() : nullptr;
    std::string reason;
    if (!doc || !view || !control)
        reason = "The associated image has not been set";
    else if (doc->HasFormulaPalette || doc->HasColourTable)
        reason = "The image already has a palette";
    else if (doc->Definition.ImageType == 4 || control->GetBitsPerPixel() < 8)
        reason = "Palettes cannot be applied to charts";
    else if (doc->Definition.ImageType == 7)
        reason = "Palettes cannot be applied to classifications";
    else if (!m_formulaCompatible) {
        // The message adds its own full stop, so those at the end of this text are removed.
        reason = m_settings.m_palette.Formula.GetCompatibilityText();
        while (!reason.empty() && reason.back() == '.')
            reason.pop_back();
    }
    bool cancelled = false;
    if (reason.empty()) {
        CProgressDlg dialog(this);
        dialog.Show(this, std::string());
        CProgressDlgTarget target(&dialog);
        CTiledImageProgressDlgProgressNotification progress(&target, 1);
        progress.SetStatusText("Preparing to apply palette...");
        NotifyImageViewProgressShown(dialog);
        // Noted now because the user may load another preset later, while the proposed product
        // name has to fit the palette that was painted.
        m_appliedPaletteName = m_paletteName;
        m_appliedFormulaName = m_formulaName;
        // Drawing is off during the work. Both branches below turn it on again; a return added in
        // between would leave the view without redraws.
        control->SetRedraw(false, true, false);
        // Every palette is painted over the unpainted image.
        // The palette is painted where the image lies: without a copy to come
        // back to, a failure or a cancel could not put the image back.
        if ((m_paletteApplied ? !view->RestoreView(true, false, false) : !view->StoreView(false, true)) ||
            !control->HasUndoCopy())
            reason = "An undo state could not be created";
        // The view is back to the unpainted image, so saving is switched off until a new run
        // succeeds.
        m_paletteApplied = false;
        UpdateControlStates();
        if (reason.empty() && control->GetBitsPerPixel() <= 8 && !control->ConvertToTrueColour(false))
            reason = "The view image could not be converted to multi-plane";
        // The formula reads the source image while the colours are painted into the tiled one, so
        // both are needed.
        CTiledImage* data = control->GetSourceImage();
        CTiledImage* image = control->GetTiledImage();
        if (reason.empty() && !data)
            reason = "The data image could not be obtained";
        if (reason.empty() && !image)
            reason = "The view image could not be obtained";
        if (reason.empty()) {
            // Passed by address to the pixel source, so it is declared first and outlives it. The
            // mutex is there because the run may use several threads.
            std::mutex lock;
            CImageViewPixelSource points(view, &lock);
            TFormulaPaletteRun run;
            run.Palette = &m_settings.m_palette;
            run.LightningHalfSize = m_settings.m_lightningHalfSize;
            run.Points = &points;
            m_processor.SetDocument(doc);
            m_processor.SetImageControl(view);
            const bool ran = m_processor.Run(image, data, &run, &progress, ThreadCount());
            cancelled = progress.IsCancelled() || dialog.IsCancelled();
            if (!ran && !cancelled)
                reason = m_processor.GetErrorText();
            // Only a palette that painted the whole image goes into the
            // document, where the product's save takes it from.
            if (ran && !cancelled) {
                plat::MemoryStream stream;
                plat::Archive ar(stream, plat::Archive::store);
                CFormulaPalette copy = m_settings.m_palette;
                copy.Serialize(ar);
                // Closed before the bytes are taken, so that nothing is still waiting in the
                // archive.
                ar.Close();
                doc->FormulaPaletteBytes = stream.data();
            }
            progress.SetStatusText("Displaying image...");
            control->SetRedraw(true, false, false);
            if (ran && !cancelled) {
                m_productSaved = false;
                m_paletteApplied = true;
                UpdateControlStates();
                view->RedrawImage();
            } else {
                // A failed or cancelled run may have painted part of the image, so the stored copy
                // is put back.
                view->RestoreView(true, false, true);
            }
        } else {
            control->SetRedraw(true, false, false);
        }
        dialog.DestroyWindow();
    }
    // Empty after success and after a cancel; otherwise the reason, which in run mode 1 is the
    // only account of it.
    m_failure = reason;
    if (!reason.empty() && m_runMode != 1)
        ShowBox("The palette could not be applied to the image.\n\n" + reason + ".", plat::MB_ICONERROR);
    // A cancel is not reported as an error, yet the caller learns that no palette is in place.
    return reason.empty() && !cancelled;
}

// Runs the formula over the source image to find its smallest and largest result. The answer
// appears in a box and stays in m_rangeText; the palette's limits are not set from it.
bool CFormulaPaletteDlg::CalculateRange()
{
    CommitFormula();
    CImageDoc* doc = Document();
    CImageView* view = View();
    COSTRELImageControl* control = view ? view->GetControl() : nullptr;
    CProgressDlg dialog(this);
    dialog.Show(this, std::string());
    dialog.EnableCancel(true, true);
    CProgressDlgTarget target(&dialog);
    CTiledImageProgressDlgProgressNotification progress(&target, 1);
    progress.SetStatusText("Preparing to calculate range of formula's result...");
    CTiledImage* data = control ? control->GetSourceImage() : nullptr;
    std::string error;
    double minimum = 0.0, maximum = 0.0;
    bool cancelled = false;
    if (!data) {
        error = "The data image could not be obtained";
    } else {
        std::mutex lock;
        CImageViewPixelSource points(view, &lock);
        TFormulaPaletteRun run;
        run.Palette = &m_settings.m_palette;
        run.LightningHalfSize = m_settings.m_lightningHalfSize;
        run.Points = &points;
        m_rangeProcessor.SetDocument(doc);
        m_rangeProcessor.SetImageControl(view);
        // The processor is a member and is used again, so the range of an earlier run has to be
        // cleared.
        m_rangeProcessor.ResetRange();
        // The null image means that there is nothing to paint on; this run only reads.
        if (!m_rangeProcessor.Run(nullptr, data, &run, &progress, ThreadCount())) {
            error = m_rangeProcessor.GetErrorText();
            if (error.empty())
                error = "The result range could not be obtained";
        } else {
            // A run that ended early still has a range, which the message marks as reaching only
            // to the point of cancelling.
            cancelled = m_rangeProcessor.IsCancelled();
            if (!m_rangeProcessor.GetRange(&minimum, &maximum))
                error = "The result range could not be obtained";
        }
    }
    dialog.DestroyWindow();
    const CFormulaPalette& p = m_settings.m_palette;
    m_rangeText = error.empty() ? std::string("The range of the result ") +
                                      (cancelled ? "(up to the point where you cancelled) " : "") + "is " +
                                      RangeBound(p, minimum) + " to " + RangeBound(p, maximum) + "."
                                : error;
    ShowBox(m_rangeText, plat::MB_ICONINFORMATION);
    TransferToControls();
    return error.empty();
}

// Writes a copy of the document marked as having a palette, then opens it if the box is checked.
// Interactively the user picks the file; in the other run modes m_productPath gives it.
// m_productSaved is set once the copy is written, whether or not opening it works.
bool CFormulaPaletteDlg::SaveAsProduct()
{
    TransferFromControls();
    CImageDoc* doc = Document();
    CImageView* view = View();
    std::string reason;
    std::string path = m_productPath;
    if (!doc || !view) {
        reason = "The associated image has not been set";
    } else if (m_runMode == 0) {
        std::string title;
        GetFileTitle(doc->GetPathName(), title);
        // An image titled "Coast" painted with the palette "Heat" is proposed as "Coast Heat", in
        // the folder used last.
        const std::string proposed =
            JoinPath(m_saveFolder, plat::Format("%s %s", title.c_str(), m_appliedPaletteName.c_str()));
        std::string chosen;
        const bool ok = g_saveChooser ? g_saveChooser(proposed, &chosen)
                                      : ChooseDocumentFile(false, "Save as", proposed, "qim",
                                                           "Zelk image (*.qim)|*.qim||", OFN_OVERWRITEPROMPT,
                                                           this, &chosen);
        // Closing the file dialog is no failure, so no reason is recorded and no box shown.
        if (!ok)
            return false;
        path = chosen;
        if (!path.empty()) {
            GetFolderPart(path, m_saveFolder);
            // The next image command starts where the product went.
            if (COstrelApp* app = GetOstrelApp())
                app->m_currentDocumentsPath = m_saveFolder;
        }
    }
    // No name is never taken as a name in the current folder, in any run mode.
    if (reason.empty() && path.empty()) {
        m_failure = "A name for the created product has not been specified";
        if (m_runMode != 1)
            ShowBox("A name for the created product has not been specified.", plat::MB_ICONERROR);
        return false;
    }
    if (reason.empty()) {
        std::string folder;
        GetFolderPart(path, folder);
        // The folder is created only if it is missing; a path without any folder part is refused.
        if (folder.empty() || (!plat::FolderExists(folder) && !CreateNestedFolder(folder)))
            reason = plat::Format("The output path \"%s\" could not be created", folder.c_str());
    }
    if (reason.empty()) {
        plat::WaitCursor wait;
        path = WithDocumentExtension(path);
        // SaveCopy writes what the document holds, so the document is marked as a palette product
        // for that one call. The old values are kept here to undo this.
        const int32_t had = doc->HasFormulaPalette,
                      hadFlag = doc->Definition.Characteristics.HasFormulaPalette;
        const std::string paletteFile = doc->Definition.PaletteFile;
        std::string title;
        GetFileTitle(path, title);
        doc->HasFormulaPalette = 1;
        doc->Definition.Characteristics.HasFormulaPalette = 1;
        doc->Definition.PaletteFile = title + ".fpp";
        const bool saved = doc->SaveCopy(path);
        // Put back before the result is looked at, so the source document is unmarked after a
        // failure too.
        doc->HasFormulaPalette = had;
        doc->Definition.Characteristics.HasFormulaPalette = hadFlag;
        doc->Definition.PaletteFile = paletteFile;
        if (!saved) {
            reason = "The document could not be written";
            if (!doc->GetErrorText().empty())
                reason += " - " + doc->GetErrorText().substr(0, 260);
        }
    }
    if (!reason.empty()) {
        m_failure = reason;
        if (m_runMode != 1)
            ShowBox("The product could not be saved.\n\n" + reason + ".", plat::MB_ICONERROR);
        return false;
    }
    m_productSaved = true;
    UpdateControlStates();
    // Stays null unless the product really opens; DestroyWindow uses it to decide which window
    // comes to the front.
    m_openedProduct = nullptr;
    if (m_openAfterSaving->isChecked()) {
        if (COstrelApp* app = GetOstrelApp()) {
            plat::Document* opened = nullptr;
            bool fresh = false;
            if (app->OpenDocument(path, false, &fresh, &opened) && opened) {
                m_openedProduct = opened;
                // The dialog goes on with the source image.
                if (CMainFrame* frame = app->GetMainFrame())
                    frame->MDINext(false);
            }
        }
    }
    return true;
}

// Loads a palette preset and, if one is given, a formula preset that takes the place of the
// palette's own. A null formula keeps the one that came with the palette. On false, m_failure says
// which preset was missing.
bool CFormulaPaletteDlg::UsePresets(const std::string& palette, const std::string* formula)
{
    m_failure.clear();
    LoadPalettePreset(palette);
    // A failed load clears m_paletteName, so the comparison detects it. "(new)" fails here too,
    // because it names no preset.
    if (palette.empty() || m_paletteName != palette) {
        m_failure = plat::Format("The palette preset \"%s\" could not be loaded", palette.c_str());
        return false;
    }
    if (formula) {
        CFormula& f = m_settings.m_palette.Formula;
        if (!f.LoadPreset(*formula, m_dataFolder)) {
            m_failure = plat::Format("The formula preset \"%s\" could not be loaded", formula->c_str());
            return false;
        }
        if (CImageDoc* doc = Document())
            f.SetImageCharacteristics(&doc->Definition.Characteristics);
        m_formulaName = *formula;
        m_settings.m_palette.Name = *formula;
        RefreshFormulaControls();
        CheckFormula(true);
        m_formulaSaved = true;
    }
    return true;
}

// Asks only when a painted palette has not yet been written. True lets the dialog close, which
// happens also when the user declines.
bool CFormulaPaletteDlg::AskSaveProduct()
{
    if (!m_paletteApplied || m_productSaved)
        return true;
    const int answer = plat::MessageBox(
        this,
        "The palette has been applied but the product has not yet been saved.\n\nDo you want to save it now?",
        kBoxCaption, plat::MB_YESNOCANCEL | plat::MB_ICONQUESTION);
    if (answer == plat::IDCANCEL)
        return false;
    // A save that was cancelled or failed leaves the product to keep.
    if (answer == plat::IDYES)
        return SaveAsProduct();
    return true;
}

void CFormulaPaletteDlg::OnCancel()
{
    TransferFromControls();
    // The product, the palette and the formula are asked about in turn; the first cancel or failed
    // save ends the questions and keeps the dialog open.
    if (m_runMode == 0 && (!AskSaveProduct() || !AskSavePalette(true) || !AskSaveFormula(true))) {
        TransferToControls();
        return;
    }
    m_settings.m_palettePreset = m_paletteName;
    CScriptableDialog::OnCancel();
}

// Cleans up on every way of closing, including the one through the destructor. Without a window it
// does nothing, so a second call does not restore the view twice.
bool CFormulaPaletteDlg::DestroyWindow()
{
    if (!HasWindow())
        return false;
    // Read while the controls still exist, so it has to come before the base class destroys the
    // window.
    if (TransferFromControls())
        m_settings.WriteRegistry();
    // The palette never stays with the source document, and its view shows
    // the image as it was before the dialog.
    if (CImageDoc* doc = Document())
        doc->FormulaPaletteBytes.clear();
    if (CImageView* view = View())
        view->RestoreView(m_paletteApplied, true, true);
    m_paletteApplied = false;
    // Noted before the pointer is cleared, because the change of window has to wait until the
    // dialog is gone.
    const bool opened = m_openedProduct != nullptr;
    m_openedProduct = nullptr;
    const bool destroyed = CScriptableDialog::DestroyWindow();
    // The product saved last comes to the front once the dialog is gone.
    if (opened)
        if (COstrelApp* app = GetOstrelApp())
            if (CMainFrame* frame = app->GetMainFrame())
                frame->MDINext(true);
    return destroyed;
}

void RegisterPaletteProductCommand()
{
    RegisterImageViewDialog(viewcmd::CreatePaletteProduct, [](CImageView& view, QWidget* parent) {
        // The enhance window and the key would show the image the dialog paints.
        if (auto* frame = dynamic_cast<CMainFrame*>(parent); frame && frame->GetImageTools()) {
            frame->GetImageTools()->CloseEnhance();
            frame->GetImageTools()->CloseKey();
        }
        // The dialog lives on the stack for the length of the modal loop; leaving the block runs
        // its destructor, which closes a window still open.
        CFormulaPaletteDlg dialog(parent);
        dialog.BindImage(view.GetDocument(), &view);
        dialog.DoModal();
    });
}
