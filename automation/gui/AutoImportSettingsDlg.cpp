#include "automation/gui/AutoImportSettingsDlg.h"

#include "platform/base/FileSystem.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <filesystem>

namespace {

constexpr int kTemplateId = 376;
constexpr int kLevelRole = Qt::UserRole, kCodeRole = Qt::UserRole + 1;
enum Page { pageNone = 0, pageType = 1, pageSource = 2, pageJob = 3 };

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

std::string S(const QLineEdit* e)
{
    return e->text().toStdString();
}

bool IsPlainName(const std::string& name)
{
    if (name.empty() || name == "." || name == ".." || name.size() > 200)
        return false;
    for (unsigned char c : name)
        if (c < 32 || c == '/' || c == '\\' || c == '*' || c == '?')
            return false;
    return true;
}

} // namespace

int InsertComboStringSorted(QComboBox* combo, const std::string& text, int start)
{
    if (!combo)
        return -1;
    const QString t = Q(text);
    for (int i = std::max(0, start); i < combo->count(); ++i)
        if (combo->itemText(i).compare(t, Qt::CaseInsensitive) > 0) {
            combo->insertItem(i, t);
            return i;
        }
    combo->addItem(t);
    return combo->count() - 1;
}

bool FillSettingsCombo(QComboBox* combo, const std::string& folder, bool keepSelection, bool create,
                       bool addNew)
{
    if (!combo)
        return false;
    const QString kept = combo->currentText();
    combo->clear();
    if (create && !folder.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
    }
    if (!folder.empty()) {
        const QFileInfoList files = QDir(Q(folder)).entryInfoList(
            {QString("*") + CAutoImportSettingsDlg::kExtension}, QDir::Files, QDir::Name | QDir::IgnoreCase);
        for (const QFileInfo& file : files)
            InsertComboStringSorted(combo, file.completeBaseName().toStdString(), 0);
    }
    if (addNew)
        combo->insertItem(0, "(new)");
    if (keepSelection) {
        const int found = combo->findText(kept, Qt::MatchExactly);
        if (found >= 0)
            combo->setCurrentIndex(found);
    }
    return true;
}

const std::vector<CAutoImportSettingsDlg::TImageType>& CAutoImportSettingsDlg::ImageTypes()
{
    static const std::vector<TImageType> types = {{1, "HRPT"}, {2, "AHRPT"}, {3, "CHRPT"},
                                                  {4, "DMSP"}, {5, "xRIT"},  {6, "Picture"}};
    return types;
}

CAutoImportSettingsDlg::CAutoImportSettingsDlg(QWidget* parent) : CModalSettingsDlg(kTemplateId, parent)
{
    setWindowTitle("Automatic import settings");
    BuildControls();
}

CAutoImportSettingsDlg::~CAutoImportSettingsDlg() = default;

