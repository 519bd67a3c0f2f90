/*
 * Edits one set of map overlays through a private working copy. SetOverlays copies the caller's
 * set, TransferToControls shows the copy, and TransferFromControls gathers the controls back into
 * it. The copy reaches the caller's set on OK, and also at once when a reset or a save as defaults
 * is confirmed. The enabled state of the buttons, worked out in UpdateControlStates, also decides
 * what the Delete key and the list's menu may do. m_notifications is off while the code itself
 * changes the list, so half-done changes do not drive the controls.
 */
#include "overlays/gui/OverlaysDlg.h"

#include "core/gui/HintLine.h"
#include "controls/ColourControls.h"
#include "overlays/Overlays.h"
#include "overlays/gui/LineStyleImages.h"
#include "overlays/gui/OverlaysListCtrl.h"
#include "platform/base/Format.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>
#include <climits>
#include <cstdlib>

namespace {

constexpr const char* kCaption = "Brellin Zelk 11";
// The spelling matters: TransferToControls formats a major spacing with "%.1f" and looks for that
// exact text, so an entry written "5" would not be found for 5.0.
const char* const kMajorSpacings[] = {"1.0", "2.0", "5.0", "10.0", "15.0", "20.0"};
const char* const kMinorSpacings[] = {"0.25", "0.5", "1.0", "1.5", "2.0", "2.5", "5.0", "7.5", "10.0"};
const char* const kDegree = "\xC2\xB0";

// The -1 for no match goes straight to setCurrentIndex, which then shows no selection, and
// TransferFromControls takes that as the sign to keep the stored spacing.
int FindExact(QComboBox* combo, const std::string& text)
{
    for (int i = 0; i < combo->count(); ++i)
        if (combo->itemText(i).toStdString() == text)
            return i;
    return -1;
}

} // namespace

// 0.25 stays "0.25", 0.5 goes from "0.50" to "0.5" and 10 from "10.00" to "10.0". These are the
// spellings in kMinorSpacings, so FindExact can match them.
std::string FormatMinorSpacing(double spacing)
{
    std::string text = plat::Format("%.2f", spacing);
    if (!text.empty() && text.back() == '0')
        text.pop_back();
    return text + kDegree;
}

