/*
 * Turns the text of an image data function record into sub-images, reading it statement by
 * statement as key:=value lines. The block's Parse reads one statement to find where a sub-image
 * opens, then gives the sub-image the position in front of it. The sub-image reads up to the next
 * key that starts with '$' and leaves the position there for the block to go on. Copy constructors
 * run the default constructor first, because CopyFrom carries over the parsed content and not the
 * statement syntax.
 */
#include "geostationary/XRITDataDefinition.h"

#include "geostationary/XRITFile.h"

#include <algorithm>
#include <cctype>

namespace {

void SetStatementSyntax(std::string& op, std::string& terminators)
{
    op = ":=";
    terminators = "\r\n";
}

bool OpensSubImage(const std::string& key)
{
    return !key.empty() && key[0] == '$';
}

} // namespace

CXRITDataDefinitionSubImage::CXRITDataDefinitionSubImage()
{
    SetStatementSyntax(m_operator, m_terminators);
}

CXRITDataDefinitionSubImage::CXRITDataDefinitionSubImage(const CXRITDataDefinitionSubImage& other)
    : CXRITDataDefinitionSubImage()
{
    CopyFrom(other);
}

CXRITDataDefinitionSubImage& CXRITDataDefinitionSubImage::operator=(const CXRITDataDefinitionSubImage& other)
{
    if (this != &other)
        CopyFrom(other);
    return *this;
}

CStatementBlock& CXRITDataDefinitionSubImage::CopyFrom(const CStatementBlock& other)
{
    const auto* sub = dynamic_cast<const CXRITDataDefinitionSubImage*>(&other);
    // Copying from itself has to stop here, since Clear would empty the source before it is read;
    // a block of another type leaves this one as it was.
    if (!sub || sub == this)
        return *this;
    Clear();
    m_kind = sub->m_kind;
    m_number = sub->m_number;
    m_name = sub->m_name;
    m_unit = sub->m_unit;
    m_values = sub->m_values;
    // The key range is rebuilt from the table. With an empty table the lowest key stays INT_MAX
    // and the highest INT_MIN, so lowest > highest means no entries.
    for (const auto& [key, value] : m_values) {
        m_lowestKey = std::min(m_lowestKey, key);
        m_highestKey = std::max(m_highestKey, key);
    }
    return *this;
}

void CXRITDataDefinitionSubImage::Clear()
{
    m_kind = kindNone;
    m_number = 0;
    m_name.clear();
    m_unit.clear();
    m_values.clear();
    m_lowestKey = INT_MAX;
    m_highestKey = INT_MIN;
}

bool CXRITDataDefinitionSubImage::Parse(const std::string& text, size_t* position)
{
    Clear();
    if (!position || text.empty())
        return false;
    std::string key, value;
    if (!ReadStatement(text, position, &key, &value))
        return false;
    // The kind is accepted with or without '$', but only a '$' ends the sub-image before it: a
    // bare HALFTONE further down is passed over like other unknown keys.
    if (key == "$HALFTONE" || key == "HALFTONE")
        m_kind = kindHalftone;
    else if (key == "$DISCRETE" || key == "DISCRETE")
        m_kind = kindDiscrete;
    else if (key == "$OVERLAY" || key == "OVERLAY")
        m_kind = kindOverlay;
    else
        return false;
    m_number = xrit::ToInt(value);
    for (;;) {
        const size_t start = *position;
        if (!ReadStatement(text, position, &key, &value))
            break;
        // Steps back in front of the opening statement, so that the caller reads it again as the
        // start of the next sub-image.
        if (OpensSubImage(key)) {
            *position = start;
            break;
        }
        const char c = key.empty() ? '\0' : key[0];
        // ToInt stops at the first character that is no digit, so a key "12.7" is filed under 12.
        // A repeated key keeps its last value.
        if (c == '-' || c == '.' || std::isdigit(static_cast<unsigned char>(c))) {
            const int number = xrit::ToInt(key);
            m_values[number] = value;
            m_lowestKey = std::min(m_lowestKey, number);
            m_highestKey = std::max(m_highestKey, number);
        } else if (key == "_NAME") {
            m_name = value;
        } else if (key == "_UNIT") {
            m_unit = value;
        }
    }
    return true;
}

bool CXRITDataDefinitionSubImage::LookUp(int key, std::string* value) const
{
    const auto it = m_values.find(key);
    if (it == m_values.end())
        return false;
    if (value)
        *value = it->second;
    return true;
}

CXRITDataDefinitionBlock::CXRITDataDefinitionBlock()
{
    SetStatementSyntax(m_operator, m_terminators);
}

CXRITDataDefinitionBlock::CXRITDataDefinitionBlock(const CXRITDataDefinitionBlock& other)
    : CXRITDataDefinitionBlock()
{
    CopyFrom(other);
}

CXRITDataDefinitionBlock& CXRITDataDefinitionBlock::operator=(const CXRITDataDefinitionBlock& other)
{
    if (this != &other)
        CopyFrom(other);
    return *this;
}

CStatementBlock& CXRITDataDefinitionBlock::CopyFrom(const CStatementBlock& other)
{
    const auto* block = dynamic_cast<const CXRITDataDefinitionBlock*>(&other);
    if (block && block != this)
        m_subImages = block->m_subImages;
    return *this;
}

void CXRITDataDefinitionBlock::Clear()
{
    m_subImages.clear();
}

bool CXRITDataDefinitionBlock::Parse(const std::string& text, size_t* position)
{
    Clear();
    if (!position || text.empty())
        return false;
    bool first = true;
    for (;;) {
        const size_t start = *position;
        std::string key, value;
        if (!ReadStatement(text, position, &key, &value))
            break;
        if (!first && !OpensSubImage(key))
            continue;
        first = false;
        CXRITDataDefinitionSubImage sub;
        // The sub-image must see its kind statement again, which the read above has already
        // passed. A kind it does not know ends the parse, and the sub-images found before it are
        // kept.
        size_t at = start;
        if (!sub.Parse(text, &at))
            break;
        m_subImages.push_back(sub);
        *position = at;
    }
    return !m_subImages.empty();
}

int CXRITDataDefinitionBlock::Parse(const std::string& text)
{
    size_t position = 0;
    Parse(text, &position);
    return GetCount();
}