void CAutoImportSettingsDlg::BuildControls()
{
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel("Current settings:"));
    m_combo = new QComboBox;
    m_combo->setEditable(true);
    top->addWidget(m_combo, 1);
    auto* save = new QPushButton("Save");
    auto* remove = new QPushButton("Remove");
    top->addWidget(save);
    top->addWidget(remove);
    layout->addLayout(top);

    auto* middle = new QHBoxLayout;
    m_tree = new QTreeWidget;
    m_tree->setHeaderHidden(true);
    middle->addWidget(m_tree, 1);
    auto* buttons = new QVBoxLayout;
    const char* names[] = {"Add source", "Add output", "Duplicate", "Rename", "Delete...", "Cut",
                           "Copy",       "Paste",      "To top",    "Up",     "Down",      "To bottom"};
    for (const char* name : names) {
        auto* b = new QPushButton(name);
        b->setObjectName(name);
        buttons->addWidget(b);
    }
    buttons->addWidget(new QLabel("Destination:"));
    m_above = new QRadioButton("Above or at top");
    m_below = new QRadioButton("Below or at bottom");
    m_below->setChecked(true);
    buttons->addWidget(m_above);
    buttons->addWidget(m_below);
    buttons->addStretch(1);
    middle->addLayout(buttons);

    m_pages = new QStackedWidget;
    auto* none = new QLabel("(no item selected)");
    none->setAlignment(Qt::AlignCenter);
    auto* noSettings = new QLabel("(no settings for selected item)");
    noSettings->setAlignment(Qt::AlignCenter);
    m_pages->addWidget(none);
    m_pages->addWidget(noSettings);

    auto* sourcePage = new QGroupBox("Source settings");
    auto* sf = new QFormLayout(sourcePage);
    m_nameEdit = new QLineEdit;
    m_sourcePathEdit = new QLineEdit;
    m_defaultOutputEdit = new QLineEdit;
    sf->addRow("Name:", m_nameEdit);
    sf->addRow("Source path:", m_sourcePathEdit);
    sf->addRow("Default output path:", m_defaultOutputEdit);
    m_pages->addWidget(sourcePage);

    auto* jobPage = new QGroupBox("Output settings");
    auto* jf = new QFormLayout(jobPage);
    m_jobNameEdit = new QLineEdit;
    m_satelliteEdit = new QLineEdit;
    m_onlyNew = new QCheckBox("Only import new data");
    m_useDefaultOutput = new QCheckBox("Use default output path");
    m_outputPathEdit = new QLineEdit;
    m_fileNameKind = new QComboBox;
    m_fileNameKind->addItems({"Image type", "Same as original", "Typed name"});
    m_fileNameEdit = new QLineEdit;
    m_addSatellite = new QCheckBox("+ Satellite");
    m_addTime = new QCheckBox("+ Date and time");
    m_archive = new QCheckBox("Archive files");
    jf->addRow("Name:", m_jobNameEdit);
    jf->addRow("Satellite:", m_satelliteEdit);
    jf->addRow(m_onlyNew);
    jf->addRow(m_useDefaultOutput);
    jf->addRow("Output path:", m_outputPathEdit);
    jf->addRow("File name:", m_fileNameKind);
    jf->addRow("", m_fileNameEdit);
    jf->addRow(m_addSatellite);
    jf->addRow(m_addTime);
    jf->addRow(m_archive);
    m_pages->addWidget(jobPage);
    middle->addWidget(m_pages, 1);
    layout->addLayout(middle, 1);

    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    auto* ok = new QPushButton("OK");
    ok->setDefault(true);
    auto* cancel = new QPushButton("Cancel");
    bottom->addWidget(ok);
    bottom->addWidget(cancel);
    layout->addLayout(bottom);

    connect(ok, &QPushButton::clicked, this, [this] { OnOK(); });
    connect(cancel, &QPushButton::clicked, this, [this] { OnCancel(); });
    connect(save, &QPushButton::clicked, this, [this] { OnSave(); });
    connect(remove, &QPushButton::clicked, this, [this] { OnRemove(); });
    connect(m_combo, &QComboBox::activated, this, [this] { OnLoad(); });
    connect(m_combo, &QComboBox::editTextChanged, this, [this] { OnConfigurationEdited(); });
    connect(m_tree, &QTreeWidget::currentItemChanged, this,
            [this](QTreeWidgetItem*, QTreeWidgetItem* previous) {
                if (m_filling)
                    return;
                if (previous) {
                    QTreeWidgetItem* now = m_tree->currentItem();
                    const QSignalBlocker block(m_tree);
                    m_tree->setCurrentItem(previous);
                    TakePage();
                    m_tree->setCurrentItem(now);
                }
                ShowPage();
                UpdateControlStates();
            });
    connect(Button("Add source"), &QPushButton::clicked, this, [this] { OnAddSource(); });
    connect(Button("Add output"), &QPushButton::clicked, this, [this] { OnAddOutput(); });
    connect(Button("Duplicate"), &QPushButton::clicked, this, [this] { OnDuplicate(); });
    connect(Button("Rename"), &QPushButton::clicked, this, [this] {
        if (QTreeWidgetItem* item = m_tree->currentItem(); item && item->data(0, kLevelRole).toInt() > 0)
            (item->data(0, kLevelRole).toInt() == 1 ? m_nameEdit : m_jobNameEdit)->setFocus();
    });
    connect(Button("Delete..."), &QPushButton::clicked, this, [this] { OnDelete(); });
    connect(Button("Cut"), &QPushButton::clicked, this, [this] { OnCut(); });
    connect(Button("Copy"), &QPushButton::clicked, this, [this] { OnCopy(); });
    connect(Button("Paste"), &QPushButton::clicked, this, [this] { OnPaste(); });
    connect(Button("To top"), &QPushButton::clicked, this, [this] { OnMove(0); });
    connect(Button("Up"), &QPushButton::clicked, this, [this] { OnMove(1); });
    connect(Button("Down"), &QPushButton::clicked, this, [this] { OnMove(2); });
    connect(Button("To bottom"), &QPushButton::clicked, this, [this] { OnMove(3); });
}

