/*
 * Builds, copies, resets and names the nodes of the macro tree, and works out where macro sets are
 * kept on disk. The copy constructors start without a parent and hand over to CopyFrom, which
 * copies the base part and then, if the source is of the same class, its own part. Groups own
 * their children and copy them through CloneAutoProcessingNode, which makes an empty node of the
 * same type and calls its CopyFrom, so a copy works its way down the tree. The folder functions
 * compose a path step by step and answer an empty string when a required step fails.
 */
#include "automation/gui/AutoProcessingMacro.h"

#include "core/Path.h"

#include <algorithm>

namespace {

const char* const kMacroSetFolderName = "Auto processing macro sets";

} // namespace

// ---------------------------------------------------------------- group

CAutoProcessingGroup::CAutoProcessingGroup(CAutoProcessingNode* parent) : CAutoProcessingNode(kGroup, parent)
{
}

CAutoProcessingGroup::CAutoProcessingGroup(const CAutoProcessingGroup& other)
    : CAutoProcessingNode(kGroup, nullptr)
{
    CopyFrom(other);
}

void CAutoProcessingGroup::CopyFrom(const CAutoProcessingNode& other)
{
    // Without this check a self-copy would clear the very children it is about to read.
    if (&other == this)
        return;
    CAutoProcessingNode::CopyFrom(other);
    // A source of another class passes on just its base part, and the children here stay as they
    // are.
    if (const auto* group = dynamic_cast<const CAutoProcessingGroup*>(&other)) {
        Children.clear();
        // The clones get this group as parent, not the source's. A child that cannot be cloned is
        // left out, so no null entry is added.
        for (const auto& child : group->Children)
            if (auto copy = CloneAutoProcessingNode(child.get(), this))
                Children.push_back(std::move(copy));
    }
}

void CAutoProcessingGroup::Reset()
{
    CAutoProcessingNode::Reset();
    Children.clear();
}

CAutoProcessingNode* CAutoProcessingGroup::InsertChild(size_t index,
                                                       std::unique_ptr<CAutoProcessingNode> child)
{
    if (!child)
        return nullptr;
    // An index past the end appends: with 3 children, 10 becomes 3.
    index = std::min(index, Children.size());
    child->SetParent(this);
    // The group now owns the child; the returned pointer is for use while it stays here.
    return Children.insert(Children.begin() + static_cast<std::ptrdiff_t>(index), std::move(child))->get();
}

std::unique_ptr<CAutoProcessingNode> CAutoProcessingGroup::TakeChild(const CAutoProcessingNode* child)
{
    const int index = IndexOf(child);
    if (index < 0)
        return nullptr;
    // Moving the pointer out first keeps the child alive when its emptied slot is erased. The
    // parent is then cleared, so the child no longer points at a group that may go away before it.
    auto taken = std::move(Children[static_cast<size_t>(index)]);
    Children.erase(Children.begin() + index);
    taken->SetParent(nullptr);
    return taken;
}

int CAutoProcessingGroup::IndexOf(const CAutoProcessingNode* child) const
{
    for (size_t i = 0; i < Children.size(); ++i)
        if (Children[i].get() == child)
            return static_cast<int>(i);
    return -1;
}

// ---------------------------------------------------------------- macro

const char* MacroOperationName(EMacroOperation operation)
{
    switch (operation) {
    case EMacroOperation::Enhance:
        return "Enhance";
    case EMacroOperation::Navigate:
        return "Navigate";
    case EMacroOperation::AssignSeries:
        return "Assign series";
    case EMacroOperation::Filter:
        return "Filter";
    case EMacroOperation::BlueMarble:
        return "Blue Marble";
    case EMacroOperation::DEM:
        return "DEM";
    case EMacroOperation::Reproject:
        return "Reproject";
    case EMacroOperation::Palette:
        return "Palette";
    case EMacroOperation::ExportImage:
        return "Export image";
    case EMacroOperation::ExportData:
        return "Export data";
    case EMacroOperation::Print:
        return "Print";
    case EMacroOperation::Save:
        return "Save";
    case EMacroOperation::Archive:
        return "Archive";
    case EMacroOperation::Animate:
        return "Animate";
    case EMacroOperation::Count:
        // Count is a bound, not an operation, so it shares the empty name with values outside the
        // enum.
        break;
    }
    return "";
}

CAutoProcessingMacro::CAutoProcessingMacro(CAutoProcessingNode* parent)
    : CAutoProcessingDocument(kMacro, parent)
{
}

CAutoProcessingMacro::CAutoProcessingMacro(const CAutoProcessingMacro& other)
    : CAutoProcessingDocument(kMacro, nullptr)
{
    CopyFrom(other);
}

void CAutoProcessingMacro::CopyMacroPart(const CAutoProcessingMacro& o)
{
    // The cast limits the assignment to the settings base, so fields added there are copied
    // without further work. Fields declared in the macro class itself are listed one by one below;
    // a new one must be added here, or both CopyFrom and Reset will miss it.
    static_cast<TMacroOperationSettings&>(*this) = o;
    m_filter.CopyFrom(o.m_filter);
    m_filterName = o.m_filterName;
    m_customOverlays = o.m_customOverlays;
    m_reprojectedPath = o.m_reprojectedPath;
    m_operations = o.m_operations;
}

void CAutoProcessingMacro::CopyFrom(const CAutoProcessingNode& other)
{
    if (&other == this)
        return;
    CAutoProcessingDocument::CopyFrom(other);
    if (const auto* macro = dynamic_cast<const CAutoProcessingMacro*>(&other))
        CopyMacroPart(*macro);
}

