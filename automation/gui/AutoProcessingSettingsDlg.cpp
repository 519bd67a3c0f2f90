/*
 * Lets the user edit a set of macros, RGB products and folders as a tree, with a settings page for
 * the selected node. CAutoProcessingSettingsDlg holds the nodes in m_set, changes their structure
 * through m_edit, and then rebuilds the tree and the m_items map from tree item to node. A new
 * selection leads to ShowPage, which hands the node to the macro or RGB page; these write edits
 * straight into it. The pages hold plain pointers, so SetNode(nullptr) has to come before the
 * nodes are replaced. The m_filling and m_rebuilding flags keep updates made by code from being
 * taken for user edits.
 */
#include "automation/gui/AutoProcessingSettingsDlg.h"

#include "automation/gui/MacroRunner.h"
#include "automation/gui/MacroSetFile.h"
#include "automation/gui/OperationPages.h"
#include "automation/gui/RGBProductRunner.h"
#include "controls/CheckStateImages.h"
#include "controls/ColourControls.h"
#include "controls/ComboBoxes.h"
#include "controls/ProgressDlg.h"
#include "core/Path.h"
#include "core/gui/FileDialog.h"
#include "core/gui/PathDlg.h"
#include "overlays/gui/MapOptionsManagerDlg.h"
#include "platform/base/Archive.h"
#include "platform/base/FileSystem.h"
#include "platform/base/Stream.h"
#include "platform/gui/Dialog.h"
#include "processing/RGBRecipe.h"
#include "processing/ReprojectionDefinition.h"
#include "processing/gui/RGBRecipeManagerDlg.h"
#include "shell/AppSettings.h"
#include "shell/OstrelApp.h"
#include "shell/PlacementMemory.h"
#include "views/DocumentSaveDialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QStackedLayout>
#include <QStyle>
#include <QTabWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <filesystem>

namespace {

// An RGB product's picture: red, green and blue discs overlapping.
QIcon RGBProductIcon()
{
    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    QPainter p(&picture);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // Plus mode adds the colours where discs meet, so red over green gives yellow and the middle
    // turns white. The centres of red and green are 5 apart with radii of 4.5, which is what makes
    // them overlap.
    p.setCompositionMode(QPainter::CompositionMode_Plus);
    const std::pair<QPointF, QColor> discs[] = {
        {{5.5, 6}, Qt::red}, {{10.5, 6}, Qt::green}, {{8, 10.5}, Qt::blue}};
    for (const auto& [centre, colour] : discs) {
        p.setBrush(colour);
        p.drawEllipse(centre, 4.5, 4.5);
    }
    // Painting has to be finished before the pixmap is handed to the icon.
    p.end();
    return QIcon(picture);
}

// Shared by all macro pages. While it is empty, the page's "Choose..." button opens the ordinary
// file dialog instead.
CAutoProcessingMacroDlg::PathChooser g_documentChooser;

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// Where the program keeps its recipes (the user's default without a running program).
std::string DataFolder()
{
    const COstrelApp* app = GetOstrelApp();
    return app ? app->m_dataFolder : std::string();
}

// The folder starts without a parent; it joins the tree when Add places it.
std::unique_ptr<CAutoProcessingNode> NewFolder()
{
    auto folder = std::make_unique<CAutoProcessingGroup>(nullptr);
    folder->SetName("New folder");
    return folder;
}

// Gives the text a node has in the tree, with a placeholder for a nameless one. The tree's
// itemChanged handler compares against this same text, so a placeholder put there by the program
// is not stored as the node's name.
std::string DisplayName(CAutoProcessingNode* node)
{
    std::string name = node->GetDisplayName(nullptr, false);
    if (name.empty())
        name = node->GetType() == CAutoProcessingNode::kGroup ? "New folder" : "(unnamed)";
    return name;
}

} // namespace

// ---------------------------------------------------------------- operation page base

CAutoProcessingOperationSettingsDlg::CAutoProcessingOperationSettingsDlg(EMacroOperation operation,
                                                                         QWidget* parent)
    : CSettingsDlg(0, parent), m_operation(operation)
{
    // The placement memory needs both the window it follows and the per-user key it is stored
    // under.
    m_placement.SetWindow(this);
    m_placement.SetKey(plat::HKEY_CURRENT_USER, kStickyThingsKey);
}

// ---------------------------------------------------------------- macro page

void CAutoProcessingMacroDlg::SetDocumentChooser(PathChooser chooser)
{
    // Takes effect for pages that already exist, because the button's handler reads the chooser at
    // each click. An empty function brings the file dialog back.
    g_documentChooser = std::move(chooser);
}

// Builds the controls and connects them to m_macro, which stays unset until SetNode. The handlers
// therefore check for a null macro, and those whose signals also fire on changes made by code
// check m_filling too.
CAutoProcessingMacroDlg::CAutoProcessingMacroDlg(QWidget* parent)
    : CAutoProcessingItemSettingsDlg(kTemplateId, parent)
{
    // As a plain widget the page can sit in the editor's stack instead of opening as a window of
    // its own.
    setWindowFlags(Qt::Widget);
    auto* top = new QVBoxLayout(this);
    auto* box = new QGroupBox("Macro settings", this);
    auto* grid = new QGridLayout(box);
    grid->addWidget(new QLabel("Name:", box), 0, 0);
    m_automatic = new QCheckBox("Automatic", box);
    grid->addWidget(m_automatic, 0, 1);
    m_name = new QLineEdit(box);
    grid->addWidget(m_name, 0, 2, 1, 2);
    grid->addWidget(new QLabel("Document:", box), 1, 0);
    m_document = new QLineEdit(box);
    m_document->setReadOnly(true);
    grid->addWidget(m_document, 1, 1, 1, 2);
    auto* choose = new QPushButton("Choose...", box);
    grid->addWidget(choose, 1, 3);
    m_setFileNames = new QPushButton("Set file names", box);
    m_setFileNames->setObjectName("c1164");
    grid->addWidget(m_setFileNames, 1, 4);
    m_operations = new QListWidget(box);
    SetListCheckImages(m_operations);
    grid->addWidget(m_operations, 2, 0, 3, 3);
    m_allOn = new QPushButton("All on", box);
    m_allOff = new QPushButton("All off", box);
    grid->addWidget(m_allOn, 2, 3);
    grid->addWidget(m_allOff, 3, 3);
    top->addWidget(box);
    auto* settings = new QGroupBox("Operation settings", this);
    // The longest pages scroll inside the editor rather than widen it past
    // its edge (or the screen's) and push its buttons out of sight.
    m_scroll = new QScrollArea(settings);
    m_scroll->setObjectName("Operation settings scroll");
    // The stack fills the viewport while there is room and keeps its minimum size below that,
    // which is when the scroll bars appear.
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    auto* stack = new QWidget(m_scroll);
    m_pages = new QStackedLayout(stack);
    m_scroll->setWidget(stack);
    (new QVBoxLayout(settings))->addWidget(m_scroll);
    m_noOperation = new QLabel("(no operation selected)", settings);
    m_noOperation->setAlignment(Qt::AlignCenter);
    // Added first, so it is what the stack shows until an operation is selected.
    m_pages->addWidget(m_noOperation);
    top->addWidget(settings, 1);

    // One row is made for each operation in enum order, so a row number is also the
    // EMacroOperation value. The handlers, FillFromMacro and ShowOperation rely on this, so the
    // list must not be sorted or filtered. The boxes are unchecked here before itemChanged is
    // connected, so no handler runs.
    for (int i = 0; i < kMacroOperationCount; ++i) {
        auto* item = new QListWidgetItem(MacroOperationName(static_cast<EMacroOperation>(i)), m_operations);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Unchecked);
    }
    // Switching the mode changes which name the macro shows, so the field is refilled and made
    // read-only while the name comes from the file.
    connect(m_automatic, &QCheckBox::toggled, this, [this](bool on) {
        if (m_filling || !m_macro)
            return;
        m_macro->SetNameFromFile(on);
        m_name->setReadOnly(on);
        // Setting the text from code does not emit textEdited, so showing the name here does not
        // store it as a typed one.
        m_name->setText(Q(m_macro->GetDisplayName(nullptr, on)));
        if (NameChanged)
            NameChanged();
    });
    // textEdited fires for the user's typing and not for setText, so this handler needs no
    // m_filling check.
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString& text) {
        if (!m_macro)
            return;
        m_macro->SetName(text.toStdString());
        if (NameChanged)
            NameChanged();
    });
    connect(choose, &QPushButton::clicked, this, [this] {
        if (!m_macro)
            return;
        // Works on a copy, so a cancelled choice leaves the macro's path untouched.
        std::string path = m_macro->GetPath();
        bool chosen = false;
        if (g_documentChooser) {
            chosen = g_documentChooser(&path);
        } else {
            std::string picked;
            chosen = ChooseDocumentFile(true, "Choose document", path, "qim",
                                        "Image and animation documents (*.qim;*.qam)|*.qim;*.qam|All files (*.*)|*.*||",
                                        OFN_FILEMUSTEXIST, this, &picked);
            if (chosen)
                path = picked;
        }
        if (!chosen)
            return;
        m_macro->SetPath(path);
        m_document->setText(Q(path));
        m_setFileNames->setEnabled(!path.empty());
        // A name taken from the file follows the new document at once; a typed name is left alone.
        if (m_macro->IsNameFromFile())
            m_name->setText(Q(m_macro->GetDisplayName(nullptr, true)));
        if (NameChanged)
            NameChanged();
    });
    // Checking boxes from code fires this signal too, and m_filling keeps FillFromMacro from
    // writing the macro's own state back to it.
    connect(m_operations, &QListWidget::itemChanged, this, [this](QListWidgetItem* item) {
        if (m_filling || !m_macro)
            return;
        m_macro->SetOperationOn(static_cast<EMacroOperation>(m_operations->row(item)),
                                item->checkState() == Qt::Checked);
    });
    // The row is -1 when nothing is current; ShowOperation answers that with the placeholder.
    connect(m_operations, &QListWidget::currentRowChanged, this, [this](int row) { ShowOperation(row); });
    // Changes the macro first and then refills the boxes from it, so the list shows what the macro
    // really holds.
    auto setAll = [this](bool on) {
        if (!m_macro)
            return;
        m_macro->SetAllOperations(on);
        FillFromMacro();
    };
    connect(m_setFileNames, &QPushButton::clicked, this, [this] { OnSetFileNames(); });
    connect(m_allOn, &QPushButton::clicked, this, [setAll] { setAll(true); });
    connect(m_allOff, &QPushButton::clicked, this, [setAll] { setAll(false); });
}