QPushButton* CAutoImportSettingsDlg::Button(const char* text) const
{
    return findChild<QPushButton*>(text);
}

std::string CAutoImportSettingsDlg::BuildSettingsFilePath(const std::string& name) const
{
    if (m_folder.empty() || !IsPlainName(name))
        return std::string();
    return m_folder + "/" + name + kExtension;
}

void CAutoImportSettingsDlg::InitControls()
{
    SetStickyKey(plat::HKEY_CURRENT_USER, std::string(kStickyThingsKey) + "\\Automatic import settings");
    SetRemember(true);
    SetResizable(true);
    FillSettingsCombo(m_combo, m_folder, false, true, true);
    m_combo->setCurrentIndex(-1);
    CModalSettingsDlg::InitControls();
}

void CAutoImportSettingsDlg::TransferToControls()
{
    FillTree();
    ShowPage();
    UpdateControlStates();
}

bool CAutoImportSettingsDlg::TransferFromControls()
{
    TakePage();
    return true;
}

void CAutoImportSettingsDlg::FillTree()
{
    m_filling = true;
    int32_t type = -1;
    int source = -1, output = -1;
    GetSelection(&type, &source, &output);
    m_tree->clear();
    for (const TImageType& t : ImageTypes()) {
        auto* typeItem = new QTreeWidgetItem(m_tree, {t.name});
        typeItem->setData(0, kLevelRole, 0);
        typeItem->setData(0, kCodeRole, t.code);
        auto found = m_settings.m_types.find(t.code);
        if (found == m_settings.m_types.end())
            continue;
        for (const auto& s : found->second.m_sources) {
            auto* sourceItem = new QTreeWidgetItem(typeItem, {Q(s->m_name)});
            sourceItem->setData(0, kLevelRole, 1);
            for (const auto& j : s->m_jobs) {
                auto* jobItem = new QTreeWidgetItem(sourceItem, {Q(j->m_name)});
                jobItem->setData(0, kLevelRole, 2);
            }
        }
    }
    m_tree->expandAll();
    m_filling = false;
    if (type >= 0)
        Select(type, source, output);
}

void CAutoImportSettingsDlg::GetSelection(int32_t* type, int* source, int* output) const
{
    *type = -1;
    *source = *output = -1;
    QTreeWidgetItem* item = m_tree->currentItem();
    if (!item)
        return;
    std::vector<int> path;
    while (item->parent()) {
        path.insert(path.begin(), item->parent()->indexOfChild(item));
        item = item->parent();
    }
    *type = item->data(0, kCodeRole).toInt();
    if (!path.empty())
        *source = path[0];
    if (path.size() > 1)
        *output = path[1];
}

bool CAutoImportSettingsDlg::Select(int32_t type, int source, int output)
{
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) {
        QTreeWidgetItem* item = m_tree->topLevelItem(i);
        if (item->data(0, kCodeRole).toInt() != type)
            continue;
        if (source >= 0 && source < item->childCount()) {
            item = item->child(source);
            if (output >= 0 && output < item->childCount())
                item = item->child(output);
        }
        m_tree->setCurrentItem(item);
        return true;
    }
    return false;
}

CAutoImportSource* CAutoImportSettingsDlg::SelectedSource() const
{
    int32_t type = -1;
    int source = -1, output = -1;
    GetSelection(&type, &source, &output);
    auto found = m_settings.m_types.find(type);
    if (source < 0 || found == m_settings.m_types.end() ||
        source >= static_cast<int>(found->second.m_sources.size()))
        return nullptr;
    return found->second.m_sources[source].get();
}

