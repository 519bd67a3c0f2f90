// The settings pages of the operations of a macro. Each edits the macro's
// member for its operation in place; controls carry their ids as object
// names ("c<id>") so that the program's tests can reach them.
#include "automation/gui/AutoProcessingSettingsDlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <functional>
#include <vector>

namespace {

QString Q(const std::string& s)
{
    return QString::fromStdString(s);
}

// A page made of rows, each bound to a member of the macro by a getter that
// fills the control and a setter that the control's change calls.
class CBoundPage : public CAutoProcessingOperationSettingsDlg {
public:
    CBoundPage(EMacroOperation operation, QWidget* parent)
        : CAutoProcessingOperationSettingsDlg(operation, parent), m_form(new QFormLayout(this))
    {
    }

    void SetMacro(CAutoProcessingMacro* macro) override
    {
        m_macro = macro;
        m_filling = true;
        if (m_macro)
            for (auto& fill : m_fills)
                fill(*m_macro);
        m_filling = false;
        UpdateControlStates();
    }

protected:
    using Get = std::function<std::string(CAutoProcessingMacro&)>;
    using Set = std::function<void(CAutoProcessingMacro&, const std::string&)>;
    using GetFlag = std::function<bool(CAutoProcessingMacro&)>;
    using SetFlag = std::function<void(CAutoProcessingMacro&, bool)>;
    using GetInt = std::function<int(CAutoProcessingMacro&)>;
    using SetInt = std::function<void(CAutoProcessingMacro&, int)>;

    QLineEdit* Text(int id, const char* label, Get get, Set set)
    {
        auto* edit = new QLineEdit(this);
        edit->setObjectName(QString("c%1").arg(id));
        m_form->addRow(label, edit);
        m_fills.push_back([edit, get](CAutoProcessingMacro& m) { edit->setText(Q(get(m))); });
        connect(edit, &QLineEdit::textEdited, this, [this, set](const QString& t) {
            if (m_macro && !m_filling)
                set(*m_macro, t.toStdString());
        });
        return edit;
    }
    QCheckBox* Flag(int id, const char* text, GetFlag get, SetFlag set)
    {
        auto* box = new QCheckBox(text, this);
        box->setObjectName(QString("c%1").arg(id));
        m_form->addRow(box);
        m_fills.push_back([box, get](CAutoProcessingMacro& m) { box->setChecked(get(m)); });
        connect(box, &QCheckBox::toggled, this, [this, set](bool on) {
            if (m_macro && !m_filling) {
                set(*m_macro, on);
                UpdateControlStates();
            }
        });
        return box;
    }
    QSpinBox* Number(int id, const char* label, int minimum, int maximum, GetInt get, SetInt set)
    {
        auto* spin = new QSpinBox(this);
        spin->setObjectName(QString("c%1").arg(id));
        spin->setRange(minimum, maximum);
        m_form->addRow(label, spin);
        m_fills.push_back([spin, get](CAutoProcessingMacro& m) { spin->setValue(get(m)); });
        connect(spin, &QSpinBox::valueChanged, this, [this, set](int v) {
            if (m_macro && !m_filling)
                set(*m_macro, v);
        });
        return spin;
    }
    QComboBox* Choice(int id, const char* label, const std::vector<const char*>& items, GetInt get,
                      SetInt set)
    {
        auto* list = new QComboBox(this);
        list->setObjectName(QString("c%1").arg(id));
        for (const char* item : items)
            list->addItem(item);
        m_form->addRow(label, list);
        m_fills.push_back([list, get](CAutoProcessingMacro& m) { list->setCurrentIndex(get(m)); });
        connect(list, &QComboBox::currentIndexChanged, this, [this, set](int v) {
            if (m_macro && !m_filling && v >= 0)
                set(*m_macro, v);
        });
        return list;
    }
    // The dated-archive block shared by the export and archive pages.
    void ArchiveBlock(CDatedArchive CAutoProcessingMacro::*member, const char* label)
    {
        Flag(
            1293, label, [member](CAutoProcessingMacro& m) { return (m.*member).m_enabled; },
            [member](CAutoProcessingMacro& m, bool on) { (m.*member).m_enabled = on; });
        Text(
            1485, "Folder:", [member](CAutoProcessingMacro& m) { return (m.*member).m_path; },
            [member](CAutoProcessingMacro& m, const std::string& t) { (m.*member).m_path = t; });
        Number(
            1482, "Delete files over (days old, 0 never):", 0, 36500,
            [member](CAutoProcessingMacro& m) { return (m.*member).m_limit; },
            [member](CAutoProcessingMacro& m, int v) { (m.*member).m_limit = v; });
    }
    using LayoutOf = CPrintExportSettings& (*)(CAutoProcessingMacro&);
    void IncludeBlock(LayoutOf layout, bool titleAndInformation)
    {
        using L = CPrintExportSettings;
        const std::pair<int, std::pair<const char*, bool L::*>> boxes[] = {
            {2106, {"Title", &L::m_title}},
            {2107, {"Information", &L::m_information}},
            {2113, {"Map overlays", &L::m_mapOverlays}},
            {2112, {"Station position", &L::m_stationPosition}},
            {2111, {"Points features", &L::m_pointFeatures}},
            {2108, {"Lat/lon legends", &L::m_latLonLegends}},
        };
        for (const auto& [id, box] : boxes) {
            if (!titleAndInformation && (id == 2106 || id == 2107))
                continue;
            const auto field = box.second;
            Flag(
                id, box.first, [layout, field](CAutoProcessingMacro& m) { return layout(m).*field; },
                [layout, field](CAutoProcessingMacro& m, bool on) { layout(m).*field = on; });
        }
    }

