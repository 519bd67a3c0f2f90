/*
 * Shows the calibrations of m_working one plane at a time in a grid and writes the edited cells
 * back. CGridEditorList stands between the two: SelectPlane has the plane's calibration fill the
 * grid through it, and ApplyEditorList has the same calibration read the grid again. The grid's
 * texts belong to m_current, so ApplyEditorList has to run before SelectPlane moves to another
 * plane, and before an export or OK. Edits reach m_working only at those moments, and a caller's
 * array only through GetCalibrations.
 */
#include "calibration/gui/CalibrationEditorDlg.h"

#include "calibration/BaseAVHRRCalibration.h"
#include "calibration/Calibration.h"
#include "calibration/EditorList.h"
#include "core/Path.h"
#include "core/gui/FileDialog.h"
#include "core/gui/HintLine.h"
#include "platform/base/Format.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <algorithm>
#include <cstring>

namespace {

// The grid as the calibrations see it: a column of headings and rows of cell texts.
class CGridEditorList : public CEditorList {
public:
    explicit CGridEditorList(QTableWidget* grid) : m_grid(grid) {}
    void Clear() override
    {
        // QTableWidget's clear drops items and headings but keeps the dimensions, so both counts
        // are set to zero as well.
        m_grid->clear();
        m_grid->setRowCount(0);
        m_grid->setColumnCount(0);
    }
    int InsertColumn(int column, const std::string& heading, Alignment, int width) override
    {
        // A position past the end appends: column 5 in a grid of two columns becomes 2, and that
        // index is returned.
        column = std::clamp(column, 0, m_grid->columnCount());
        m_grid->insertColumn(column);
        m_grid->setHorizontalHeaderItem(column, new QTableWidgetItem(QString::fromStdString(heading)));
        if (width > 0)
            m_grid->setColumnWidth(column, width);
        return column;
    }
    int AddRow(const std::string& text) override
    {
        const int row = m_grid->rowCount();
        m_grid->insertRow(row);
        // Needs a column to exist already; in a grid without columns the row is added but
        // SetCellText drops its text.
        SetCellText(row, 0, text);
        return row;
    }
    void SetCellText(int row, int column, const std::string& text) override
    {
        if (row < 0 || row >= m_grid->rowCount() || column < 0 || column >= m_grid->columnCount())
            return;
        // The grid owns the new item and deletes the one it replaces.
        m_grid->setItem(row, column, new QTableWidgetItem(QString::fromStdString(text)));
    }
    std::string GetCellText(int row, int column) const override
    {
        // A cell that was never set has no item and reads as an empty text.
        const QTableWidgetItem* item = m_grid->item(row, column);
        return item ? item->text().toStdString() : std::string();
    }
    int GetRowCount() const override { return m_grid->rowCount(); }

private:
    QTableWidget* m_grid;
};

bool SpreadsPRT(int typeId)
{
    return typeId == 17 || typeId == 18 || typeId == 19 || typeId == 23;
}

std::string DocumentsFolder()
{
    std::string folder;
    if (GetSpecialFolder(CSIDL_PERSONAL, folder) && !folder.empty()) {
        std::string absolute;
        // The folder as found is kept when no absolute path can be composed from it.
        if (ComposePath(folder, "", &absolute, false))
            folder = absolute;
    }
    return folder;
}

} // namespace

CCalibrationEditorDlg::CCalibrationEditorDlg(const CCalibrationArray* source, QWidget* parent)
    : CStickyDlg(5501, parent)
{
    setWindowTitle("Calibration editor");
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel("Calibration:", this), 0, 0);
    m_planeBox = new QComboBox(this);
    grid->addWidget(m_planeBox, 0, 1, 1, 3);
    m_note = new QLabel("This calibration has no adjustable constants.", this);
    ReserveHintLine(m_note);
    grid->addWidget(m_note, 1, 0, 1, 4);
    m_grid = new QTableWidget(this);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->verticalHeader()->hide();
    grid->addWidget(m_grid, 2, 0, 1, 4);
    m_import = new QPushButton("Import...", this);
    m_export = new QPushButton("Export...", this);
    grid->addWidget(m_import, 3, 0);
    grid->addWidget(m_export, 3, 1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    grid->addWidget(buttons, 3, 2, 1, 2);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { OnCancel(); });
    connect(m_import, &QPushButton::clicked, this, [this] { OnImport(); });
    connect(m_export, &QPushButton::clicked, this, [this] { OnExport(); });
    // Qt emits activated only for a choice by the user, so refilling the box in FillPlaneBox does
    // not come back here as a plane change.
    connect(m_planeBox, &QComboBox::activated, this, [this](int) { OnPlaneChanged(); });
    SetCalibrations(source);
}

CCalibrationEditorDlg::~CCalibrationEditorDlg() = default;

bool CCalibrationEditorDlg::SetCalibrations(const CCalibrationArray* source)
{
    if (!source)
        return false;
    m_working.CopyFrom(*source);
    // The pointer led into the old contents of m_working. While it is null, ApplyEditorList does
    // nothing, so old grid texts cannot be written into the new set.
    m_current = nullptr;
    if (HasWindow()) {
        FillPlaneBox();
        SelectPlane();
    }
    return true;
}

bool CCalibrationEditorDlg::GetCalibrations(CCalibrationArray* target) const
{
    if (!target)
        return false;
    target->CopyFrom(m_working);
    return true;
}

void CCalibrationEditorDlg::DoDataExchange(plat::DataExchange& dx)
{
    plat::DDX_CBIndex(dx, m_planeBox, m_selectedPlane);
}