// The members go before the QWidget base deletes its children. The operation pages held in m_page
// are thus destroyed first and take themselves out of their parent, so none is deleted twice.
CAutoProcessingMacroDlg::~CAutoProcessingMacroDlg() = default;

// A node of another type, or null, leaves m_macro null, which the handlers take as nothing to
// edit. The current row is kept, so going from one macro to the next shows the same operation for
// both.
void CAutoProcessingMacroDlg::SetNode(CAutoProcessingNode* node)
{
    m_macro = dynamic_cast<CAutoProcessingMacro*>(node);
    FillFromMacro();
    ShowOperation(m_operations->currentRow());
}

// Derives the output paths from the document's folder and title. With the title "scene" the
// product becomes "scene product.qim" and the animation "scene.qam", both beside the document.
// Without a macro or a document path nothing changes and the result is false.
bool CAutoProcessingMacroDlg::OnSetFileNames()
{
    if (!m_macro || m_macro->GetPath().empty())
        return false;
    const std::string& document = m_macro->GetPath();
    std::string folder, title;
    GetFolderPart(document, folder);
    GetFileTitle(document, title);
    const auto beside = [&](const std::string& name) { return JoinPath(folder, name); };
    CPrintExportSettings& picture = m_macro->m_imageExport.m_layout;
    // Automatic naming is turned off along with setting a path, here and for the data export
    // below, so that the path written is a chosen one.
    picture.m_buildNameAutomatically = false;
    picture.m_filePath = beside(title + "." + picture.GetFormatExtension());
    CDataExportDlgSettings& data = m_macro->m_dataExport;
    data.m_printExport.m_buildNameAutomatically = false;
    const std::string extension = data.GetFileExtension();
    // A data format without an extension gets the bare title, not a name ending in a dot.
    data.m_printExport.m_filePath = beside(extension.empty() ? title : title + "." + extension);
    m_macro->m_productPath = beside(title + " product.qim");
    m_macro->m_animationPath = beside(title + ".qam");
    // The shown page reads the new names.
    if (auto* page = ShownPage())
        page->SetMacro(m_macro);
    return true;
}

// Copies the macro's state into the controls. Without a macro the controls keep their old
// contents, apart from the "Set file names" button, which is disabled.
void CAutoProcessingMacroDlg::FillFromMacro()
{
    // Raised around the whole fill, because setChecked and setCheckState emit the same signals as
    // the user's clicks and would otherwise write to the macro.
    m_filling = true;
    m_setFileNames->setEnabled(m_macro && !m_macro->GetPath().empty());
    if (m_macro) {
        m_automatic->setChecked(m_macro->IsNameFromFile());
        m_name->setReadOnly(m_macro->IsNameFromFile());
        m_name->setText(Q(m_macro->GetDisplayName(nullptr, false)));
        m_document->setText(Q(m_macro->GetPath()));
        for (int i = 0; i < kMacroOperationCount; ++i)
            m_operations->item(i)->setCheckState(
                m_macro->IsOperationOn(static_cast<EMacroOperation>(i)) ? Qt::Checked : Qt::Unchecked);
    }
    m_filling = false;
}

// Shows the page of one operation, creating it the first time its row is chosen and reusing it
// afterwards. An impossible row or a missing macro falls back on the placeholder and sets m_shown
// to -1, so that ShownPage gives null.
void CAutoProcessingMacroDlg::ShowOperation(int row)
{
    if (row < 0 || row >= kMacroOperationCount || !m_macro) {
        m_shown = -1;
        m_pages->setCurrentWidget(m_noOperation);
        return;
    }
    auto& page = m_page[static_cast<size_t>(row)];
    if (!page) {
        // The page is created without a parent and held by m_page; adding it to the layout gives
        // it its parent widget.
        page = CreateOperationPage(static_cast<EMacroOperation>(row), nullptr);
        page->setWindowFlags(Qt::Widget);
        m_pages->addWidget(page.get());
    }
    // Passed on at each showing, since a reused page may last have shown another macro. It comes
    // before FitPage so that the page is measured with its current contents.
    page->SetMacro(m_macro);
    m_shown = row;
    m_pages->setCurrentWidget(page.get());
    FitPage(page.get());
}

void CAutoProcessingMacroDlg::FitPage(QWidget* page)
{
    // A page wider than its room widens the editor as far as the screen
    // allows, keeping it on the screen; what is still wider scrolls.
    QWidget* editor = window();
    // An editor that is not on the screen yet is not resized.
    if (!editor || !editor->isVisible() || !editor->screen())
        return;
    // Pending layout changes are applied first, so the sizes read below are the current ones.
    if (QLayout* layout = editor->layout())
        layout->activate();
    // Room for the scroll bar of a page that scrolls down.
    const QSize least = page->minimumSizeHint();
    // The vertical scroll bar takes width from the page, but only when the page is taller than the
    // scroll area.
    const int bar = least.height() > m_scroll->height() ? m_scroll->verticalScrollBar()->sizeHint().width() : 0;
    // For example, a page at least 700 wide with a bar of 15 in a scroll area of 600 needs 115
    // more. Zero or less means it already fits.
    const int need = least.width() + bar - m_scroll->width();
    if (need <= 0)
        return;
    const QRect screen = editor->screen()->availableGeometry();
    const QRect frame = editor->frameGeometry();
    // The frame may not become wider than the screen. With a need of 115, a screen of 1920 and a
    // frame of 1850, the editor grows by just 70 and the rest scrolls.
    const int wider = std::min(need, screen.width() - frame.width());
    if (wider <= 0)
        return;
    // The client width grows by the same amount as the frame, since the window's borders keep
    // their size.
    editor->resize(editor->width() + wider, editor->height());
    // Measures how far the right edge would pass the screen's. Left and width are added because
    // QRect::right() is one less than their sum. With a frame at 100, 1850 wide and growing by 70
    // on a screen from 0 to 1920, this gives 100, so the window moves to 0. The limit at the
    // screen's left edge keeps it from going past that side.
    const int over = frame.left() + frame.width() + wider - (screen.left() + screen.width());
    if (over > 0)
        editor->move(std::max(screen.left(), frame.left() - over), frame.top());
}

// Gives the page on show, or null while the placeholder is up.
CAutoProcessingOperationSettingsDlg* CAutoProcessingMacroDlg::ShownPage() const
{
    return m_shown < 0 ? nullptr : m_page[static_cast<size_t>(m_shown)].get();
}

// Reads the first entry of the operation page's data-set list. The page exists only once its row
// has been shown, so before that, or with an empty list, the result is an empty string and not an
// error.
std::string CAutoProcessingMacroDlg::FirstDataSet(EMacroOperation operation) const
{
    const auto& page = m_page[static_cast<size_t>(operation)];
    // The pages name their data-set list by its control id, 1347.
    const auto* list = page ? page->findChild<QComboBox*>("c1347") : nullptr;
    return list && list->count() > 0 ? list->itemText(0).toStdString() : std::string();
}

std::string CAutoProcessingMacroDlg::GetDefaultBlueMarbleDataSet() const
{
    return FirstDataSet(EMacroOperation::BlueMarble);
}

std::string CAutoProcessingMacroDlg::GetDefaultDEMDataSet() const
{
    return FirstDataSet(EMacroOperation::DEM);
}

// ---------------------------------------------------------------- RGB product page

namespace {

// The program's documents folder, where products with built names go by default.
std::string DocumentsFolder()
{
    const COstrelApp* app = GetOstrelApp();
    return app ? app->m_documentsPath : std::string();
}

// Names a control after its id, so 1684 becomes "c1684", and returns it so that it can be named
// where it is created. The "Choose..." handlers below read the number back out of the name, so the
// single leading letter matters.
template <class W> W* Named(W* w, int id)
{
    w->setObjectName(QString("c%1").arg(id));
    return w;
}

// The bounds of "Delete files over ... days old": none means the archive's
// new copy would go at once.
constexpr int kMinimumDays = 1, kMaximumDays = 36500;

} // namespace