// Creates the widgets and their connections but shows no settings yet: the grid combo boxes get
// their entries here and their selection in TransferToControls, and the list gets its columns in
// InitControls.
COverlaysDlg::COverlaysDlg(QWidget* parent)
    : CStickyDlg(5500, parent), m_working(std::make_unique<COverlays>()),
      m_defaults(std::make_unique<COverlays>()), m_factory(std::make_unique<COverlays>())
{
    // All three sets start from the same loaded defaults. SetOverlays replaces the working copy,
    // and the defaults too when the caller brings its own; in the factory set it changes just the
    // folder.
    for (COverlays* set : {m_defaults.get(), m_factory.get(), m_working.get()}) {
        set->SetDefaults();
        set->LoadDefaults(false);
    }
    setWindowTitle("Overlay settings");
    auto* top = new QVBoxLayout(this);
    m_create = new QCheckBox("Create overlays", this);
    top->addWidget(m_create);

    auto* grids = new QGroupBox("Grids", this);
    auto* g = new QGridLayout(grids);
    const char* labels[] = {"Spacing:", "Colour:", "Style:", "Width:"};
    for (int i = 0; i < 4; ++i) {
        m_labels[i] = new QLabel(labels[i], grids);
        g->addWidget(m_labels[i], 0, i + 1);
    }
    // The widget pointers come in by reference, so one call fills in the members for a whole grid
    // line. The degree sign is added here, giving "5.0°" from "5.0", the text FindExact later
    // looks for.
    auto makeRow = [&](int row, const char* name, QCheckBox*& check, QComboBox*& spacing,
                       CColourPicker*& colour, QComboBox*& style, QComboBox*& width,
                       const char* const* spacings, int count) {
        check = new QCheckBox(name, grids);
        spacing = new QComboBox(grids);
        for (int i = 0; i < count; ++i)
            spacing->addItem(QString::fromStdString(std::string(spacings[i]) + kDegree));
        colour = new CColourPicker(grids);
        style = new QComboBox(grids);
        width = new QComboBox(grids);
        FillLineStyleCombo(style);
        FillLineWidthCombo(width);
        g->addWidget(check, row, 0);
        g->addWidget(spacing, row, 1);
        g->addWidget(colour, row, 2);
        g->addWidget(style, row, 3);
        g->addWidget(width, row, 4);
    };
    makeRow(1, "Major", m_major, m_majorSpacing, m_majorColour, m_majorStyle, m_majorWidth, kMajorSpacings,
            int(std::size(kMajorSpacings)));
    makeRow(2, "Minor", m_minor, m_minorSpacing, m_minorColour, m_minorStyle, m_minorWidth, kMinorSpacings,
            int(std::size(kMinorSpacings)));
    top->addWidget(grids);

    auto* overlays = new QGroupBox("Overlays", this);
    auto* o = new QHBoxLayout(overlays);
    m_list = new COverlaysListCtrl(overlays);
    m_list->setMinimumSize(560, 200);
    m_list->setContextMenuPolicy(Qt::CustomContextMenu);
    // Lets eventFilter see the Delete key before the list handles it.
    m_list->installEventFilter(this);
    auto* listColumn = new QVBoxLayout();
    listColumn->addWidget(m_list);
    m_missingNote = new QLabel(overlays);
    m_missingNote->setWordWrap(true);
    m_missingNote->hide();
    ReserveHintLine(m_missingNote);
    listColumn->addWidget(m_missingNote);
    o->addLayout(listColumn, 1);
    auto* side = new QVBoxLayout();
    auto button = [&](const char* text) {
        auto* b = new QPushButton(text, overlays);
        side->addWidget(b);
        return b;
    };
    m_add = button("Add overlay");
    m_delete = button("Delete overlay...");
    m_toTop = button("To top");
    m_up = button("Up");
    m_down = button("Down");
    m_toBottom = button("To bottom");
    side->addStretch(1);
    o->addLayout(side);
    top->addWidget(overlays, 1);

    auto* bottom = new QHBoxLayout();
    m_factoryButton = new QPushButton("Reset to factory defaults...", this);
    m_resetDefaults = new QPushButton("Reset to defaults...", this);
    m_saveDefaults = new QPushButton("Save as defaults...", this);
    bottom->addWidget(m_factoryButton);
    bottom->addWidget(m_resetDefaults);
    bottom->addWidget(m_saveDefaults);
    bottom->addStretch(1);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, [this] { OnOK(); });
    connect(buttons, &QDialogButtonBox::rejected, this, [this] { OnCancel(); });
    bottom->addWidget(buttons);
    top->addLayout(bottom);

    // Takes over the whole dialog, not just the box that was clicked. The connections use clicked,
    // which setChecked does not emit, so TransferToControls can set the boxes without starting a
    // transfer back from half-filled controls.
    auto exchange = [this] {
        TransferFromControls();
        UpdateControlStates();
    };
    for (QCheckBox* c : {m_create, m_major, m_minor})
        connect(c, &QCheckBox::clicked, this, exchange);
    connect(m_add, &QPushButton::clicked, this, [this] { OnAddOverlay(); });
    connect(m_delete, &QPushButton::clicked, this, [this] { OnDeleteOverlay(); });
    // INT_MIN and INT_MAX stand for the first and last row in COverlaysListCtrl::MoveRow; other
    // offsets count rows.
    connect(m_toTop, &QPushButton::clicked, this, [this] { OnMove(INT_MIN); });
    connect(m_up, &QPushButton::clicked, this, [this] { OnMove(-1); });
    connect(m_down, &QPushButton::clicked, this, [this] { OnMove(1); });
    connect(m_toBottom, &QPushButton::clicked, this, [this] { OnMove(INT_MAX); });
    connect(m_factoryButton, &QPushButton::clicked, this, [this] { OnResetToFactoryDefaults(); });
    connect(m_resetDefaults, &QPushButton::clicked, this, [this] { OnResetToDefaults(); });
    connect(m_saveDefaults, &QPushButton::clicked, this, [this] { OnSaveAsDefaults(); });
    connect(m_list, &QTableWidget::itemSelectionChanged, this, [this] {
        if (m_notifications)
            UpdateControlStates();
    });
    // A row whose missing name was swapped for an existing file has to leave the note.
    connect(m_list, &COverlaysListCtrl::RowChanged, this, [this] {
        if (m_notifications)
            UpdateMissingNote();
    });
    connect(m_list, &QWidget::customContextMenuRequested, this, [this](const QPoint& p) { ShowListMenu(p); });
}