    CAutoProcessingMacro* m_macro = nullptr;
    QFormLayout* m_form;
    std::vector<std::function<void(CAutoProcessingMacro&)>> m_fills;
    bool m_filling = false;
};

class CAutoEnhanceDlg : public CBoundPage {
public:
    explicit CAutoEnhanceDlg(QWidget* p) : CBoundPage(EMacroOperation::Enhance, p)
    {
        Text(
            1263, "Preset or profile:", [](auto& m) { return m.m_enhancement; },
            [](auto& m, const std::string& t) { m.m_enhancement = t; });
    }
};

class CAutoNavigateDlg : public CBoundPage {
public:
    explicit CAutoNavigateDlg(QWidget* p) : CBoundPage(EMacroOperation::Navigate, p)
    {
        auto* reset = new QPushButton("Default", this);
        reset->setObjectName("c1738");
        m_form->addRow("Overlays:", reset);
        connect(reset, &QPushButton::clicked, this, [this] {
            if (m_macro) {
                m_macro->m_overlays.SetDefaults();
                m_macro->m_overlays.LoadDefaults(true);
            }
        });
    }
};

class CAutoAssignSeriesDlg : public CBoundPage {
public:
    explicit CAutoAssignSeriesDlg(QWidget* p) : CBoundPage(EMacroOperation::AssignSeries, p)
    {
        Text(
            1575, "Series:", [](auto& m) { return m.m_series; },
            [](auto& m, const std::string& t) { m.m_series = t; });
    }
};

class CAutoBlueMarbleDlg : public CBoundPage {
public:
    explicit CAutoBlueMarbleDlg(QWidget* p) : CBoundPage(EMacroOperation::BlueMarble, p)
    {
        Number(
            1175, "Slice (%):", 0, 100, [](auto& m) { return m.m_blueMarble.m_mask.Slice; },
            [](auto& m, int v) { m.m_blueMarble.m_mask.Slice = v; });
        Number(
            2141, "Opacity (%):", 0, 100, [](auto& m) { return m.m_blueMarble.m_mask.Opacity; },
            [](auto& m, int v) { m.m_blueMarble.m_mask.Opacity = v; });
        Choice(
            1629, "Blending:", {"Normal", "Screen"}, [](auto& m) { return m.m_blueMarble.m_mask.Blending; },
            [](auto& m, int v) { m.m_blueMarble.m_mask.Blending = v; });
        Text(
            1347, "Data set:", [](auto& m) { return m.m_blueMarble.m_mask.DataSet; },
            [](auto& m, const std::string& t) { m.m_blueMarble.m_mask.DataSet = t; });
        m_useNight = Flag(
            2252, "Use alternate data set for nighttime:",
            [](auto& m) { return m.m_blueMarble.m_mask.UseNightDataSet != 0; },
            [](auto& m, bool on) { m.m_blueMarble.m_mask.UseNightDataSet = on ? 1 : 0; });
        m_night = Text(
            1348, "Nighttime data set:", [](auto& m) { return m.m_blueMarble.m_mask.NightDataSet; },
            [](auto& m, const std::string& t) { m.m_blueMarble.m_mask.NightDataSet = t; });
        m_threshold = Number(
            2254, "Solar zenith angle threshold (°):", 0, 180,
            [](auto& m) { return static_cast<int>(m.m_blueMarble.m_mask.NightThreshold); },
            [](auto& m, int v) { m.m_blueMarble.m_mask.NightThreshold = v; });
        m_reset = new QPushButton("Reset", this);
        m_reset->setObjectName("c2256");
        m_form->addRow(m_reset);
        connect(m_reset, &QPushButton::clicked, this, [this] {
            if (m_macro) {
                m_macro->m_blueMarble.m_mask.NightThreshold = TBlueMarbleSettings{}.NightThreshold;
                SetMacro(m_macro);
            }
        });
    }
    void UpdateControlStates() override
    {
        const bool on = m_useNight->isChecked();
        for (QWidget* w : {static_cast<QWidget*>(m_night), static_cast<QWidget*>(m_threshold),
                           static_cast<QWidget*>(m_reset)}) {
            w->setEnabled(on);
            if (QWidget* label = m_form->labelForField(w))
                label->setEnabled(on);
        }
    }

private:
    QCheckBox* m_useNight;
    QLineEdit* m_night;
    QSpinBox* m_threshold;
    QPushButton* m_reset;
};

class CAutoDEMDlg : public CBoundPage {
public:
    explicit CAutoDEMDlg(QWidget* p) : CBoundPage(EMacroOperation::DEM, p)
    {
        Flag(
            1330, "Land mask", [](auto& m) { return m.m_dem.m_mask.ApplyToLand != 0; },
            [](auto& m, bool on) { m.m_dem.m_mask.ApplyToLand = on; });
        Choice(
            1333, "Land fill:", {"Solid", "Graduated by height", "Graduated atlas colours"},
            [](auto& m) { return m.m_dem.m_mask.LandFillType; },
            [](auto& m, int v) { m.m_dem.m_mask.LandFillType = v; });
        Flag(
            1331, "Sea mask", [](auto& m) { return m.m_dem.m_mask.ApplyToSea != 0; },
            [](auto& m, bool on) { m.m_dem.m_mask.ApplyToSea = on; });
        Choice(
            1332, "Sea fill:", {"Solid", "Graduated by depth", "Graduated atlas colours"},
            [](auto& m) { return m.m_dem.m_mask.SeaFillType; },
            [](auto& m, int v) { m.m_dem.m_mask.SeaFillType = v; });
    }
};

class CAutoExportImageDlg : public CBoundPage {
public:
    explicit CAutoExportImageDlg(QWidget* p) : CBoundPage(EMacroOperation::ExportImage, p)
    {
        IncludeBlock(
            [](CAutoProcessingMacro& m) -> CPrintExportSettings& { return m.m_imageExport.m_layout; }, true);
        Choice(
            2158, "Format:", {"BMP", "TIFF", "JPEG", "PNG", "GeoTIFF"},
            [](auto& m) { return m.m_imageExport.m_layout.m_format; },
            [](auto& m, int v) { m.m_imageExport.m_layout.m_format = v; });
        ArchiveBlock(&CAutoProcessingMacro::m_imageExportArchive, "Archive files in:");
    }
};

class CAutoExportDataDlg : public CBoundPage {
public:
    explicit CAutoExportDataDlg(QWidget* p) : CBoundPage(EMacroOperation::ExportData, p)
    {
        Number(
            1386, "Plane:", 0, 63, [](auto& m) { return m.m_dataExport.m_plane; },
            [](auto& m, int v) { m.m_dataExport.m_plane = v; });
        Choice(
            1323, "Format:", {"Text", "Binary"}, [](auto& m) { return m.m_dataExport.m_format; },
            [](auto& m, int v) { m.m_dataExport.m_format = v; });
        ArchiveBlock(&CAutoProcessingMacro::m_dataExportArchive, "Archive files in:");
    }
};

class CAutoPrintDlg : public CBoundPage {
public:
    explicit CAutoPrintDlg(QWidget* p) : CBoundPage(EMacroOperation::Print, p)
    {
        IncludeBlock([](CAutoProcessingMacro& m) -> CPrintExportSettings& { return m.m_print.m_layout; },
                     true);
    }
};

class CAutoSaveDlg : public CBoundPage {
public:
    explicit CAutoSaveDlg(QWidget* p) : CBoundPage(EMacroOperation::Save, p)
    {
        Text(
            2142, "Copy (empty: original file):", [](auto& m) { return m.m_copyPath; },
            [](auto& m, const std::string& t) { m.m_copyPath = t; });
    }
};

class CAutoArchiveDlg : public CBoundPage {
public:
    explicit CAutoArchiveDlg(QWidget* p) : CBoundPage(EMacroOperation::Archive, p)
    {
        ArchiveBlock(&CAutoProcessingMacro::m_archive, "Archive");
    }
};

class CAutoReprojectDlg : public CBoundPage {
public:
    explicit CAutoReprojectDlg(QWidget* p) : CBoundPage(EMacroOperation::Reproject, p)
    {
        Text(
            1468, "Map option:", [](auto& m) { return m.m_reprojection.m_mapOptionName; },
            [](auto& m, const std::string& t) { m.m_reprojection.m_mapOptionName = t; });
        Text(
            1287, "Base image:", [](auto& m) { return m.m_reprojection.m_baseImagePath; },
            [](auto& m, const std::string& t) { m.m_reprojection.m_baseImagePath = t; });
    }
};

class CAutoPaletteDlg : public CBoundPage {
public:
    explicit CAutoPaletteDlg(QWidget* p) : CBoundPage(EMacroOperation::Palette, p)
    {
        Text(
            1065, "Palette:", [](auto& m) { return m.m_palette.m_palettePreset; },
            [](auto& m, const std::string& t) { m.m_palette.m_palettePreset = t; });
        Flag(
            1741, "Override formula", [](auto& m) { return m.m_palette.m_overrideFormula != 0; },
            [](auto& m, bool on) { m.m_palette.m_overrideFormula = on; });
        Text(
            1066, "Formula:", [](auto& m) { return m.m_palette.m_formulaPreset; },
            [](auto& m, const std::string& t) { m.m_palette.m_formulaPreset = t; });
        Text(
            2142, "Save product as:", [](auto& m) { return m.m_productPath; },
            [](auto& m, const std::string& t) { m.m_productPath = t; });
    }
};

class CAutoAnimateDlg : public CBoundPage {
public:
    explicit CAutoAnimateDlg(QWidget* p) : CBoundPage(EMacroOperation::Animate, p)
    {
        Number(
            2125, "Sub-sample level:", 1, 16, [](auto& m) { return m.m_animation.subSample; },
            [](auto& m, int v) { m.m_animation.subSample = v; });
        Number(
            2124, "Maximum:", 1, 32767, [](auto& m) { return m.m_animation.maximum; },
            [](auto& m, int v) { m.m_animation.maximum = v; });
        Choice(
            2244, "Unit:", {"frames", "hours", "minutes"}, [](auto& m) { return m.m_animation.maximumUnit; },
            [](auto& m, int v) { m.m_animation.maximumUnit = v; });
        Text(
            2122, "Animation file name:", [](auto& m) { return m.m_animationPath; },
            [](auto& m, const std::string& t) { m.m_animationPath = t; });
    }
};

class CAutoFilterDlg : public CBoundPage {
public:
    explicit CAutoFilterDlg(QWidget* p) : CBoundPage(EMacroOperation::Filter, p)
    {
        Number(
            1409, "Severity:", 1, 10, [](auto& m) { return m.m_filter.m_strength; },
            [](auto& m, int v) { m.m_filter.m_strength = v; });
    }
};

} // namespace