// Builds the page and connects its controls to m_product's m_composer and m_archive. Changes are
// stored as they are made; there is no separate apply step.
CAutoProcessingRGBProductDlg::CAutoProcessingRGBProductDlg(QWidget* parent)
    : CAutoProcessingItemSettingsDlg(kTemplateId, parent)
{
    setWindowFlags(Qt::Widget);
    auto* top = new QVBoxLayout(this);
    auto* box = new QGroupBox("RGB product settings", this);
    auto* settings = new QVBoxLayout(box);
    auto* nameRow = new QHBoxLayout;
    nameRow->addWidget(new QLabel("Name:", box));
    m_automatic = Named(new QCheckBox("Automatic", box), 1684);
    nameRow->addWidget(m_automatic);
    m_name = Named(new QLineEdit(box), 1069);
    nameRow->addWidget(m_name, 1);
    settings->addLayout(nameRow);

    auto* recipeBox = new QGroupBox("Recipe", box);
    auto* recipe = new QGridLayout(recipeBox);
    m_recipes = Named(new QComboBox(recipeBox), 2197);
    recipe->addWidget(m_recipes, 0, 0);
    m_editRecipes = Named(new QPushButton("Edit...", recipeBox), 1469);
    // Without this the button could become the dialog's default and be pressed by Enter in a text
    // field. The other buttons on this page are set the same way.
    m_editRecipes->setAutoDefault(false);
    recipe->addWidget(m_editRecipes, 0, 1);
    m_timeOfDay = Named(new QCheckBox("Respect time of day applicability", recipeBox), 2222);
    recipe->addWidget(m_timeOfDay, 1, 0, 1, 2);
    m_autoAssign = Named(new QCheckBox("Automatically assign source images where possible", recipeBox), 2221);
    recipe->addWidget(m_autoAssign, 2, 0, 1, 2);
    recipe->setColumnStretch(0, 1);
    settings->addWidget(recipeBox);

    auto* mapBox = new QGroupBox("Map option", box);
    auto* map = new QHBoxLayout(mapBox);
    m_mapOptions = Named(new QComboBox(mapBox), 1468);
    map->addWidget(m_mapOptions, 1);
    m_editMapOptions = Named(new QPushButton("Edit...", mapBox), 1467);
    m_editMapOptions->setAutoDefault(false);
    map->addWidget(m_editMapOptions);
    settings->addWidget(mapBox);

    auto* fileBox = new QGroupBox("File name", box);
    auto* file = new QGridLayout(fileBox);
    m_chosenName = Named(new QRadioButton(fileBox), 2135);
    file->addWidget(m_chosenName, 0, 0);
    m_fileName = Named(new QLineEdit(fileBox), 2128);
    m_fileName->setReadOnly(true);
    file->addWidget(m_fileName, 0, 1, 1, 2);
    m_chooseFileName = Named(new QPushButton("Choose...", fileBox), 2129);
    m_chooseFileName->setAutoDefault(false);
    file->addWidget(m_chooseFileName, 0, 3);
    m_builtName = Named(new QRadioButton("Build automatically", fileBox), 1237);
    file->addWidget(m_builtName, 1, 0, 1, 4);
    m_pathLabel = Named(new QLabel("Path:", fileBox), 2133);
    file->addWidget(m_pathLabel, 2, 0, 1, 4);
    m_defaultFolder = Named(new QRadioButton("Default:", fileBox), 2132);
    file->addWidget(m_defaultFolder, 3, 0, 1, 2);
    m_defaultFolderText = Named(new QLabel(fileBox), 2136);
    m_defaultFolderText->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    file->addWidget(m_defaultFolderText, 3, 2, 1, 2);
    m_chosenFolder = Named(new QRadioButton(fileBox), 2131);
    file->addWidget(m_chosenFolder, 4, 0);
    m_folder = Named(new QLineEdit(fileBox), 2130);
    m_folder->setReadOnly(true);
    file->addWidget(m_folder, 4, 1, 1, 2);
    m_chooseFolder = Named(new QPushButton("Choose...", fileBox), 2134);
    m_chooseFolder->setAutoDefault(false);
    file->addWidget(m_chooseFolder, 4, 3);
    file->setColumnStretch(2, 1);
    // The four radio buttons share one parent and would exclude each other as a single group. Two
    // button groups make the choice of name and the choice of folder independent.
    auto* naming = new QButtonGroup(this);
    naming->addButton(m_chosenName);
    naming->addButton(m_builtName);
    auto* folders = new QButtonGroup(this);
    folders->addButton(m_defaultFolder);
    folders->addButton(m_chosenFolder);
    settings->addWidget(fileBox);

    auto* archive = new QGridLayout;
    m_archive = Named(new QCheckBox("Archive in:", box), 1293);
    archive->addWidget(m_archive, 0, 0);
    m_archivePath = Named(new QLineEdit(box), 1485);
    m_archivePath->setReadOnly(true);
    archive->addWidget(m_archivePath, 0, 1);
    m_chooseArchive = Named(new QPushButton("Choose...", box), 1486);
    m_chooseArchive->setAutoDefault(false);
    archive->addWidget(m_chooseArchive, 0, 2);
    auto* age = new QHBoxLayout;
    m_deleteOld = Named(new QCheckBox("Delete files over", box), 1481);
    age->addWidget(m_deleteOld);
    m_days = Named(new QSpinBox(box), 1482);
    m_days->setRange(kMinimumDays, kMaximumDays);
    age->addWidget(m_days);
    m_daysLabel = Named(new QLabel("days old", box), 1483);
    age->addWidget(m_daysLabel);
    age->addStretch(1);
    archive->addLayout(age, 1, 1, 1, 2);
    m_legacy = Named(new QCheckBox("Legacy mode", box), 1509);
    archive->addWidget(m_legacy, 2, 1, 1, 2);
    archive->setColumnStretch(1, 1);
    settings->addLayout(archive);
    top->addWidget(box);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName("c2227");
    top->addWidget(m_tabs, 1);

    // The callback is optional: the editor sets it to refresh the tree, and a page used alone may
    // leave it empty.
    auto nameChanged = [this] {
        if (NameChanged)
            NameChanged();
    };
    // Runs a change of the product made through a control, then updates the page.
    auto edit = [this](auto change) {
        // Turns a small change function into a slot that does nothing while the page is being
        // filled or has no product. The value is generic so that the same wrapper serves check
        // boxes (bool) and the spin box (int).
        return [this, change](auto... value) {
            if (m_filling || !m_product)
                return;
            change(m_product->m_composer, m_product->m_archive, value...);
            // A change may switch other controls on or off: turning the archive on, for instance,
            // enables its path and age settings.
            UpdateControlStates();
        };
    };
    // An empty stored name stands for an automatic one, and FillFromProduct sets this box by that
    // rule.
    connect(m_automatic, &QCheckBox::toggled, this, [this, nameChanged](bool on) {
        if (m_filling || !m_product)
            return;
        // An automatic name is the recipe's.
        if (on)
            m_product->SetName({});
        m_name->setReadOnly(on);
        m_name->setText(Q(m_product->GetDisplayName(nullptr, false)));
        nameChanged();
    });
    connect(m_name, &QLineEdit::textEdited, this, [this, nameChanged](const QString& t) {
        if (!m_product)
            return;
        m_product->SetName(t.toStdString());
        nameChanged();
    });
    connect(m_recipes, &QComboBox::currentTextChanged, this, [this, nameChanged](const QString& t) {
        if (m_filling || !m_product)
            return;
        m_product->m_composer.m_recipeName = t.toStdString();
        // The automatic name is the recipe's, so the field follows the new choice.
        if (m_automatic->isChecked())
            m_name->setText(t);
        // The tabs belong to the recipe, so a new choice loads it and makes them anew.
        ShowPlanes();
        nameChanged();
    });
    connect(m_editRecipes, &QPushButton::clicked, this, [this] { OnEditRecipes(); });
    // Entry 0 is "(none)" and is stored as an empty name, never as its text. An index below 0
    // means that nothing is selected, and then the stored name stays.
    connect(m_mapOptions, &QComboBox::currentIndexChanged, this, [this](int index) {
        if (m_filling || !m_product || index < 0)
            return;
        m_product->m_composer.m_mapOptionName =
            index == 0 ? std::string() : m_mapOptions->itemText(index).toStdString();
    });
    connect(m_editMapOptions, &QPushButton::clicked, this, [this] { OnEditMapOptions(); });
    connect(m_timeOfDay, &QCheckBox::toggled, this,
            edit([](CRGBChefDlgSettings& c, CDatedArchive&, bool on) { c.m_respectTimeOfDay = on ? 1 : 0; }));
    connect(m_autoAssign, &QCheckBox::toggled, this,
            edit([](CRGBChefDlgSettings& c, CDatedArchive&, bool on) { c.m_autoAssign = on ? 1 : 0; }));
    // Listening to one button of the pair is enough: choosing a file name unchecks this one, which
    // also emits toggled. The default-folder button below stands for its pair in the same way.
    connect(m_builtName, &QRadioButton::toggled, this,
            edit([](CRGBChefDlgSettings& c, CDatedArchive&, bool on) { c.m_buildFileName = on ? 1 : 0; }));
    connect(m_defaultFolder, &QRadioButton::toggled, this,
            edit([](CRGBChefDlgSettings& c, CDatedArchive&, bool on) { c.m_useDefaultFolder = on ? 1 : 0; }));
    connect(m_archive, &QCheckBox::toggled, this,
            edit([](CRGBChefDlgSettings&, CDatedArchive& a, bool on) { a.m_enabled = on; }));
    connect(m_deleteOld, &QCheckBox::toggled, this,
            edit([](CRGBChefDlgSettings&, CDatedArchive& a, bool on) { a.m_manage = on; }));
    connect(m_days, &QSpinBox::valueChanged, this,
            edit([](CRGBChefDlgSettings&, CDatedArchive& a, int days) { a.m_limit = days; }));
    connect(m_legacy, &QCheckBox::toggled, this,
            edit([](CRGBChefDlgSettings&, CDatedArchive& a, bool on) { a.LegacyMode = on; }));
    // The "Choose..." buttons: the chosen path is stored and shown.
    const struct {
        QPushButton* button;
        QLineEdit* edit;
        // Tells a folder choice from a file to be saved; only a file name can be given an
        // extension.
        bool folder;
        // Finds the path's place in the product at the time of the click. A stored pointer would
        // still refer to an earlier product after SetNode.
        std::string* (*field)(CAutoProcessingRGBProduct&);
    } choosers[] = {
        {m_chooseFileName, m_fileName, false,
         [](CAutoProcessingRGBProduct& p) { return &p.m_composer.m_outputPath; }},
        {m_chooseFolder, m_folder, true, [](CAutoProcessingRGBProduct& p) { return &p.m_composer.m_outputFolder; }},
        {m_chooseArchive, m_archivePath, true, [](CAutoProcessingRGBProduct& p) { return &p.m_archive.m_path; }},
    };
    // Each handler copies its row, because the table is gone once the constructor returns.
    for (const auto& c : choosers)
        connect(c.button, &QPushButton::clicked, this, [this, c] {
            if (!m_product)
                return;
            // The dialog works on a copy, so cancelling it or ending with an empty path leaves the
            // product as it was.
            std::string path = *c.field(*m_product);
            // The dialog is identified by its button's number: "c2129" without its first letter
            // gives 2129.
            if (!ChoosePath(c.button->objectName().mid(1).toInt(), c.folder, &path) || path.empty())
                return;
            // A product is an image document whatever the name typed.
            std::string extension;
            if (!c.folder && !GetFileExtension(path, extension))
                path += ".qim";
            *c.field(*m_product) = path;
            c.edit->setText(Q(path));
        });
    // There is no product yet, so this disables the controls until SetNode brings one.
    UpdateControlStates();
}