// Defined here because the unique_ptr members need COverlays as a complete type to delete it; the
// header just declares it.
COverlaysDlg::~COverlaysDlg() = default;

QPushButton* COverlaysDlg::Button(int id) const
{
    switch (id) {
    case idAdd:
        return m_add;
    case idDelete:
        return m_delete;
    case idToTop:
        return m_toTop;
    case idUp:
        return m_up;
    case idDown:
        return m_down;
    case idToBottom:
        return m_toBottom;
    case idFactory:
        return m_factoryButton;
    case idResetDefaults:
        return m_resetDefaults;
    case idSaveDefaults:
        return m_saveDefaults;
    default:
        return nullptr;
    }
}

// Keeps the caller's pointer, so the set has to live as long as the dialog uses it. A null set
// leaves the working copy as it was and, once there is a window, disables the controls.
void COverlaysDlg::SetOverlays(COverlays* edited, const COverlays* defaults)
{
    m_edited = edited;
    if (defaults)
        *m_defaults = *defaults;
    if (edited) {
        *m_working = *edited;
        // Comes after the defaults were copied, which would otherwise bring in their own folder.
        // With the folder matched, a reset changes the settings but goes on looking for overlay
        // files in the same place.
        m_defaults->m_overlayFolder = edited->m_overlayFolder;
        m_factory->m_overlayFolder = edited->m_overlayFolder;
    }
    if (HasWindow())
        TransferToControls();
}

// The title is stored even without a window, since InitControls applies it and also builds the
// sticky key from it. An empty title leaves the window's present one.
void COverlaysDlg::SetTitle(const std::string& title)
{
    m_title = title;
    if (HasWindow() && !title.empty())
        setWindowTitle(QString::fromStdString(title));
}

void COverlaysDlg::ShowResetToDefaults(bool show)
{
    m_showResetDefaults = show;
    if (HasWindow())
        m_resetDefaults->setVisible(show);
}

void COverlaysDlg::ShowSaveAsDefaults(bool show)
{
    m_showSaveDefaults = show;
    if (HasWindow())
        m_saveDefaults->setVisible(show);
}

bool COverlaysDlg::SaveAsDefaults()
{
    if (!m_edited)
        return false;
    *m_defaults = *m_edited;
    // The defaults in memory have changed before this write, so a later "Reset to defaults..." in
    // this dialog restores the new set even if the write fails.
    return m_defaults->WriteRegistry(plat::HKEY_CURRENT_USER, kDefaultOverlaysKey);
}

void COverlaysDlg::InitControls()
{
    plat::WaitCursor wait;
    if (!GetStickyKey().empty()) {
        // Adds the title as a subkey, so dialogs with different titles keep separate entries under
        // one key. Without a title of its own, the dialog uses "Overlay settings".
        SetStickyKey(GetStickyRoot(),
                     GetStickyKey() + "\\" + (m_title.empty() ? windowTitle().toStdString() : m_title));
        SetRemember(true);
        SetResizable(true);
    }
    if (!m_title.empty())
        setWindowTitle(QString::fromStdString(m_title));
    CColourPicker::LoadColourTable();
    // The columns must exist before TransferToControls inserts rows, whose items and editors go
    // into them.
    m_list->SetUpColumns();
    m_resetDefaults->setVisible(m_showResetDefaults);
    m_saveDefaults->setVisible(m_showSaveDefaults);
    TransferToControls();
    CStickyDlg::InitControls();
}