void CCalibrationEditorDlg::InitControls()
{
    plat::WaitCursor wait;
    // Position and size are remembered only when a key was set before this runs; the dialog then
    // uses a subkey of it.
    if (!GetStickyKey().empty()) {
        SetStickyKey(GetStickyRoot(), GetStickyKey() + "\\Calibration editor");
        SetRemember(true);
    }
    FillPlaneBox();
    SelectPlane();
    CStickyDlg::InitControls();
}

void CCalibrationEditorDlg::FillPlaneBox()
{
    m_planeBox->clear();
    // Planes are numbered from 0; one without a calibration between others
    // is listed as "(none)".
    const auto& all = m_working.GetCalibrations();
    // The highest plane number decides the length: with planes 0 and 3 the list has 3 + 1 = 4
    // entries. It stops at 256.
    const int planes = all.empty() ? 0 : std::min(all.rbegin()->first + 1, 256);
    for (int i = 0; i < planes; ++i) {
        const CCalibration* c = m_working.Lookup(i);
        std::string text = "(none)";
        // A calibration without a plane kind is listed by its number counted from 1, so plane 2
        // reads "3".
        if (c)
            text = c->GetPlaneKind() == kPlaneNone ? plat::Format("%d", i + 1) : c->GetPlaneKindName();
        m_planeBox->addItem(QString::fromStdString(text));
    }
    // Clearing the box lost its selection; this puts m_selectedPlane back into it.
    UpdateData(false);
}

bool CCalibrationEditorDlg::SelectPlane()
{
    CGridEditorList list(m_grid);
    // Emptied before the lookup, so that a plane without a calibration shows no rows of the plane
    // before.
    m_grid->setRowCount(0);
    m_current = m_working.Lookup(m_selectedPlane);
    m_shownPlane = m_selectedPlane;
    if (!m_current)
        return false;
    list.Clear();
    const bool editable = m_current->IsEditable();
    if (editable)
        m_current->FillEditorList(&list);
    m_note->setVisible(!editable);
    m_import->setEnabled(editable);
    m_export->setEnabled(editable);
    return true;
}

bool CCalibrationEditorDlg::ApplyEditorList()
{
    if (!m_current)
        return false;
    CGridEditorList list(m_grid);
    m_current->ReadEditorList(&list);
    // Planes count from 0, so this holds from the third plane on; edits on the first two stay with
    // their own calibration.
    if (SpreadsPRT(m_current->GetTypeId()) && m_shownPlane > 1) {
        if (const auto* avhrr = dynamic_cast<const CBaseAVHRRCalibration*>(m_current)) {
            const TAVHRRThermalCoefficients& t = avhrr->GetThermalCoefficients();
            // One array in the layout handed to SetPRTCoefficients: prt from index 0 and the
            // weights from index 20, 24 floats in all.
            float values[24];
            std::memcpy(values, t.prt, sizeof t.prt);
            std::memcpy(values + 20, t.weights, sizeof t.weights);
            for (const auto& [plane, calibration] : m_working.GetCalibrations())
                if (calibration)
                    calibration->SetPRTCoefficients(values);
        }
    }
    return true;
}

void CCalibrationEditorDlg::OnPlaneChanged()
{
    // The order matters: the grid still holds the old plane's texts and m_current still points to
    // its calibration. Only then is the new choice read from the box and shown; selecting first
    // would lose the edits.
    ApplyEditorList();
    UpdateData(true);
    SelectPlane();
}

void CCalibrationEditorDlg::OnOK()
{
    ApplyEditorList();
    CStickyDlg::OnOK();
}

bool CCalibrationEditorDlg::ChooseFile(bool open, const std::string& title, const std::string& filter,
                                       std::string* path)
{
    // A chooser that was set replaces the dialog entirely and is not given the title.
    if (m_chooser)
        return m_chooser(open, filter, path);
    const std::string folder = DocumentsFolder();
    // Only an export gets a default extension and the question before overwriting.
    return ShowFileDialog(open, folder, open ? std::string() : ".calib", title, filter,
                          open ? 0u : uint32_t(OFN_OVERWRITEPROMPT), this, path, false);
}

void CCalibrationEditorDlg::OnExport()
{
    // The edits go into m_working first so that the file contains them; they stay there even when
    // the file choice is cancelled.
    ApplyEditorList();
    std::string path;
    if (!ChooseFile(false, "Export calibration", "Calibration file (*.calib)|*.calib||", &path))
        return;
    const bool ok = m_working.SaveToFile(path);
    plat::MessageBox(this, m_working.GetReportText(), std::string(),
                     plat::MB_OK | (ok ? plat::MB_ICONINFORMATION : plat::MB_ICONEXCLAMATION));
}

void CCalibrationEditorDlg::OnImport()
{
    std::string filter = "Calibration file (*.calib)|*.calib||";
    // The .ecf filter is offered only while a calibration of one of these types is shown; with
    // none shown, .calib is the only choice.
    if (m_current) {
        const int t = m_current->GetTypeId();
        if (t == 17 || t == 18 || t == 19 || t == 20 || t == 23)
            filter = "Calibration files (*.calib)|*.calib|Legacy calibration files (*.ecf)|*.ecf||";
    }
    std::string path;
    if (!ChooseFile(true, "Import calibration", filter, &path))
        return;
    // The grid is not read before the import, so SelectPlane replaces edits still standing in it
    // with the values of m_working.
    const bool ok = m_working.ImportFile(path);
    // Also after a failed import: planes it did take must not be written
    // over by the texts the grid still shows from before.
    SelectPlane();
    // The report is shown after success and failure alike; only the icon differs.
    plat::MessageBox(this, m_working.GetReportText(), std::string(),
                     plat::MB_OK | (ok ? plat::MB_ICONINFORMATION : plat::MB_ICONEXCLAMATION));
}
