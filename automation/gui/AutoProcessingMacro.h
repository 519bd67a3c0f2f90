#pragma once
// Processing macros and macro sets: the folders, macros and RGB products of
// the tree that the automatic-processing settings dialog edits and that the
// ".ams" macro-set files store. A macro names the document it processes and
// holds the settings of each of its operations, in the classes of the
// interactive dialogs of the same operations.
#include "automation/ManagedArchive.h"
#include "documents/AutoProcessing.h"
#include "export/DataExportSettings.h"
#include "export/gui/ImageExportDlg.h"
#include "export/gui/PrintSettingsDlg.h"
#include "overlays/Overlays.h"
#include "processing/RGBChefSettings.h"
#include "processing/gui/BlueMarbleMaskingDlg.h"
#include "processing/gui/DEMMaskingDlg.h"
#include "processing/gui/FilterDlg.h"
#include "processing/gui/FormulaPaletteDlg.h"
#include "processing/gui/ProjectionTransformDlg.h"
#include "views/AnimationCreation.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class CAutoProcessingGroup : public CAutoProcessingNode {
public:
    explicit CAutoProcessingGroup(CAutoProcessingNode* parent);
    // A deep copy: the children are copied too, each pointing at the copy.
    CAutoProcessingGroup(const CAutoProcessingGroup& other);

    void CopyFrom(const CAutoProcessingNode& other) override;
    void Reset() override;

    // Takes the child over at position index (clamped to the list), making
    // this group its parent; answers the child.
    CAutoProcessingNode* InsertChild(size_t index, std::unique_ptr<CAutoProcessingNode> child);
    // Hands the child back to the caller, null when it is not a child here.
    std::unique_ptr<CAutoProcessingNode> TakeChild(const CAutoProcessingNode* child);
    // -1 when the node is not a child here.
    int IndexOf(const CAutoProcessingNode* child) const;

    std::vector<std::unique_ptr<CAutoProcessingNode>> Children;
};

// The operations of a macro in the order in which it applies them.
enum class EMacroOperation : int {
    Enhance,
    Navigate,
    AssignSeries,
    Filter,
    BlueMarble,
    DEM,
    Reproject,
    Palette,
    ExportImage,
    ExportData,
    Print,
    Save,
    Archive,
    Animate,
    Count
};
constexpr int kMacroOperationCount = static_cast<int>(EMacroOperation::Count);
// The operation's name in the macro page's list.
const char* MacroOperationName(EMacroOperation operation);

// The settings of a macro's operations that the earlier macro-set format
// also held; each object starts with its class's defaults.
struct TMacroOperationSettings {
    std::string m_enhancement;
    COverlays m_overlays;
    std::string m_series;
    CBlueMarbleMaskingDlgSettings m_blueMarble;
    CDEMMaskingDlgSettings m_dem;
    CImageExportDlgSettings m_imageExport;
    CDatedArchive m_imageExportArchive;
    CDataExportDlgSettings m_dataExport;
    CDatedArchive m_dataExportArchive;
    CPrintSettingsDlgSettings m_print;
    std::string m_copyPath;
    CDatedArchive m_archive;
    CProjectionTransformDlgSettings m_reprojection;
    std::string m_productPath;
    CFormulaPaletteDlgSettings m_palette;
    std::string m_animationPath;
    CAnimationCreationDlgSettings m_animation;
};

class CAutoProcessingMacro : public CAutoProcessingDocument, public TMacroOperationSettings {
public:
    explicit CAutoProcessingMacro(CAutoProcessingNode* parent);
    CAutoProcessingMacro(const CAutoProcessingMacro& other);

    void CopyFrom(const CAutoProcessingNode& other) override;
    void Reset() override;

    bool IsOperationOn(EMacroOperation operation) const;
    void SetOperationOn(EMacroOperation operation, bool on);
    void SetAllOperations(bool on);
    uint32_t GetOperationFlags() const { return m_operations; }
    void SetOperationFlags(uint32_t flags) { m_operations = flags & ((1u << kMacroOperationCount) - 1); }

    CFilterDlgSettings m_filter;
    // The filter applied ("Blur", "Sharpen", "Soften", "Extract edges").
    std::string m_filterName = "Sharpen";
    // Navigate with the overlays of the macro rather than the user's default ones.
    bool m_customOverlays = false;
    // Where the reprojected image is saved; empty: beside its document.
    std::string m_reprojectedPath;

private:
    void CopyMacroPart(const CAutoProcessingMacro& other);
    uint32_t m_operations = 0;
};

// The macro of the earlier macro-set format; kept for the programs that read
// such sets, it stores nothing itself.
class CAutoProcessingMacroLegacy : public TMacroOperationSettings {
public:
    std::string m_name;
    std::string m_path;

    void Serialize(plat::Archive&) {}
};

class CAutoProcessingRGBProduct : public CAutoProcessingNode {
public:
    explicit CAutoProcessingRGBProduct(CAutoProcessingNode* parent);
    CAutoProcessingRGBProduct(const CAutoProcessingRGBProduct& other);

    void CopyFrom(const CAutoProcessingNode& other) override;
    void Reset() override;
    std::string GetDisplayName(std::string* out, bool adopt) override;

    std::vector<int64_t> m_sourceTimes;
    CRGBChefDlgSettings m_composer;
    CDatedArchive m_archive;
};

// The remembered settings of the automatic-processing settings dialog: none.
class CAutoProcessingSettingsDlgSettings : public CSettings {
public:
    CSettings& CopyFrom(const CSettings&) override { return *this; }
    void SetDefaults() override {}
    bool ReadRegistry(HKEY, const std::string&, bool = true, HKEY = nullptr) override { return false; }
    bool WriteRegistry(HKEY, const std::string&, HKEY = nullptr) override { return false; }
};

// A copy of any node of the tree, of the same class (groups with their
// children); null for null.
std::unique_ptr<CAutoProcessingNode> CloneAutoProcessingNode(const CAutoProcessingNode* node,
                                                             CAutoProcessingNode* parent);

// The macro-set folder: "Auto processing macro sets" in folder, or in the
// user's data folder plus "Brellin/Zelk" when folder is empty; with a
// trailing '/'. Empty (ok false) when a step finds no folder.
std::string GetMacroSetFolder(const std::string& folder, bool create, bool* ok = nullptr);
std::string GetMacroSetFilePath(const std::string& name, const std::string& folder, bool addExtension,
                                bool create);
// "Zelk/Auto processing macro sets/" beside the path's folder, when it exists.
std::string GetMacroSetFolderBeside(const std::string& path);