void COverlaysDlg::TransferToControls()
{
    if (!m_edited) {
        UpdateControlStates();
        return;
    }
    const COverlays& s = *m_working;
    m_create->setChecked(s.m_enabled);
    m_major->setChecked(s.m_majorGrid);
    m_minor->setChecked(s.m_minorGrid);
    m_majorColour->SetColour(s.m_majorColour);
    m_minorColour->SetColour(s.m_minorColour);
    // A stored 15 becomes "15.0°" and selects that entry. A stored 3 becomes "3.0°", which is not
    // in the list, so the box shows no selection and the 3 is kept.
    m_majorSpacing->setCurrentIndex(
        FindExact(m_majorSpacing, plat::Format("%.1f", s.m_majorSpacing) + kDegree));
    m_minorSpacing->setCurrentIndex(FindExact(m_minorSpacing, FormatMinorSpacing(s.m_minorSpacing)));
    m_majorStyle->setCurrentIndex(s.m_majorStyle);
    m_majorWidth->setCurrentIndex(s.m_majorWidth);
    m_minorStyle->setCurrentIndex(s.m_minorStyle);
    m_minorWidth->setCurrentIndex(s.m_minorWidth);
    // Refilling the list drops the selection, so the row number is noted first and chosen again if
    // it still exists. With row 4 selected and 3 rows after the refill, nothing is selected.
    const int selected = m_list->GetSelectedRow();
    m_notifications = false;
    m_list->SetOverlays(&s);
    m_list->SelectRow(selected < m_list->rowCount() ? selected : -1);
    m_notifications = true;
    UpdateMissingNote();
    UpdateControlStates();
}

// False means there is no edited set or the list could not hand over its rows. The working copy
// may then be partly updated, so OnOK and OnSaveAsDefaults pass it on to the caller just when this
// returns true.
bool COverlaysDlg::TransferFromControls()
{
    if (!m_edited)
        return false;
    COverlays& s = *m_working;
    s.m_enabled = m_create->isChecked();
    s.m_majorGrid = m_major->isChecked();
    // A spacing list without a selection keeps the stored value (one that no
    // entry matches was set outside the dialog).
    if (m_majorSpacing->currentIndex() >= 0)
        s.m_majorSpacing = std::atof(m_majorSpacing->currentText().toStdString().c_str());
    s.m_majorColour = m_majorColour->GetColour();
    // Without a selection currentIndex is -1, which is stored as style 0.
    s.m_majorStyle = std::max(0, m_majorStyle->currentIndex());
    s.m_majorWidth = std::max(0, m_majorWidth->currentIndex());
    s.m_minorGrid = m_minor->isChecked();
    // atof stops at the degree sign, so "2.5°" reads as 2.5.
    if (m_minorSpacing->currentIndex() >= 0)
        s.m_minorSpacing = std::atof(m_minorSpacing->currentText().toStdString().c_str());
    s.m_minorColour = m_minorColour->GetColour();
    s.m_minorStyle = std::max(0, m_minorStyle->currentIndex());
    s.m_minorWidth = std::max(0, m_minorWidth->currentIndex());
    return m_list->GetOverlays(&s);
}