CAutoImportJob* CAutoImportSettingsDlg::SelectedJob() const
{
    int32_t type = -1;
    int source = -1, output = -1;
    GetSelection(&type, &source, &output);
    CAutoImportSource* s = SelectedSource();
    if (!s || output < 0 || output >= static_cast<int>(s->m_jobs.size()))
        return nullptr;
    return s->m_jobs[output].get();
}

void CAutoImportSettingsDlg::ShowPage()
{
    QTreeWidgetItem* item = m_tree->currentItem();
    if (!item) {
        m_pages->setCurrentIndex(pageNone);
        return;
    }
    const int level = item->data(0, kLevelRole).toInt();
    if (level == 1) {
        if (CAutoImportSource* s = SelectedSource()) {
            m_nameEdit->setText(Q(s->m_name));
            m_sourcePathEdit->setText(Q(s->m_sourcePath));
            m_defaultOutputEdit->setText(Q(s->m_defaultOutputPath));
        }
        m_pages->setCurrentIndex(pageSource);
    } else if (level == 2) {
        if (CAutoImportJob* j = SelectedJob()) {
            m_jobNameEdit->setText(Q(j->m_name));
            m_satelliteEdit->setText(Q(j->m_satellite));
            m_onlyNew->setChecked(j->m_onlyNewData);
            m_useDefaultOutput->setChecked(j->m_useDefaultOutput);
            m_outputPathEdit->setText(Q(j->m_outputPath));
            m_fileNameKind->setCurrentIndex(std::clamp(j->m_fileNameKind, 0, 2));
            m_fileNameEdit->setText(Q(j->m_fileName));
            m_addSatellite->setChecked(j->m_addSatellite);
            m_addTime->setChecked(j->m_addDateTime);
            m_archive->setChecked(j->m_archiveFiles);
        }
        m_pages->setCurrentIndex(pageJob);
    } else {
        m_pages->setCurrentIndex(pageType);
    }
}

void CAutoImportSettingsDlg::TakePage()
{
    QTreeWidgetItem* item = m_tree->currentItem();
    if (!item)
        return;
    const int level = item->data(0, kLevelRole).toInt();
    if (level == 1) {
        if (CAutoImportSource* s = SelectedSource()) {
            s->m_name = S(m_nameEdit);
            s->m_sourcePath = S(m_sourcePathEdit);
            s->m_defaultOutputPath = S(m_defaultOutputEdit);
            item->setText(0, Q(s->m_name));
        }
    } else if (level == 2) {
        if (CAutoImportJob* j = SelectedJob()) {
            j->m_name = S(m_jobNameEdit);
            j->m_satellite = S(m_satelliteEdit);
            j->m_onlyNewData = m_onlyNew->isChecked();
            j->m_useDefaultOutput = m_useDefaultOutput->isChecked();
            j->m_outputPath = S(m_outputPathEdit);
            j->m_fileNameKind = m_fileNameKind->currentIndex();
            j->m_fileName = S(m_fileNameEdit);
            j->m_addSatellite = m_addSatellite->isChecked();
            j->m_addDateTime = m_addTime->isChecked();
            j->m_archiveFiles = m_archive->isChecked();
            item->setText(0, Q(j->m_name));
        }
    }
}

void CAutoImportSettingsDlg::UpdateControlStates()
{
    QTreeWidgetItem* item = m_tree->currentItem();
    const int level = item ? item->data(0, kLevelRole).toInt() : -1;
    Button("Add source")->setEnabled(level >= 0);
    Button("Add output")->setEnabled(level >= 1);
    for (const char* name :
         {"Duplicate", "Rename", "Delete...", "Cut", "Copy", "To top", "Up", "Down", "To bottom"})
        Button(name)->setEnabled(level >= 1);
    Button("Paste")->setEnabled((m_clipSource && level >= 0) || (m_clipJob && level >= 1));
    m_fileNameEdit->setEnabled(m_fileNameKind->currentIndex() == CAutoImportJob::nameTyped);
    m_outputPathEdit->setEnabled(!m_useDefaultOutput->isChecked());
}

