/*
 * Holds one export's choices and moves them between objects and the registry. Two tables pair
 * value names with member pointers, so ReadRegistry and WriteRegistry loop over the same names in
 * the same order. The product list lives in a "Products" subkey, one value per product, named "0",
 * "1", "2" and on. GetFirstProduct and GetNextProduct walk that list with one cursor kept in the
 * object, so two walks cannot overlap. CopyFrom, Reset and ReadRegistry end a walk in progress,
 * since they replace the list it stands on.
 */
#include "export/ProjectedExporterSettings.h"

#include "core/Registry.h"
#include "platform/base/Format.h"

#include <cstdlib>

namespace {

// The name is the key under which the value is stored: changing its text makes values saved
// earlier go unread.
struct TBoolValue {
    const char* name;
    bool CProjectedExporterSettings::*field;
};

// The order the values are read and written in.
constexpr TBoolValue kFlagsBeforePreview[] = {
    {"Raw", &CProjectedExporterSettings::m_raw},
    {"Calibrated", &CProjectedExporterSettings::m_calibrated},
    {"Additional", &CProjectedExporterSettings::m_additional},
    {"Day data", &CProjectedExporterSettings::m_dayData},
    {"Night data", &CProjectedExporterSettings::m_nightData},
    {"Preview multi-plane", &CProjectedExporterSettings::m_previewMultiPlane},
};

struct TTextValue {
    const char* name;
    std::string CProjectedExporterSettings::*field;
};

constexpr TTextValue kPreviewProducts[] = {
    {"Preview grey product", &CProjectedExporterSettings::m_previewGreyProduct},
    {"Preview red product", &CProjectedExporterSettings::m_previewRedProduct},
    {"Preview green product", &CProjectedExporterSettings::m_previewGreenProduct},
    {"Preview blue product", &CProjectedExporterSettings::m_previewBlueProduct},
};

// The decimal number a value name reads as; names that are not numbers read as 0.
long NameNumber(const std::string& name)
{
    return std::strtol(name.c_str(), nullptr, 10);
}

} // namespace

CProjectedExporterSettings::CProjectedExporterSettings()
{
    // The base constructor has already run, so only this class's own fields are set here.
    Reset(false);
}

CProjectedExporterSettings::CProjectedExporterSettings(const CProjectedExporterSettings& other) : CSettings()
{
    Reset(false);
    CopyFrom(other);
}

CProjectedExporterSettings::~CProjectedExporterSettings() = default;

CSettings& CProjectedExporterSettings::CopyFrom(const CSettings& other)
{
    // Settings of another type change nothing, not even the base part. Copying an object onto
    // itself also stops here, which keeps its cursor valid.
    const auto* o = dynamic_cast<const CProjectedExporterSettings*>(&other);
    if (!o || o == this)
        return *this;
    CSettings::CopyFrom(other);
    m_mapOption = o->m_mapOption;
    m_products = o->m_products;
    m_raw = o->m_raw;
    m_calibrated = o->m_calibrated;
    m_additional = o->m_additional;
    m_dayData = o->m_dayData;
    m_nightData = o->m_nightData;
    m_previewMultiPlane = o->m_previewMultiPlane;
    m_previewGreyProduct = o->m_previewGreyProduct;
    m_previewRedProduct = o->m_previewRedProduct;
    m_previewGreenProduct = o->m_previewGreenProduct;
    m_previewBlueProduct = o->m_previewBlueProduct;
    m_nudgeX = o->m_nudgeX;
    m_nudgeY = o->m_nudgeY;
    m_fileName = o->m_fileName;
    // Assigning the list may destroy the element the cursor stood on, so the walk must start
    // again.
    m_cursorValid = false;
    return *this;
}

// With chain false the base part is left alone; the constructors and ReadRegistry use it that way.
void CProjectedExporterSettings::Reset(bool chain)
{
    if (chain)
        CSettings::Reset(true);
    m_mapOption.clear();
    m_products.clear();
    m_raw = m_calibrated = m_additional = true;
    m_dayData = m_nightData = true;
    m_previewMultiPlane = true;
    m_previewGreyProduct.clear();
    m_previewRedProduct.clear();
    m_previewGreenProduct.clear();
    m_previewBlueProduct.clear();
    m_nudgeX = m_nudgeY = 0;
    m_fileName.clear();
    m_cursorValid = false;
}

bool CProjectedExporterSettings::GetFirstProduct(std::string& product)
{
    m_cursor = m_products.begin();
    m_cursorValid = true;
    // An empty list gives false here, and product keeps its old text.
    return GetNextProduct(product);
}

bool CProjectedExporterSettings::GetNextProduct(std::string& product)
{
    // False both before GetFirstProduct has been called and after the last product. A caller that
    // erases from the public m_products during a walk must start again with GetFirstProduct.
    if (!m_cursorValid || m_cursor == m_products.end())
        return false;
    product = *m_cursor++;
    return true;
}