// Reads the check boxes rather than the working copy, so it fits what is on screen. "Create
// overlays" governs everything below it, and each grid's own box then governs that grid's editors.
void COverlaysDlg::UpdateControlStates()
{
    const bool set = m_edited != nullptr;
    const bool create = set && m_create->isChecked();
    m_create->setEnabled(set);
    // Disabling the list also reaches its row editors, through COverlaysListCtrl::changeEvent.
    for (QWidget* w : {static_cast<QWidget*>(m_major), static_cast<QWidget*>(m_minor),
                       static_cast<QWidget*>(m_list), static_cast<QWidget*>(m_add)})
        w->setEnabled(create);
    const bool anyGrid = create && (m_major->isChecked() || m_minor->isChecked());
    for (QLabel* l : m_labels)
        l->setEnabled(anyGrid);
    const bool major = create && m_major->isChecked();
    const bool minor = create && m_minor->isChecked();
    for (QWidget* w : {static_cast<QWidget*>(m_majorSpacing), static_cast<QWidget*>(m_majorColour),
                       static_cast<QWidget*>(m_majorStyle), static_cast<QWidget*>(m_majorWidth)})
        w->setEnabled(major);
    for (QWidget* w : {static_cast<QWidget*>(m_minorSpacing), static_cast<QWidget*>(m_minorColour),
                       static_cast<QWidget*>(m_minorStyle), static_cast<QWidget*>(m_minorWidth)})
        w->setEnabled(minor);
    const int row = m_list->GetSelectedRow();
    // With three rows and the first selected, "To top" and "Up" are off while "Down" and "To
    // bottom" are on; the last row has it the other way round.
    const bool selected = create && row >= 0 && m_list->rowCount() > 0;
    m_delete->setEnabled(selected);
    m_toTop->setEnabled(selected && row > 0);
    m_up->setEnabled(selected && row > 0);
    m_down->setEnabled(selected && row < m_list->rowCount() - 1);
    m_toBottom->setEnabled(selected && row < m_list->rowCount() - 1);
}

void COverlaysDlg::UpdateMissingNote()
{
    std::string names;
    // Missing rows "Roads" and "Rivers" give the text "Roads.qlo", "Rivers.qlo", with the quotes.
    // An empty result means that no file is missing, and the note is hidden.
    for (int row = 0; row < m_list->rowCount(); ++row)
        if (m_list->IsRowMissing(row))
            names += (names.empty() ? "\"" : ", \"") + m_list->GetRowOverlay(row).m_overlayName + ".qlo\"";
    if (names.empty()) {
        m_missingNote->hide();
        return;
    }
    const std::string folder =
        m_working->m_overlayFolder.empty() ? "the overlays folder" : m_working->m_overlayFolder;
    m_missingNote->setText(
        QString::fromStdString("Missing from " + folder + ": " + names +
                               ". These overlays are kept but not drawn until their files exist."));
    m_missingNote->show();
}

void COverlaysDlg::OnAddOverlay(bool below)
{
    const int selected = m_list->GetSelectedRow();
    // With row 2 selected the new row goes to 2 (above) or 3 (below); without a selection it goes
    // to the top. The "Add overlay" button uses the default and so inserts above.
    const int position = selected < 0 ? 0 : selected + (below ? 1 : 0);
    m_notifications = false;
    m_list->InsertRow(position, nullptr, true);
    m_notifications = true;
    UpdateControlStates();
}

void COverlaysDlg::OnDeleteOverlay()
{
    const int row = m_list->GetSelectedRow();
    // The button's state is checked again because the Delete key and the list's menu come here
    // too, without a click on the button.
    if (row < 0 || !m_delete->isEnabled())
        return;
    m_notifications = false;
    const bool deleted = m_list->DeleteRow(row, true);
    // Selects the row that moved up into the gap. Deleting the last of five rows selects row 3,
    // the new last one, and deleting the sole row passes -1, which selects nothing.
    if (deleted)
        m_list->SelectRow(row < m_list->rowCount() ? row : m_list->rowCount() - 1);
    m_notifications = true;
    UpdateMissingNote();
    UpdateControlStates();
}