std::unique_ptr<CAutoProcessingOperationSettingsDlg> CreateOperationPage(EMacroOperation operation,
                                                                         QWidget* parent)
{
    switch (operation) {
    case EMacroOperation::Enhance:
        return std::make_unique<CAutoEnhanceDlg>(parent);
    case EMacroOperation::Navigate:
        return std::make_unique<CAutoNavigateDlg>(parent);
    case EMacroOperation::AssignSeries:
        return std::make_unique<CAutoAssignSeriesDlg>(parent);
    case EMacroOperation::Filter:
        return std::make_unique<CAutoFilterDlg>(parent);
    case EMacroOperation::BlueMarble:
        return std::make_unique<CAutoBlueMarbleDlg>(parent);
    case EMacroOperation::DEM:
        return std::make_unique<CAutoDEMDlg>(parent);
    case EMacroOperation::Reproject:
        return std::make_unique<CAutoReprojectDlg>(parent);
    case EMacroOperation::Palette:
        return std::make_unique<CAutoPaletteDlg>(parent);
    case EMacroOperation::ExportImage:
        return std::make_unique<CAutoExportImageDlg>(parent);
    case EMacroOperation::ExportData:
        return std::make_unique<CAutoExportDataDlg>(parent);
    case EMacroOperation::Print:
        return std::make_unique<CAutoPrintDlg>(parent);
    case EMacroOperation::Save:
        return std::make_unique<CAutoSaveDlg>(parent);
    case EMacroOperation::Archive:
        return std::make_unique<CAutoArchiveDlg>(parent);
    case EMacroOperation::Animate:
        return std::make_unique<CAutoAnimateDlg>(parent);
    case EMacroOperation::Count:
        break;
    }
    return nullptr;
}