CAutoProcessingRGBProductDlg::~CAutoProcessingRGBProductDlg() = default;

bool CAutoProcessingRGBProductDlg::ChoosePath(int chooseId, bool folder, std::string* path)
{
    return operation_pages::ChoosePath(this, chooseId,
                                       folder ? operation_pages::EPathKind::Folder
                                              : operation_pages::EPathKind::SaveFile,
                                       "Image documents (*.qim);;All files (*)", path);
}

// Gives null for an index without a tab, a negative one included.
CAutoProcessingRGBProductPlaneDlg* CAutoProcessingRGBProductDlg::PlanePage(int plane) const
{
    return plane >= 0 && plane < static_cast<int>(m_planes.size()) ? m_planes[static_cast<size_t>(plane)] : nullptr;
}

// Loads the product's recipe and makes a new tab for each colour plane. The tabs point to m_recipe
// as well as to the product, so both are renewed together.
void CAutoProcessingRGBProductDlg::ShowPlanes()
{
    // Read before the tabs are cleared, so that the same colour can be shown again afterwards.
    const int shown = m_tabs->currentIndex();
    m_tabs->clear();
    // QTabWidget::clear takes the pages out without deleting them, so they are released here.
    // deleteLater puts that off until control is back in the event loop.
    for (auto* page : m_planes)
        page->deleteLater();
    m_planes.clear();
    m_recipe.reset();
    if (!m_product)
        return;
    // Loaded into a local object, so m_recipe stays null when there is no recipe name or loading
    // fails.
    auto recipe = std::make_unique<TRGBRecipe>();
    if (!m_product->m_composer.m_recipeName.empty() &&
        recipe->LoadByName(m_product->m_composer.m_recipeName, DataFolder())) {
        // Stored formulas are text: each is parsed for its requirements.
        for (auto& plane : recipe->Planes)
            plane.Formula.Parse(plane.Formula.GetText());
        m_recipe = std::move(recipe);
    }
    // A recipe that cannot be read still shows the three colours, without formulas.
    const int planes = m_recipe ? std::min<int>(3, static_cast<int>(m_recipe->Planes.size())) : 3;
    const char* names[] = {"Red", "Green", "Blue"};
    // At most three tabs are made: a recipe with one plane gets just "Red", one with five gets
    // three, and an unreadable one also gets three.
    for (int i = 0; i < planes; ++i) {
        auto* page = new CAutoProcessingRGBProductPlaneDlg(i, m_tabs);
        page->SetPlane(m_product, m_recipe.get());
        m_planes.push_back(page);
        m_tabs->addTab(page, names[i]);
    }
    // The old tab returns only if it still exists. With "Blue" (2) shown before and a recipe of
    // one plane now, 2 is not below 1 and the first tab stays current.
    if (shown >= 0 && shown < m_tabs->count())
        m_tabs->setCurrentIndex(shown);
}

void CAutoProcessingRGBProductDlg::FillRecipes()
{
    // The former value is saved and put back because FillFromProduct calls this with the flag
    // already up. Clearing it here would make the rest of that fill count as user edits.
    const bool filling = m_filling;
    m_filling = true;
    m_recipes->clear();
    for (const auto& name : CRecipeStore::ListNames(DataFolder(), false, false))
        m_recipes->addItem(Q(name));
    // A stored name no longer listed is shown all the same.
    const std::string& chosen = m_product ? m_product->m_composer.m_recipeName : std::string();
    if (!chosen.empty() && m_recipes->findText(Q(chosen)) < 0)
        m_recipes->addItem(Q(chosen));
    // A product without a recipe shows no selection: -1 keeps the box from resting on the first
    // recipe, which the product does not use.
    m_recipes->setCurrentIndex(chosen.empty() ? -1 : m_recipes->findText(Q(chosen)));
    m_filling = filling;
}

void CAutoProcessingRGBProductDlg::FillMapOptions()
{
    // Saved and restored for the same nested call as in FillRecipes.
    const bool filling = m_filling;
    m_filling = true;
    m_mapOptions->clear();
    // Has to stay the first entry, since the change handler reads index 0 as no map option.
    m_mapOptions->addItem("(none)");
    for (const auto& name : CMapOptionStore::ListNames({}, false))
        m_mapOptions->addItem(Q(name));
    const std::string& chosen = m_product ? m_product->m_composer.m_mapOptionName : std::string();
    int map = chosen.empty() ? 0 : m_mapOptions->findText(Q(chosen));
    // A stored name missing from the list is added at the end and selected, so the product's
    // setting stays visible.
    if (map < 0) {
        m_mapOptions->addItem(Q(chosen));
        map = m_mapOptions->count() - 1;
    }
    m_mapOptions->setCurrentIndex(map);
    m_filling = filling;
}

// Runs the recipe manager on the product's recipe and then brings the page up to date with
// whatever was changed there.
void CAutoProcessingRGBProductDlg::OnEditRecipes()
{
    if (!m_product)
        return;
    // A reference into the product: assigning to it below changes the product's recipe.
    std::string& chosen = m_product->m_composer.m_recipeName;
    CRGBRecipeManagerDlg manager(this);
    manager.SetDataFolder(DataFolder());
    manager.SetRecipeName(chosen);
    // The tab index is -1 when there are no tabs, and then the manager starts on the first plane.
    manager.SetPlane(std::max(0, m_tabs->currentIndex()));
    operation_pages::RunDialog(manager);
    // The product keeps its recipe while it exists; one deleted or renamed in
    // the manager gives way to the recipe the manager ended on.
    const auto names = CRecipeStore::ListNames(DataFolder(), false, false);
    // The names are read after the manager has closed, so a recipe deleted or renamed there is
    // already missing from them.
    const auto listed = [&names](const std::string& name) {
        return std::find(names.begin(), names.end(), name) != names.end();
    };
    const std::string ended = manager.GetRecipeName();
    // If the product uses A and the manager ended on B, A stays as long as it is listed. Once A is
    // gone, B takes its place, provided that B is listed itself.
    if (!listed(chosen) && !ended.empty() && listed(ended)) {
        chosen = ended;
        if (m_automatic->isChecked())
            m_name->setText(Q(chosen));
        if (NameChanged)
            NameChanged();
    }
    // Comes after the recipe may have been replaced, so the box selects the name the product now
    // has. The fill raises m_filling and so does not run the change handler; the planes are
    // renewed separately below.
    FillRecipes();
    // Its planes may have changed.
    ShowPlanes();
}

void CAutoProcessingRGBProductDlg::OnEditMapOptions()
{
    if (!m_product)
        return;
    // A reference into the product, so the assignment below stores the new choice.
    std::string& chosen = m_product->m_composer.m_mapOptionName;
    CMapOptionsManagerDlg manager(this);
    HandPlacementKey(&manager, kStickyThingsKey);
    // The program's settings are passed on only when a program object exists.
    if (const COstrelApp* app = GetOstrelApp())
        manager.TakeProgramSettings(*app);
    manager.SetOverlaysMode(true);
    manager.SetMapOptionName(chosen);
    operation_pages::RunDialog(manager);
    // The map option the manager ended on becomes the product's, as in the RGB chef.
    const std::string ended = manager.GetMapOptionName();
    const auto names = CMapOptionStore::ListNames({}, false);
    // An empty or unlisted final name leaves the product's map option as it was. Unlike with
    // recipes, a valid one replaces the old name even if that is still listed.
    if (!ended.empty() && std::find(names.begin(), names.end(), ended) != names.end())
        chosen = ended;
    FillMapOptions();
}

// Copies the product into the controls. Without a product the two lists are still filled, with
// nothing chosen and "(none)" selected, and the other settings keep what they last showed.
void CAutoProcessingRGBProductDlg::FillFromProduct()
{
    // Stays up through both list fills and the setters below, which emit the same signals as user
    // edits.
    m_filling = true;
    FillRecipes();
    FillMapOptions();
    m_defaultFolderText->setText(Q(DocumentsFolder()));
    if (m_product) {
        const auto& c = m_product->m_composer;
        const auto& a = m_product->m_archive;
        // The check box has no stored value of its own; it is derived from the name being empty.
        m_automatic->setChecked(m_product->GetName().empty());
        m_name->setReadOnly(m_product->GetName().empty());
        m_name->setText(Q(m_product->GetDisplayName(nullptr, false)));
        m_timeOfDay->setChecked(c.m_respectTimeOfDay != 0);
        m_autoAssign->setChecked(c.m_autoAssign != 0);
        (c.m_buildFileName ? m_builtName : m_chosenName)->setChecked(true);
        m_fileName->setText(Q(c.m_outputPath));
        (c.m_useDefaultFolder ? m_defaultFolder : m_chosenFolder)->setChecked(true);
        m_folder->setText(Q(c.m_outputFolder));
        m_archive->setChecked(a.m_enabled);
        m_archivePath->setText(Q(a.m_path));
        m_deleteOld->setChecked(a.m_manage);
        m_days->setValue(a.m_limit);
        m_legacy->setChecked(a.LegacyMode);
    }
    m_filling = false;
}

// A node of another type, or null, leaves the page without a product. The planes are made
// explicitly, because filling the recipe box under m_filling does not trigger them. The control
// states come last, since m_filling also stops the handlers that would update them.
void CAutoProcessingRGBProductDlg::SetNode(CAutoProcessingNode* node)
{
    m_product = dynamic_cast<CAutoProcessingRGBProduct*>(node);
    ShowPlanes();
    FillFromProduct();
    UpdateControlStates();
}