void COverlaysDlg::OnMove(int offset)
{
    m_notifications = false;
    // -1 means the selected row. The selection travels with it, so repeated clicks carry the same
    // overlay on, and the buttons are refreshed for its new place.
    m_list->MoveRow(-1, offset);
    m_notifications = true;
    UpdateControlStates();
}

void COverlaysDlg::OnResetToDefaults()
{
    if (!m_edited)
        return;
    if (plat::MessageBox(this,
                         "Are you sure you want to replace the current overlay settings with the defaults?",
                         kCaption, plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
        return;
    // A reset is a command of its own, not an edit: the caller's set takes it at once, and
    // Cancel afterwards drops only the edits made since.
    *m_working = *m_defaults;
    *m_edited = *m_working;
    // The controls still show the old settings, and OK would read them back over the reset.
    TransferToControls();
}

void COverlaysDlg::OnResetToFactoryDefaults()
{
    if (!m_edited)
        return;
    if (plat::MessageBox(
            this, "Are you sure you want to replace the current overlay settings with the factory defaults?",
            kCaption, plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
        return;
    *m_working = *m_factory;
    *m_edited = *m_working;
    TransferToControls();
}

void COverlaysDlg::OnSaveAsDefaults()
{
    if (!m_edited)
        return;
    if (plat::MessageBox(
            this, "Are you sure you want to replace the default overlay settings with the current settings?",
            kCaption, plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
        return;
    // What becomes the defaults is the caller's set too: Cancel afterwards does
    // not leave the caller with a set other than the one just saved.
    if (TransferFromControls())
        *m_edited = *m_working;
    // SaveAsDefaults saves the caller's set, not the working copy, which is why the controls were
    // carried over to it first.
    if (!SaveAsDefaults())
        plat::MessageBox(this, "The default overlay settings could not be saved.", kCaption,
                         plat::MB_OK | plat::MB_ICONEXCLAMATION);
}

void COverlaysDlg::OnOK()
{
    // Without an edited set there is nothing to copy, but the dialog still closes.
    if (m_edited && TransferFromControls())
        *m_edited = *m_working;
    CColourPicker::SaveColourTable();
    EndDialog(plat::IDOK);
}

bool COverlaysDlg::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true keeps the key from the list. While deleting is not possible, the key takes
    // its normal way.
    if (watched == m_list && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Delete && m_delete->isEnabled()) {
        OnDeleteOverlay();
        return true;
    }
    return CStickyDlg::eventFilter(watched, event);
}

void COverlaysDlg::ShowListMenu(const QPoint& at)
{
    // The menu needs a table item under the pointer, and InsertRow creates items just for the
    // check and number columns. It also stays away while a list command is under way, such as
    // during the delete confirmation.
    if (!m_notifications || !m_list->itemAt(at))
        return;
    QMenu menu(this);
    QMenu* add = menu.addMenu("&Add overlay");
    add->addAction("&Above", this, [this] { OnAddOverlay(false); });
    add->addAction("&Below", this, [this] { OnAddOverlay(true); });
    menu.addAction("D&elete overlay...", this, [this] { OnDeleteOverlay(); });
    QMenu* move = menu.addMenu("&Move overlay");
    // The two end buttons already hold the answer for both moves in their direction, so the menu
    // agrees with the buttons.
    const bool upOk = m_toTop->isEnabled(), downOk = m_toBottom->isEnabled();
    move->addAction("To &top", this, [this] { OnMove(INT_MIN); })->setEnabled(upOk);
    move->addAction("&Up", this, [this] { OnMove(-1); })->setEnabled(upOk);
    move->addAction("&Down", this, [this] { OnMove(1); })->setEnabled(downOk);
    move->addAction("To &bottom", this, [this] { OnMove(INT_MAX); })->setEnabled(downOk);
    // The position is in viewport coordinates, as Qt reports it for scroll areas. exec returns
    // after the menu closes, so the menu can live on the stack.
    menu.exec(m_list->viewport()->mapToGlobal(at));
}