void CAutoProcessingMacro::Reset()
{
    CAutoProcessingDocument::Reset();
    // A new macro carries the member initialisers, such as "Sharpen" for the filter and no
    // operations on, so the defaults are not repeated here.
    const CAutoProcessingMacro fresh(nullptr);
    CopyMacroPart(fresh);
}

bool CAutoProcessingMacro::IsOperationOn(EMacroOperation operation) const
{
    const int bit = static_cast<int>(operation);
    // The operation's enum value is its bit number: Filter is 3, so its mask is 8. The range is
    // tested before the shift, because shifting by a negative or too large count is undefined.
    return bit >= 0 && bit < kMacroOperationCount && (m_operations & (1u << bit)) != 0;
}

void CAutoProcessingMacro::SetOperationOn(EMacroOperation operation, bool on)
{
    const int bit = static_cast<int>(operation);
    if (bit < 0 || bit >= kMacroOperationCount)
        return;
    if (on)
        m_operations |= 1u << bit;
    else
        m_operations &= ~(1u << bit);
}

void CAutoProcessingMacro::SetAllOperations(bool on)
{
    // With 14 operations this gives 0x3FFF, bits 0 to 13, the same range that SetOperationFlags
    // keeps.
    m_operations = on ? (1u << kMacroOperationCount) - 1 : 0;
}

// ---------------------------------------------------------------- RGB product

CAutoProcessingRGBProduct::CAutoProcessingRGBProduct(CAutoProcessingNode* parent)
    : CAutoProcessingNode(kRGBProduct, parent)
{
}

CAutoProcessingRGBProduct::CAutoProcessingRGBProduct(const CAutoProcessingRGBProduct& other)
    : CAutoProcessingNode(kRGBProduct, nullptr)
{
    CopyFrom(other);
}

void CAutoProcessingRGBProduct::CopyFrom(const CAutoProcessingNode& other)
{
    if (&other == this)
        return;
    CAutoProcessingNode::CopyFrom(other);
    if (const auto* product = dynamic_cast<const CAutoProcessingRGBProduct*>(&other)) {
        m_sourceTimes = product->m_sourceTimes;
        m_composer.CopyFrom(product->m_composer);
        m_archive.CopyFrom(product->m_archive);
    }
}

void CAutoProcessingRGBProduct::Reset()
{
    CAutoProcessingNode::Reset();
    m_sourceTimes.clear();
    m_composer.SetDefaults();
    m_archive.SetDefaults();
}

// The base is asked with a null out, and out is filled after the recipe fallback, so it and the
// return value agree.
std::string CAutoProcessingRGBProduct::GetDisplayName(std::string* out, bool adopt)
{
    // An unnamed product is shown by its recipe.
    std::string name = CAutoProcessingNode::GetDisplayName(nullptr, adopt);
    if (name.empty())
        name = m_composer.m_recipeName;
    if (out)
        *out = name;
    return name;
}

// ---------------------------------------------------------------- tree helpers

std::unique_ptr<CAutoProcessingNode> CloneAutoProcessingNode(const CAutoProcessingNode* node,
                                                             CAutoProcessingNode* parent)
{
    if (!node)
        return nullptr;
    std::unique_ptr<CAutoProcessingNode> copy;
    switch (node->GetType()) {
    case CAutoProcessingNode::kGroup:
        copy = std::make_unique<CAutoProcessingGroup>(parent);
        break;
    case CAutoProcessingNode::kMacro:
        copy = std::make_unique<CAutoProcessingMacro>(parent);
        break;
    case CAutoProcessingNode::kRGBProduct:
        copy = std::make_unique<CAutoProcessingRGBProduct>(parent);
        break;
    default:
        // Types without a class here come from the general factory; if it gives null, the clone is
        // null too.
        copy.reset(CreateAutoProcessingNode(node->GetType(), parent));
        break;
    }
    if (copy)
        copy->CopyFrom(*node);
    return copy;
}

std::string GetMacroSetFolder(const std::string& folder, bool create, bool* ok)
{
    // Set to false first, so the early returns below report failure without further work.
    if (ok)
        *ok = false;
    std::string base = folder;
    // The user's data folder is used just when the caller names none; if it can't be found, base
    // stays empty and the function gives up.
    if (base.empty()) {
        std::string appData;
        if (GetSpecialFolder(CSIDL_APPDATA, appData) && !appData.empty())
            ComposePath(appData, "Brellin/Zelk", &base);
    }
    if (base.empty())
        return {};
    std::string sets;
    const bool baseFound = ComposePath(base, kMacroSetFolderName, &sets, create);
    std::string result;
    const bool setsFound = ComposePath(sets, "", &result, create);
    // Both steps have run by now, and the path counts only if both succeeded.
    if (!baseFound || !setsFound)
        return {};
    if (ok)
        *ok = true;
    return result;
}

std::string GetMacroSetFilePath(const std::string& name, const std::string& folder, bool addExtension,
                                bool create)
{
    std::string path;
    ComposePath(GetMacroSetFolder(folder, create), name, &path);
    // The extension is added without looking at the name, so pass addExtension as false for a name
    // that already has it.
    if (addExtension)
        path += ".ams";
    return path;
}

std::string GetMacroSetFolderBeside(const std::string& path)
{
    std::string source = path;
    // An empty path is replaced by the current folder; if that can't be had, there is no answer.
    if (source.empty() && !GetCurrentFolder(source))
        return {};
    if (source.empty())
        return {};
    std::string folder;
    GetFolderPart(source, folder);
    std::string zelk;
    ComposePath(folder, "Zelk", &zelk);
    std::string sets;
    // Unlike GetMacroSetFolder, no create flag is passed on here.
    const bool zelkFound = ComposePath(zelk, kMacroSetFolderName, &sets);
    std::string result;
    const bool setsFound = ComposePath(sets, "", &result);
    if (!zelkFound || !setsFound)
        return {};
    return result;
}