// Sets what can be used from the product alone, so it can be called after any change. The settings
// form chains: the folder field needs a built name and a chosen folder, and the day count needs
// both the archive and the deletion of old files to be on.
void CAutoProcessingRGBProductDlg::UpdateControlStates()
{
    const CAutoProcessingRGBProduct* p = m_product;
    const bool built = p && p->m_composer.m_buildFileName;
    const bool archived = p && p->m_archive.m_enabled;
    for (QWidget* w : std::initializer_list<QWidget*>{m_automatic, m_name, m_recipes, m_editRecipes, m_timeOfDay,
                                                      m_autoAssign, m_mapOptions, m_editMapOptions, m_chosenName,
                                                      m_builtName, m_archive})
        w->setEnabled(p != nullptr);
    for (QWidget* w : std::initializer_list<QWidget*>{m_fileName, m_chooseFileName})
        w->setEnabled(p && !built);
    for (QWidget* w :
         std::initializer_list<QWidget*>{m_pathLabel, m_defaultFolder, m_chosenFolder, m_defaultFolderText})
        w->setEnabled(built);
    // "built" is true only with a product, so the pointer is not read when it is null. "archived"
    // does the same for the day count below.
    for (QWidget* w : std::initializer_list<QWidget*>{m_folder, m_chooseFolder})
        w->setEnabled(built && !p->m_composer.m_useDefaultFolder);
    for (QWidget* w : std::initializer_list<QWidget*>{m_archivePath, m_chooseArchive, m_deleteOld, m_legacy})
        w->setEnabled(archived);
    for (QWidget* w : std::initializer_list<QWidget*>{m_days, m_daysLabel})
        w->setEnabled(archived && p->m_archive.m_manage);
}

// ---------------------------------------------------------------- the editor

CAutoProcessingSettingsDlg::CAutoProcessingSettingsDlg(const std::string& folder, QWidget* parent)
    : CStickyDlg(kTemplateId, parent), m_folder(folder), m_edit(m_set.Nodes)
{
    // m_edit is bound to m_set.Nodes from the start, so loading a set replaces the contents of
    // that list while m_edit goes on working with it.
    setWindowTitle("Automatic processing settings");
    auto* top = new QVBoxLayout(this);
    auto* setRow = new QHBoxLayout;
    setRow->addWidget(new QLabel("Current macro set:", this));
    m_sets = new QComboBox(this);
    MakeStoredNameBox(m_sets);
    setRow->addWidget(m_sets, 1);
    // Records each button under its id, which is how UpdateControlStates, Button and the
    // connections below find it.
    auto button = [this](int id, const char* text, QBoxLayout* layout) {
        auto* b = new QPushButton(text, this);
        b->setAutoDefault(false);
        m_buttons[id] = b;
        layout->addWidget(b);
        return b;
    };
    button(idSave, "Save", setRow);
    button(idRemove, "Remove", setRow);
    top->addLayout(setRow);

    auto* body = new QHBoxLayout;
    auto* left = new QVBoxLayout;
    m_tree = new QTreeWidget(this);
    m_tree->setHeaderHidden(true);
    // The order of the icons has to match the kImage... indexes that AddItems uses: folder, macro,
    // RGB product. If the images cannot be made, the tree works without icons.
    if (m_treeImages.Create(IconStrip({style()->standardIcon(QStyle::SP_DirIcon),
                                       style()->standardIcon(QStyle::SP_FileIcon), RGBProductIcon()},
                                      16),
                            16, 16, 0xFF00FF))
        m_tree->setIconSize(m_treeImages.GetImageSize());
    // In-place renaming starts with the platform's edit key or through the Rename command; a
    // double click does not open the editor.
    m_tree->setEditTriggers(QAbstractItemView::EditKeyPressed);
    left->addWidget(m_tree, 1);
    auto* rows = new QGridLayout;
    const std::pair<int, const char*> commands[] = {{idAddMacro, "Add macro..."},
                                                    {idAddRGB, "Add RGB product"},
                                                    {idAddFolder, "Add folder"},
                                                    {idDuplicate, "Duplicate"},
                                                    {idRename, "Rename"},
                                                    {idDelete, "Delete..."},
                                                    {idCut, "Cut"},
                                                    {idCopy, "Copy"},
                                                    {idPaste, "Paste"},
                                                    {idToTop, "To top"},
                                                    {idUp, "Up"},
                                                    {idDown, "Down"},
                                                    {idToBottom, "To bottom"}};
    // The add, edit and move groups, each on rows of its own with an etched line between them.
    int n = 0, row = 0;
    // Three buttons go to a row, and a new group starts below its line. At "Duplicate" n is 3, so
    // row grows by (3 + 2) / 3 + 1 = 2: the line is in row 1 and the group starts in row 2. At "To
    // top" n is 6, which adds 3: the line is in row 4 and the move buttons take rows 5 and 6.
    for (const auto& [id, text] : commands) {
        if (id == idDuplicate || id == idToTop) {
            row += (n + 2) / 3 + 1;
            n = 0;
            auto* line = new QFrame(this);
            line->setFrameShape(QFrame::HLine);
            line->setFrameShadow(QFrame::Sunken);
            rows->addWidget(line, row - 1, 0, 1, 3);
        }
        auto* b = new QPushButton(text, this);
        b->setAutoDefault(false);
        m_buttons[id] = b;
        rows->addWidget(b, row + n / 3, n % 3);
        ++n;
    }
    left->addLayout(rows);
    auto* destinations = new QGridLayout;
    destinations->addWidget(new QLabel("Destination:", this), 0, 0);
    const std::pair<int, const char*> places[] = {
        {idAbove, "Above"}, {idBelow, "Below"}, {idFirst, "First in folder"}, {idLast, "Last in folder"}};
    int place = 0;
    for (const auto& [id, text] : places) {
        auto* r = new QRadioButton(text, this);
        m_destinations[id] = r;
        // Two buttons to a row, in columns 1 and 2, because column 0 holds the label.
        destinations->addWidget(r, place / 2, 1 + place % 2);
        ++place;
    }
    // One destination is checked from the start, the same one that Destination() falls back on.
    m_destinations[idBelow]->setChecked(true);
    left->addLayout(destinations);
    body->addLayout(left, 1);

    auto* frame = new QFrame(this);
    m_pages = new QStackedLayout(frame);
    m_noItem = new QLabel("(no item selected)", frame);
    m_noItem->setAlignment(Qt::AlignCenter);
    m_noSettings = new QLabel("(no settings for selected item)", frame);
    m_noSettings->setAlignment(Qt::AlignCenter);
    m_pages->addWidget(m_noItem);
    m_pages->addWidget(m_noSettings);
    // The two pages are held by the dialog's own pointers, although adding them to the layout also
    // gives them a parent widget. The destructor relies on this to remove them first.
    m_macroPage = std::make_unique<CAutoProcessingMacroDlg>();
    m_rgbPage = std::make_unique<CAutoProcessingRGBProductDlg>();
    m_pages->addWidget(m_macroPage.get());
    m_pages->addWidget(m_rgbPage.get());
    auto* right = new QVBoxLayout;
    right->addWidget(frame, 1);
    auto* tests = new QHBoxLayout;
    tests->addStretch(1);
    button(idTestMacro, "Test macro", tests);
    button(idTestRGB, "Test RGB product", tests);
    button(idAnimateRGB, "Animate RGB product", tests);
    right->addLayout(tests);
    body->addLayout(right, 2);
    top->addLayout(body, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto* ok = new QPushButton("OK", this);
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel", this);
    bottom->addWidget(ok);
    bottom->addWidget(cancel);
    top->addLayout(bottom);
    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });

    // Setting the text fires the tree's itemChanged, but that handler finds the text equal to
    // DisplayName and stops, so the page and the tree do not keep calling each other.
    auto refreshName = [this] {
        if (auto* item = m_tree->currentItem())
            item->setText(0, Q(DisplayName(m_items[item])));
        UpdateControlStates();
    };
    m_macroPage->NameChanged = refreshName;
    m_rgbPage->NameChanged = refreshName;

    connect(m_sets, &QComboBox::editTextChanged, this, [this](const QString& t) { OnSetNameEdited(t); });
    // activated comes from the user's choice and not from setCurrentIndex, so filling the list
    // does not load a set.
    connect(m_sets, &QComboBox::activated, this, [this](int index) {
        if (!ConfirmUnsavedChanges()) {
            // The edited set stays, under the name it was loaded or saved with.
            const QSignalBlocker block(m_sets);
            // The index is -1 when the stored name is not in the list. Setting that index empties
            // the name field, so the text is put in afterwards.
            m_current = m_sets->findText(Q(m_storedName));
            m_sets->setCurrentIndex(m_current);
            m_sets->setEditText(Q(m_storedName));
            UpdateControlStates();
            return;
        }
        LoadSet(m_sets->itemText(index).toStdString());
    });
    connect(m_buttons[idSave], &QPushButton::clicked, this, [this] { SaveSet(); });
    connect(m_buttons[idRemove], &QPushButton::clicked, this, [this] { RemoveSet(); });
    // The reproject and palette pages add macros for the files they make.
    operation_pages::SetMacroAdder([this](const std::string& document, int operation) {
        // The new macro takes its name from the document. An operation number outside the list,
        // such as -1, adds the macro with no operation turned on here.
        auto macro = std::make_unique<CAutoProcessingMacro>(nullptr);
        macro->SetNameFromFile(true);
        macro->SetPath(document);
        if (operation >= 0 && operation < kMacroOperationCount)
            macro->SetOperationOn(static_cast<EMacroOperation>(operation), true);
        Add(std::move(macro));
        return true;
    });
    // While the tree is being rebuilt the current item may have no node in m_items yet. Rebuild
    // shows the page itself once the tree is complete.
    connect(m_tree, &QTreeWidget::currentItemChanged, this, [this] {
        if (!m_rebuilding)
            ShowPage();
    });
    // Ends an in-place rename. The signal also fires for changes other than text, and for texts
    // set by refreshName, so a text that matches the node's display name is ignored.
    connect(m_tree, &QTreeWidget::itemChanged, this, [this](QTreeWidgetItem* item) {
        if (m_rebuilding || !m_items.count(item))
            return;
        CAutoProcessingNode* node = m_items[item];
        const std::string text = item->text(0).toStdString();
        if (text == DisplayName(node))
            return;
        node->SetName(text);
        // For a document node, an emptied name turns naming from the file on and a typed one turns
        // it off.
        if (auto* doc = dynamic_cast<CAutoProcessingDocument*>(node))
            doc->SetNameFromFile(text.empty());
        // The page shows the name as well, so it is filled again from the node.
        ShowPage();
    });
    connect(m_buttons[idAddMacro], &QPushButton::clicked, this,
            [this] { Add(std::make_unique<CAutoProcessingMacro>(nullptr)); });
    connect(m_buttons[idAddRGB], &QPushButton::clicked, this,
            [this] { Add(std::make_unique<CAutoProcessingRGBProduct>(nullptr)); });
    connect(m_buttons[idAddFolder], &QPushButton::clicked, this, [this] { Add(NewFolder()); });
    // The buttons use the destination chosen with the radio buttons, while the menu commands carry
    // their own.
    connect(m_buttons[idDuplicate], &QPushButton::clicked, this, [this] { Duplicate(Destination()); });
    connect(m_buttons[idRename], &QPushButton::clicked, this, [this] { OnCommand(cmdRename); });
    connect(m_buttons[idDelete], &QPushButton::clicked, this, [this] { Delete(); });
    connect(m_buttons[idCut], &QPushButton::clicked, this, [this] { Cut(); });
    connect(m_buttons[idCopy], &QPushButton::clicked, this, [this] { OnCommand(cmdCopy); });
    connect(m_buttons[idPaste], &QPushButton::clicked, this, [this] { Paste(Destination()); });
    const std::pair<int, EMacroMove> moves[] = {{idToTop, EMacroMove::ToTop},
                                                {idUp, EMacroMove::Up},
                                                {idDown, EMacroMove::Down},
                                                {idToBottom, EMacroMove::ToBottom}};
    // The move is copied into each handler, since the table and the loop variable do not outlive
    // the constructor.
    for (const auto& [id, move] : moves)
        connect(m_buttons[id], &QPushButton::clicked, this, [this, move = move] { MoveSelected(move); });
    connect(m_buttons[idTestMacro], &QPushButton::clicked, this, [this] { TestMacro(); });
    connect(m_buttons[idTestRGB], &QPushButton::clicked, this, [this] { TestRGBProduct(false); });
    connect(m_buttons[idAnimateRGB], &QPushButton::clicked, this, [this] { TestRGBProduct(true); });

    m_tree->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_tree, &QTreeWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        QTreeWidgetItem* item = m_tree->itemAt(pos);
        // A click on empty space gives a null item, which is not in the map, so the node is null
        // and the menu is the one for the top level.
        auto it = m_items.find(item);
        CAutoProcessingNode* node = it == m_items.end() ? nullptr : it->second;
        // The menu's commands act on the selection and not on the clicked item, so the item is
        // selected before the menu is built and its entries enabled.
        Select(node);
        std::unique_ptr<QMenu> menu = ContextMenu(node);
        // The position is relative to the tree's viewport, not to the tree widget with its frame.
        menu->exec(m_tree->viewport()->mapToGlobal(pos));
    });
}