bool CProjectedExporterSettings::ReadRegistry(HKEY root, const std::string& keyPath, bool reset, HKEY openKey)
{
    HKEY key = OpenKey(root, keyPath, openKey);
    if (!key)
        return false;
    // Reset comes after the key has opened, so a failed open leaves the settings as they were.
    if (reset)
        Reset(false);
    m_cursorValid = false;
    if (!CSettings::ReadRegistry(root, keyPath, false, key)) {
        CloseKey(key, openKey);
        return false;
    }
    ReadRegistryString(&key, "Map option", &m_mapOption, m_mapOption);
    for (const TBoolValue& v : kFlagsBeforePreview) {
        uint32_t value = 0;
        // The field's present value is the fallback: the default after a reset, else what the
        // object held. A stored number other than 0 counts as true, so 2 reads as true and is
        // written back as 1.
        ReadRegistryDword(&key, v.name, &value, this->*v.field ? 1u : 0u);
        this->*v.field = value != 0;
    }
    for (const TTextValue& v : kPreviewProducts) {
        // A separate copy keeps the earlier text apart from the string being filled.
        const std::string fallback = this->*v.field;
        ReadRegistryString(&key, v.name, &(this->*v.field), fallback);
    }
    // The signed nudge travels as the same 32 bits unsigned: -3 is stored as 4294967293 and turns
    // back into -3.
    uint32_t nudge = 0;
    ReadRegistryDword(&key, "Nudge x", &nudge, static_cast<uint32_t>(m_nudgeX));
    m_nudgeX = static_cast<int32_t>(nudge);
    ReadRegistryDword(&key, "Nudge y", &nudge, static_cast<uint32_t>(m_nudgeY));
    m_nudgeY = static_cast<int32_t>(nudge);
    const std::string file = m_fileName;
    ReadRegistryString(&key, "File name", &m_fileName, file);

    // The list is replaced even when reset is false. If the subkey cannot be opened the list stays
    // empty and the result is false, though the other values have been read by then.
    m_products.clear();
    HKEY products = nullptr;
    bool ok = OpenRegistryKey(key, "Products", &products, nullptr, true) == 0 && products;
    if (ok) {
        std::string name;
        for (uint32_t i = 0; EnumRegistryValue(&products, i, &name) == 0; ++i) {
            // The unnamed default value of a key is not a product.
            if (name.empty())
                continue;
            std::string product;
            ReadRegistryString(&products, name, &product, std::string());
            m_products.push_back(product);
        }
        plat::RegCloseKey(products);
    }
    CloseKey(key, openKey);
    return ok;
}

bool CProjectedExporterSettings::WriteRegistry(HKEY root, const std::string& keyPath, HKEY openKey)
{
    // The lambda's result tells WriteInTransaction whether all was written. Once a write fails, ok
    // stays false and the && skips the writes after it.
    return WriteInTransaction(root, keyPath, openKey, [&](HKEY* key) {
        if (!CSettings::WriteRegistry(root, keyPath, *key))
            return false;
        bool ok = WriteRegistryString(key, "Map option", &m_mapOption) == 0;
        for (const TBoolValue& v : kFlagsBeforePreview) {
            const uint32_t value = this->*v.field ? 1 : 0;
            ok = ok && WriteRegistryDword(key, v.name, &value) == 0;
        }
        for (const TTextValue& v : kPreviewProducts)
            ok = ok && WriteRegistryString(key, v.name, &(this->*v.field)) == 0;
        const uint32_t nudgeX = static_cast<uint32_t>(m_nudgeX), nudgeY = static_cast<uint32_t>(m_nudgeY);
        ok = ok && WriteRegistryDword(key, "Nudge x", &nudgeX) == 0;
        ok = ok && WriteRegistryDword(key, "Nudge y", &nudgeY) == 0;
        ok = ok && WriteRegistryString(key, "File name", &m_fileName) == 0;
        if (!ok)
            return false;
        HKEY products = nullptr;
        if (OpenRegistryKey(*key, "Products", &products, nullptr, true) != 0 || !products)
            return false;
        const long count = static_cast<long>(m_products.size());
        std::string name;
        // Removes values left from a longer list. With two products and stored "0" to "3", "2" is
        // deleted at index 2, "3" moves down to index 2 and is deleted too. That is why i advances
        // only past values that are kept. With no products, count is 0 and every named value goes.
        for (uint32_t i = 0; EnumRegistryValue(&products, i, &name) == 0;) {
            if (!name.empty() && NameNumber(name) >= count) {
                if (DeleteRegistryValue(&products, name) != 0) {
                    ok = false;
                    break;
                }
                continue;
            }
            ++i;
        }
        int index = 0;
        for (const std::string& product : m_products) {
            if (!ok)
                break;
            // Numbering from 0 without gaps is what lets the loop above find leftovers by
            // comparing with count.
            ok = WriteRegistryString(&products, plat::Format("%d", index++), &product) == 0;
        }
        // Reached after a failed delete or write too, so the subkey is closed either way.
        plat::RegCloseKey(products);
        return ok;
    });
}