void CAutoImportSettingsDlg::OnAddSource()
{
    TakePage();
    int32_t type = -1;
    int source = -1, output = -1;
    GetSelection(&type, &source, &output);
    if (type < 0)
        return;
    CAutoImportType& t = m_settings.m_types[type];
    t.m_code = type;
    auto s = std::make_unique<CAutoImportSource>();
    s->m_name = "New source";
    int at = static_cast<int>(t.m_sources.size());
    if (source >= 0)
        at = m_above->isChecked() ? source : source + 1;
    else if (m_above->isChecked())
        at = 0;
    t.m_sources.insert(t.m_sources.begin() + at, std::move(s));
    FillTree();
    Select(type, at, -1);
}

void CAutoImportSettingsDlg::OnAddOutput()
{
    TakePage();
    int32_t type = -1;
    int source = -1, output = -1;
    GetSelection(&type, &source, &output);
    CAutoImportSource* s = SelectedSource();
    if (!s)
        return;
    auto j = std::make_unique<CAutoImportJob>();
    j->m_name = "New output";
    j->m_imageType = type;
    int at = static_cast<int>(s->m_jobs.size());
    if (output >= 0)
        at = m_above->isChecked() ? output : output + 1;
    else if (m_above->isChecked())
        at = 0;
    s->m_jobs.insert(s->m_jobs.begin() + at, std::move(j));
    FillTree();
    Select(type, source, at);
}

void CAutoImportSettingsDlg::OnDuplicate()
{
    OnCopy();
    const bool above = m_above->isChecked();
    OnPaste();
    m_above->setChecked(above);
}