CAutoProcessingSettingsDlg::~CAutoProcessingSettingsDlg()
{
    // The registered function captures this dialog, so it has to be withdrawn before the dialog
    // goes.
    operation_pages::SetMacroAdder(nullptr);
    // The pages point into the set: let them go first.
    m_macroPage.reset();
    m_rgbPage.reset();
}

bool CAutoProcessingSettingsDlg::OnInitDialog()
{
    // The operation pages' colour pickers offer the user's own colours.
    CColourPicker::LoadColourTable();
    CStickyDlg::OnInitDialog();
    // Nothing is selected at this point, so m_current is -1 until the first set is loaded.
    FillSetList({});
    if (m_sets->count() > 0) {
        // The list came up on its first item with an empty name field: the
        // loaded set shows its name.
        m_sets->setCurrentIndex(0);
        m_sets->setEditText(m_sets->itemText(0));
        LoadSet(m_sets->itemText(0).toStdString());
    }
    // Needed even when no set was loaded: it shows the placeholder page and sets the buttons.
    Rebuild(nullptr);
    // Taken here too, so that an empty new set does not count as changed.
    m_storedForm = CurrentForm();
    return true;
}

// Writes the nodes to memory in the form used for macro-set files. Comparing these bytes with
// m_storedForm finds a change in whatever that form contains, so the pages need not report each
// edit.
std::vector<uint8_t> CAutoProcessingSettingsDlg::CurrentForm() const
{
    plat::MemoryStream stream;
    plat::Archive ar(stream, plat::Archive::store);
    WriteMacroSet(ar, m_set.Nodes);
    // The archive is closed before the bytes are taken from the stream, so that all of its output
    // is there.
    ar.Close();
    return stream.data();
}

// Returns true when the caller may go on: nothing has changed, the set was saved, or the user gave
// the changes up. Cancel and a failed save both return false, so the edited set stays open.
bool CAutoProcessingSettingsDlg::ConfirmUnsavedChanges()
{
    if (CurrentForm() == m_storedForm)
        return true;
    switch (plat::MessageBox(this,
                             "The changes to the macro set have not yet been saved.\n\nDo you want to save them now?",
                             kStickyName, plat::MB_YESNOCANCEL | plat::MB_ICONQUESTION)) {
    case plat::IDYES:
        return SaveSet();
    case plat::IDNO:
        return true;
    default:
        return false;
    }
}

// The colour table is saved once the question is settled, so staying in the dialog does not write
// it.
void CAutoProcessingSettingsDlg::OnOK()
{
    if (!ConfirmUnsavedChanges())
        return;
    CColourPicker::SaveColourTable();
    CStickyDlg::OnOK();
}

// Cancel asks about unsaved changes as OK does, but does not save the colour table.
void CAutoProcessingSettingsDlg::OnCancel()
{
    if (ConfirmUnsavedChanges())
        CStickyDlg::OnCancel();
}

// Lists the .ams files of the macro-set folder by name without extension. The name given is made
// current if it is listed; otherwise m_current is -1 and the name is just text in the field.
void CAutoProcessingSettingsDlg::FillSetList(const std::string& select)
{
    // Clearing and filling an editable box changes its text, which would run OnSetNameEdited
    // halfway. Callers therefore have to update the control states themselves.
    const QSignalBlocker block(m_sets);
    m_sets->clear();
    const std::string folder = GetMacroSetFolder(m_folder, false);
    std::vector<std::string> names;
    // With an error code, a folder that cannot be opened gives an empty list and no exception.
    std::error_code ec;
    if (!folder.empty())
        for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
            if (entry.is_regular_file(ec) && entry.path().extension() == ".ams")
                names.push_back(entry.path().stem().string());
    // The directory gives its entries in no fixed order. The comparison is by character code, so
    // "Zoo" comes before "alpha".
    std::sort(names.begin(), names.end());
    for (const auto& name : names)
        m_sets->addItem(Q(name));
    m_current = select.empty() ? -1 : m_sets->findText(Q(select));
    if (m_current >= 0)
        m_sets->setCurrentIndex(m_current);
    else
        m_sets->setEditText(Q(select));
}

void CAutoProcessingSettingsDlg::OnSetNameEdited(const QString& text)
{
    // A name typed over the loaded set's makes a new set: the loaded one is
    // no longer the current one.
    const QString selected = m_current >= 0 ? m_sets->itemText(m_current) : QString();
    // With "Night" loaded, typing "night" keeps it current, while "Night2" sets m_current to -1
    // and so disables Remove. Typing the old name back does not make it current again, because
    // there is then no selected name to compare with.
    if (text.isEmpty() || text.compare(selected, Qt::CaseInsensitive) != 0)
        m_current = -1;
    UpdateControlStates();
}

// Keeps the message in m_error in any case, but opens a box only while the dialog is visible, so a
// failure before that does not stop for an answer.
void CAutoProcessingSettingsDlg::Fail(const std::string& message)
{
    m_error = message;
    if (isVisible())
        QMessageBox::warning(this, "Automatic processing settings", Q(message));
}

// An empty result means that the failure has already been reported, so callers just return false.
// Only saving asks for the folder to be created; loading and removing do not.
std::string CAutoProcessingSettingsDlg::SetPath(const std::string& name, bool create)
{
    // Without its folder a set's path would fall back on the current folder:
    // nothing is read, written or removed there.
    bool ok = false;
    // Called for its ok flag alone; the path itself is made below.
    GetMacroSetFolder(m_folder, create, &ok);
    if (!ok) {
        Fail("The macro-set folder cannot be used.");
        return std::string();
    }
    return GetMacroSetFilePath(name, m_folder, true, create);
}

// Replaces the edited nodes with a stored set. It does not ask about unsaved changes, so callers
// have to do that first.
bool CAutoProcessingSettingsDlg::LoadSet(const std::string& name)
{
    const std::string path = SetPath(name, false);
    if (path.empty())
        return false;
    // Read into a local list, so a set that cannot be loaded leaves the current one as it is.
    CMacroSetNodes nodes;
    std::string error;
    if (!LoadMacroSet(path, nodes, &error)) {
        Fail("The macro set \"" + name + "\" cannot be loaded: " + error + ".");
        return false;
    }
    // The pages let go of their nodes before the assignment below destroys them.
    m_macroPage->SetNode(nullptr);
    m_rgbPage->SetNode(nullptr);
    m_set.Nodes = std::move(nodes);
    m_current = m_sets->findText(Q(name));
    // Taken from the nodes just loaded, so the set counts as unchanged until it is edited.
    m_storedForm = CurrentForm();
    m_storedName = name;
    // The tree's items still stand for the old nodes up to this point, so nothing in between may
    // use m_items.
    Rebuild(nullptr);
    return true;
}

// Writes the set under the name in the box, which may be new. Returns true only once the file is
// written; until then m_storedForm is left alone and the set still counts as changed.
bool CAutoProcessingSettingsDlg::SaveSet()
{
    // Blanks at either end are dropped, so a name of blanks alone counts as empty.
    const std::string name = m_sets->currentText().trimmed().toStdString();
    // The name becomes a file name in the macro-set folder and nothing else.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\\') != std::string::npos) {
        Fail("Type a name for the macro set (without / or \\).");
        return false;
    }
    const std::string path = SetPath(name, true);
    if (path.empty())
        return false;
    std::string error;
    if (!SaveMacroSet(path, m_set.Nodes, &error)) {
        Fail("The macro set cannot be saved to " + path + ": " + error + ".");
        return false;
    }
    m_storedForm = CurrentForm();
    m_storedName = name;
    // Lists the set if its name is new and makes it the current one, which allows it to be
    // removed.
    FillSetList(name);
    // The list was filled with its signals blocked, so the buttons are updated here.
    UpdateControlStates();
    return true;
}

// Deletes the current set's file after a question, which is skipped while the dialog is not
// visible. The nodes in the editor stay, so the set can still be saved again.
bool CAutoProcessingSettingsDlg::RemoveSet()
{
    if (m_current < 0)
        return false;
    // Copied before the list is refilled, since the index means nothing afterwards.
    const std::string name = m_sets->itemText(m_current).toStdString();
    if (isVisible() && QMessageBox::question(this, "Automatic processing settings",
                                             Q("Remove the macro set \"" + name + "\"?")) != QMessageBox::Yes)
        return false;
    const std::string path = SetPath(name, false);
    if (path.empty())
        return false;
    std::error_code ec;
    // remove returns false for a file that no longer exists as well as for one that cannot be
    // deleted, so both are reported.
    if (!std::filesystem::remove(path, ec)) {
        Fail("The macro set \"" + name + "\" cannot be removed.");
        return false;
    }
    // Refilled without a name, which leaves no set current and disables the Remove button.
    FillSetList({});
    UpdateControlStates();
    return true;
}

// Adds an item for each node in list order and goes down into folders. It records every item in
// m_items, the only link from the tree back to the nodes. It changes items as it goes, so the
// caller has to have m_rebuilding raised.
void CAutoProcessingSettingsDlg::AddItems(QTreeWidgetItem* parent, CMacroSetNodes& nodes)
{
    for (auto& node : nodes) {
        auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(m_tree);
        item->setText(0, Q(DisplayName(node.get())));
        const int image = node->GetType() == CAutoProcessingNode::kGroup        ? kImageFolder
                          : node->GetType() == CAutoProcessingNode::kRGBProduct ? kImageRGBProduct
                                                                                : kImageMacro;
        // Without an image list the count is too low, and the item simply has no icon.
        if (image < m_treeImages.GetImageCount())
            item->setIcon(0, QIcon(m_treeImages.GetImage(image)));
        item->setFlags(item->flags() | Qt::ItemIsEditable);
        m_items[item] = node.get();
        if (auto* group = dynamic_cast<CAutoProcessingGroup*>(node.get())) {
            AddItems(item, group->Children);
            item->setExpanded(true);
        }
    }
}

// Makes the tree anew from m_set.Nodes after a change of structure and selects the given node.
// That node has to be in the set or null; a node that is not found leaves nothing selected.
void CAutoProcessingSettingsDlg::Rebuild(CAutoProcessingNode* select)
{
    // Clearing and filling the tree emits signals about items that are not in step with m_items.
    // The flag silences them and drops only when both are complete.
    m_rebuilding = true;
    m_tree->clear();
    m_items.clear();
    AddItems(nullptr, m_set.Nodes);
    m_rebuilding = false;
    Select(select);
    // Called explicitly because selecting nothing in a fresh tree need not emit a change, yet the
    // pages must still let go of their former node.
    ShowPage();
}

// The map goes from item to node, so finding an item means searching all of it. Null or an unknown
// node clears the selection.
void CAutoProcessingSettingsDlg::Select(CAutoProcessingNode* node)
{
    for (const auto& [item, n] : m_items)
        if (n == node) {
            m_tree->setCurrentItem(item);
            return;
        }
    m_tree->setCurrentItem(nullptr);
}

// With no current item the lookup finds nothing and the result is null.
CAutoProcessingNode* CAutoProcessingSettingsDlg::Selected() const
{
    auto it = m_items.find(m_tree->currentItem());
    return it == m_items.end() ? nullptr : it->second;
}

EMacroDestination CAutoProcessingSettingsDlg::Destination() const
{
    if (m_destinations.at(idAbove)->isChecked())
        return EMacroDestination::Above;
    if (m_destinations.at(idFirst)->isChecked())
        return EMacroDestination::FirstInFolder;
    if (m_destinations.at(idLast)->isChecked())
        return EMacroDestination::LastInFolder;
    // "Below" needs no test of its own: it is what remains when no other button is checked.
    return EMacroDestination::Below;
}

QPushButton* CAutoProcessingSettingsDlg::Button(int id) const
{
    auto it = m_buttons.find(id);
    return it == m_buttons.end() ? nullptr : it->second;
}

void CAutoProcessingSettingsDlg::Add(std::unique_ptr<CAutoProcessingNode> node)
{
    Add(std::move(node), Destination());
}

// Hands the node over to m_edit and keeps only the pointer that comes back. Where the node goes
// depends on the selection as well as on the destination.
void CAutoProcessingSettingsDlg::Add(std::unique_ptr<CAutoProcessingNode> node, EMacroDestination destination)
{
    CAutoProcessingNode* placed = m_edit.Place(std::move(node), Selected(), destination);
    // A refusal leaves the tree as it is and shows the reason m_edit gives.
    if (!placed && !m_edit.Refusal().empty()) {
        Fail(m_edit.Refusal());
        return;
    }
    Rebuild(placed);
}

// The copy becomes the selected item. A failure without a reason from m_edit returns false and
// shows nothing.
bool CAutoProcessingSettingsDlg::Duplicate(EMacroDestination destination)
{
    CAutoProcessingNode* copy = m_edit.Duplicate(Selected(), destination);
    if (copy)
        Rebuild(copy);
    else if (!m_edit.Refusal().empty())
        Fail(m_edit.Refusal());
    return copy != nullptr;
}

bool CAutoProcessingSettingsDlg::Paste(EMacroDestination destination)
{
    CAutoProcessingNode* pasted = m_edit.Paste(Selected(), destination);
    if (pasted)
        Rebuild(pasted);
    else if (!m_edit.Refusal().empty())
        Fail(m_edit.Refusal());
    return pasted != nullptr;
}

bool CAutoProcessingSettingsDlg::Delete()
{
    CAutoProcessingNode* node = Selected();
    if (!node)
        return false;
    const auto answer = QMessageBox::question(this, "Automatic processing settings",
                                              Q("Delete \"" + DisplayName(node) + "\"?"));
    // From a successful deletion until Rebuild, the tree and the pages still refer to the deleted
    // node, so no other work may come between them.
    if (answer != QMessageBox::Yes || !m_edit.Delete(node))
        return false;
    Rebuild(nullptr);
    return true;
}

bool CAutoProcessingSettingsDlg::Cut()
{
    if (!m_edit.Cut(Selected()))
        return false;
    // The rebuild ends in UpdateControlStates, which also enables Paste once the clipboard holds
    // something.
    Rebuild(nullptr);
    return true;
}

bool CAutoProcessingSettingsDlg::MoveSelected(EMacroMove move)
{
    CAutoProcessingNode* node = Selected();
    if (!m_edit.Move(node, move))
        return false;
    // The pointer still stands for the same node in its new place, so the moved item stays
    // selected and can be moved again.
    Rebuild(node);
    return true;
}

namespace {

// The order is fixed: it has to match the command ids, which count up from each group's base, and
// the names in ContextMenu. cmdPaste + 3, for example, pastes as the last item in the folder.
const EMacroDestination kDestinations[] = {EMacroDestination::Above, EMacroDestination::Below,
                                           EMacroDestination::FirstInFolder, EMacroDestination::LastInFolder};

// The command's place in its group of four destinations; -1 when it is not in the group.
int DestinationIndex(int id, int base)
{
    // With ids from base to base + 3 in a group, base + 2 gives 2 and base + 4 gives -1.
    return id >= base && id < base + 4 ? id - base : -1;
}

} // namespace

// The one test of whether a command applies to the selection. The context menu, the test buttons
// and OnCommand all use it, so a new command needs a case here before it can run.
bool CAutoProcessingSettingsDlg::CanRunCommand(int id) const
{
    CAutoProcessingNode* node = Selected();
    // Items can be added whatever is selected, and also when nothing is.
    for (int base : {cmdAddMacro, cmdAddRGB, cmdAddFolder})
        if (DestinationIndex(id, base) >= 0)
            return true;
    if (DestinationIndex(id, cmdDuplicate) >= 0)
        return node != nullptr;
    if (DestinationIndex(id, cmdPaste) >= 0)
        return m_edit.HasClipboard();
    switch (id) {
    case cmdRename:
    case cmdDelete:
    case cmdCut:
    case cmdCopy:
        return node != nullptr;
    case cmdToTop:
        return m_edit.CanMove(node, EMacroMove::ToTop);
    case cmdUp:
        return m_edit.CanMove(node, EMacroMove::Up);
    case cmdDown:
        return m_edit.CanMove(node, EMacroMove::Down);
    case cmdToBottom:
        return m_edit.CanMove(node, EMacroMove::ToBottom);
    case cmdTestMacro: {
        const auto* macro = dynamic_cast<const CAutoProcessingMacro*>(node);
        // A macro without a document has nothing to run on.
        return macro && !macro->GetPath().empty();
    }
    case cmdTestRGB:
    case cmdAnimateRGB: {
        const auto* product = dynamic_cast<const CAutoProcessingRGBProduct*>(node);
        // A product without a recipe name cannot be tested.
        return product && !product->m_composer.m_recipeName.empty();
    }
    default:
        return false;
    }
}