void CAutoImportSettingsDlg::OnDelete()
{
    TakePage();
    int32_t type = -1;
    int source = -1, output = -1;
    GetSelection(&type, &source, &output);
    if (source < 0)
        return;
    const std::string what = output >= 0 ? "output" : "source and its outputs";
    if (plat::MessageBox(this, "Delete the selected " + what + "?", std::string(),
                         plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
        return;
    RemoveSelected();
}

void CAutoImportSettingsDlg::RemoveSelected()
{
    int32_t type = -1;
    int source = -1, output = -1;
    GetSelection(&type, &source, &output);
    if (source < 0)
        return;
    auto& sources = m_settings.m_types[type].m_sources;
    if (output >= 0)
        sources[source]->m_jobs.erase(sources[source]->m_jobs.begin() + output);
    else
        sources.erase(sources.begin() + source);
    FillTree();
    Select(type, output >= 0 ? source : -1, -1);
}

void CAutoImportSettingsDlg::OnCopy()
{
    TakePage();
    m_clipSource.reset();
    m_clipJob.reset();
    if (CAutoImportJob* j = SelectedJob())
        m_clipJob = std::make_unique<CAutoImportJob>(*j);
    else if (CAutoImportSource* s = SelectedSource())
        m_clipSource = std::make_unique<CAutoImportSource>(*s);
    UpdateControlStates();
}

void CAutoImportSettingsDlg::OnCut()
{
    OnCopy();
    RemoveSelected();
}

void CAutoImportSettingsDlg::OnPaste()
{
    TakePage();
    int32_t type = -1;
    int source = -1, output = -1;
    GetSelection(&type, &source, &output);
    if (type < 0)
        return;
    if (m_clipJob) {
        CAutoImportSource* s = SelectedSource();
        if (!s)
            return;
        int at = output < 0 ? (m_above->isChecked() ? 0 : static_cast<int>(s->m_jobs.size()))
                            : (m_above->isChecked() ? output : output + 1);
        s->m_jobs.insert(s->m_jobs.begin() + at, std::make_unique<CAutoImportJob>(*m_clipJob));
        FillTree();
        Select(type, source, at);
    } else if (m_clipSource) {
        CAutoImportType& t = m_settings.m_types[type];
        t.m_code = type;
        int at = source < 0 ? (m_above->isChecked() ? 0 : static_cast<int>(t.m_sources.size()))
                            : (m_above->isChecked() ? source : source + 1);
        t.m_sources.insert(t.m_sources.begin() + at, std::make_unique<CAutoImportSource>(*m_clipSource));
        FillTree();
        Select(type, at, -1);
    }
}

void CAutoImportSettingsDlg::OnMove(int how)
{
    TakePage();
    int32_t type = -1;
    int source = -1, output = -1;
    GetSelection(&type, &source, &output);
    if (source < 0)
        return;
    auto move = [how](auto& list, int index) {
        const int last = static_cast<int>(list.size()) - 1;
        const int to = how == 0   ? 0
                       : how == 1 ? std::max(0, index - 1)
                       : how == 2 ? std::min(last, index + 1)
                                  : last;
        auto item = std::move(list[index]);
        list.erase(list.begin() + index);
        list.insert(list.begin() + to, std::move(item));
        return to;
    };
    auto& sources = m_settings.m_types[type].m_sources;
    if (output >= 0)
        output = move(sources[source]->m_jobs, output);
    else
        source = move(sources, source);
    FillTree();
    Select(type, source, output);
}

bool CAutoImportSettingsDlg::OnSave()
{
    TakePage();
    const std::string name = m_combo->currentText().toStdString();
    const std::string path = BuildSettingsFilePath(name);
    if (path.empty() || name == "(new)") {
        plat::MessageBox(this, "Please type a name for the settings that can be a file name.", std::string(),
                         plat::MB_OK | plat::MB_ICONEXCLAMATION);
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(m_folder, ec);
    if (!m_settings.SaveToFile(path)) {
        plat::MessageBox(this, "The settings could not be saved as " + path + ".", std::string(),
                         plat::MB_OK | plat::MB_ICONSTOP);
        return false;
    }
    FillSettingsCombo(m_combo, m_folder, false, false, true);
    m_current = m_combo->findText(Q(name));
    m_combo->setCurrentIndex(m_current);
    return true;
}

bool CAutoImportSettingsDlg::OnRemove()
{
    const std::string path = BuildSettingsFilePath(m_combo->currentText().toStdString());
    std::error_code ec;
    if (path.empty() || !std::filesystem::remove(path, ec))
        return false;
    FillSettingsCombo(m_combo, m_folder, false, false, true);
    m_combo->setCurrentIndex(-1);
    m_current = -1;
    return true;
}

void CAutoImportSettingsDlg::OnLoad()
{
    const int index = m_combo->currentIndex();
    if (index == 0) {
        m_settings = CAutoImportSettings();
    } else {
        const std::string path = BuildSettingsFilePath(m_combo->currentText().toStdString());
        CAutoImportSettings loaded;
        if (path.empty() || !loaded.LoadFromFile(path)) {
            plat::MessageBox(this,
                             "The settings " + m_combo->currentText().toStdString() + " could not be read.",
                             std::string(), plat::MB_OK | plat::MB_ICONSTOP);
            return;
        }
        m_settings.CopyFrom(loaded);
    }
    m_current = index;
    m_tree->setCurrentItem(nullptr);
    TransferToControls();
}

void CAutoImportSettingsDlg::OnConfigurationEdited()
{
    const QString text = m_combo->currentText();
    const int selected = m_combo->currentIndex();
    if (text.isEmpty() || selected < 0 ||
        text.compare(m_combo->itemText(selected), Qt::CaseInsensitive) != 0) {
        m_current = -1;
        UpdateControlStates();
    }
}

CAutoImportStatusDialogBar::CAutoImportStatusDialogBar(QWidget* parent) : CStickyDlg(380, parent)
{
    setWindowTitle("Automatic import status");
    auto* grid = new QGridLayout(this);
    const char* labels[] = {
        "Import status:", "File type:", "Source:", "Output:", "Image type:", "Satellite:", "Date/time:"};
    for (int i = 0; i < 7; ++i) {
        grid->addWidget(new QLabel(labels[i]), i, 0);
        m_values[i] = new QLabel("-");
        grid->addWidget(m_values[i], i, 1);
    }
}

void CAutoImportStatusDialogBar::SetStatus(const CAutoImporterStatus& status)
{
    const std::string* texts[] = {&status.m_importStatus, &status.m_fileType,  &status.m_source,
                                  &status.m_output,       &status.m_imageType, &status.m_satellite,
                                  &status.m_dateTime};
    for (int i = 0; i < 7; ++i)
        m_values[i]->setText(texts[i]->empty() ? QString("-") : Q(*texts[i]));
}

std::string CAutoImportStatusDialogBar::GetValue(int field) const
{
    return field >= 0 && field < 7 ? m_values[field]->text().toStdString() : std::string();
}