// Runs a command on the selected node. It checks again whether the command applies, since buttons
// and menus are not its only possible callers, and returns false when it does not. The groups with
// destinations are tried first, because their ids span ranges and do not fit the switch.
bool CAutoProcessingSettingsDlg::OnCommand(int id)
{
    if (!CanRunCommand(id))
        return false;
    if (int i = DestinationIndex(id, cmdAddMacro); i >= 0) {
        Add(std::make_unique<CAutoProcessingMacro>(nullptr), kDestinations[i]);
        return true;
    }
    if (int i = DestinationIndex(id, cmdAddRGB); i >= 0) {
        Add(std::make_unique<CAutoProcessingRGBProduct>(nullptr), kDestinations[i]);
        return true;
    }
    if (int i = DestinationIndex(id, cmdAddFolder); i >= 0) {
        Add(NewFolder(), kDestinations[i]);
        return true;
    }
    if (int i = DestinationIndex(id, cmdDuplicate); i >= 0)
        return Duplicate(kDestinations[i]);
    if (int i = DestinationIndex(id, cmdPaste); i >= 0)
        return Paste(kDestinations[i]);
    switch (id) {
    case cmdRename:
        // Only opens the in-place editor: the new name is stored later by the tree's itemChanged
        // handler.
        if (auto* item = m_tree->currentItem())
            m_tree->editItem(item);
        return true;
    case cmdDelete:
        return Delete();
    case cmdCut:
        return Cut();
    case cmdCopy:
        m_edit.Copy(Selected());
        // Copying leaves the tree unchanged, so no rebuild is needed; just the Paste button may
        // have to be enabled.
        UpdateControlStates();
        return true;
    case cmdToTop:
        return MoveSelected(EMacroMove::ToTop);
    case cmdUp:
        return MoveSelected(EMacroMove::Up);
    case cmdDown:
        return MoveSelected(EMacroMove::Down);
    case cmdToBottom:
        return MoveSelected(EMacroMove::ToBottom);
    case cmdTestMacro:
        return TestMacro();
    case cmdTestRGB:
        return TestRGBProduct(false);
    case cmdAnimateRGB:
        return TestRGBProduct(true);
    default:
        return false;
    }
}

// Builds the menu for a node, or for the top level when it is null. Its entries are enabled and
// run by the current selection, so the caller has to select the node first.
std::unique_ptr<QMenu> CAutoProcessingSettingsDlg::ContextMenu(CAutoProcessingNode* node)
{
    // The caller owns the menu and deletes it after use, although the dialog is its parent.
    auto menu = std::make_unique<QMenu>(this);
    auto add = [this](QMenu* m, const QString& text, int id) {
        QAction* action = m->addAction(text);
        action->setData(id);
        action->setEnabled(CanRunCommand(id));
        connect(action, &QAction::triggered, this, [this, id] { OnCommand(id); });
    };
    if (!node) {
        // The top level: new items and pastes go last.
        add(menu.get(), "Add &macro...", cmdAddMacro + 3);
        add(menu.get(), "Add R&GB product", cmdAddRGB + 3);
        add(menu.get(), "Add &folder", cmdAddFolder + 3);
        menu->addSeparator();
        add(menu.get(), "&Paste", cmdPaste + 3);
        return menu;
    }
    // Only a folder has a first and a last place of its own.
    const int places = node->GetType() == CAutoProcessingNode::kGroup ? 4 : 2;
    // Makes a submenu whose entries are base, base + 1 and so on. For a macro, "Paste" offers just
    // cmdPaste and cmdPaste + 1, above and below; a folder gets all four.
    auto destinations = [&](const char* title, int base, const char* dots) {
        QMenu* sub = menu->addMenu(title);
        const char* names[] = {"&Above", "&Below", "&First in folder", "&Last in folder"};
        for (int i = 0; i < places; ++i)
            add(sub, QString(names[i]) + dots, base + i);
    };
    destinations("Add &macro", cmdAddMacro, "...");
    destinations("Add R&GB product", cmdAddRGB, "");
    destinations("Add &folder", cmdAddFolder, "");
    destinations("&Duplicate", cmdDuplicate, "");
    add(menu.get(), "&Rename", cmdRename);
    add(menu.get(), "D&elete...", cmdDelete);
    menu->addSeparator();
    add(menu.get(), "&Cut", cmdCut);
    add(menu.get(), "Cop&y", cmdCopy);
    destinations("&Paste", cmdPaste, "");
    menu->addSeparator();
    QMenu* move = menu->addMenu("&Move");
    add(move, "To &top", cmdToTop);
    add(move, "&Up", cmdUp);
    add(move, "&Down", cmdDown);
    add(move, "To &bottom", cmdToBottom);
    if (node->GetType() == CAutoProcessingNode::kMacro) {
        menu->addSeparator();
        add(menu.get(), "&Test macro", cmdTestMacro);
    } else if (node->GetType() == CAutoProcessingNode::kRGBProduct) {
        menu->addSeparator();
        add(menu.get(), "&Test RGB product", cmdTestRGB);
        add(menu.get(), "&Animate RGB product", cmdAnimateRGB);
    }
    return menu;
}

// Keeps the text in m_testReport before showing it, so it can still be read after the box is
// closed.
void CAutoProcessingSettingsDlg::ShowReport(const std::string& title, const std::string& text, bool ok)
{
    m_testReport = text;
    plat::MessageBox(this, text, title, ok ? plat::MB_ICONINFORMATION : plat::MB_ICONEXCLAMATION);
}

// Runs the selected macro with a progress box that can be cancelled and then reports the outcome.
// Returns whether the run succeeded.
bool CAutoProcessingSettingsDlg::TestMacro()
{
    auto* macro = dynamic_cast<CAutoProcessingMacro*>(Selected());
    if (!macro || !CanRunCommand(cmdTestMacro))
        return false;
    // Declared outside the block so that the report comes up after the progress box has gone.
    TMacroRunResult result;
    {
        CProgressDlg progressDialog(this);
        progressDialog.Show(this, std::string());
        progressDialog.EnableCancel(true);
        progressDialog.SetStatusText("Testing macro...");
        CProgressDlgProgressNotification progress(&progressDialog, 1);
        // A test run is watched: the user says whether an existing document goes.
        const ReplaceQuestion ask = [this](const std::string& path) {
            // Only a clear yes replaces the document; closing the box counts as no.
            return plat::MessageBox(this,
                                    "\"" + path + "\" already exists.\n\nDo you want to replace it?",
                                    "Test macro", plat::MB_YESNO | plat::MB_ICONQUESTION) == plat::IDYES;
        };
        result = RunMacro(*macro, nullptr, nullptr, &progress, ask);
        progressDialog.DestroyWindow();
    }
    // An empty summary means that no operation was turned on, so a sentence is put in its place.
    std::string text = result.Summary();
    if (text.empty())
        text = "The macro has no operations turned on.";
    ShowReport("Test macro", text, result.ok);
    return result.ok;
}

// Shows the page that fits the selected node, or a placeholder when nothing or a folder is
// selected.
void CAutoProcessingSettingsDlg::ShowPage()
{
    CAutoProcessingNode* node = Selected();
    // Both pages are emptied first, so the one that ends up hidden does not go on pointing to a
    // node that may be deleted later.
    m_macroPage->SetNode(nullptr);
    m_rgbPage->SetNode(nullptr);
    if (!node) {
        m_pages->setCurrentWidget(m_noItem);
    } else if (node->GetType() == CAutoProcessingNode::kMacro) {
        m_macroPage->SetNode(node);
        m_pages->setCurrentWidget(m_macroPage.get());
    } else if (node->GetType() == CAutoProcessingNode::kRGBProduct) {
        m_rgbPage->SetNode(node);
        m_pages->setCurrentWidget(m_rgbPage.get());
    } else {
        m_pages->setCurrentWidget(m_noSettings);
    }
    UpdateControlStates();
}

// Brings the buttons in line with the selection, the clipboard and the set name. It has to run
// after anything that changes one of these without a rebuild.
void CAutoProcessingSettingsDlg::UpdateControlStates()
{
    CAutoProcessingNode* node = Selected();
    const bool has = node != nullptr;
    // Removing needs a set from the list, while saving needs only a name and so also works for a
    // new set.
    m_buttons[idRemove]->setEnabled(m_current >= 0);
    m_buttons[idSave]->setEnabled(!m_sets->currentText().trimmed().isEmpty());
    for (int id : {idDuplicate, idRename, idDelete, idCut, idCopy})
        m_buttons[id]->setEnabled(has);
    m_buttons[idPaste]->setEnabled(m_edit.HasClipboard());
    m_buttons[idToTop]->setEnabled(m_edit.CanMove(node, EMacroMove::ToTop));
    m_buttons[idUp]->setEnabled(m_edit.CanMove(node, EMacroMove::Up));
    m_buttons[idDown]->setEnabled(m_edit.CanMove(node, EMacroMove::Down));
    m_buttons[idToBottom]->setEnabled(m_edit.CanMove(node, EMacroMove::ToBottom));
    m_buttons[idTestMacro]->setEnabled(CanRunCommand(cmdTestMacro));
    m_buttons[idTestRGB]->setEnabled(CanRunCommand(cmdTestRGB));
    m_buttons[idAnimateRGB]->setEnabled(CanRunCommand(cmdAnimateRGB));
}

// Runs the selected product once, or as an animation, and reports the outcome. The same settings
// are required for both.
bool CAutoProcessingSettingsDlg::TestRGBProduct(bool animate)
{
    auto* product = dynamic_cast<CAutoProcessingRGBProduct*>(Selected());
    if (!product || !CanRunCommand(animate ? cmdAnimateRGB : cmdTestRGB))
        return false;
    const TRGBProductRunResult result = RunRGBProduct(*product, animate);
    // A product refused for the time of day is no fault of the settings.
    ShowReport(animate ? "Animate RGB product" : "Test RGB product", result.text + ".",
               result.ok || result.refused);
    // A product that was refused gets the information icon, but counts as not run unless ok is set
    // too.
    return result.ok;
}
