#pragma once
// The text of an xRIT image data function record: sub-images, each opened by
// a kind statement and followed by its name, unit and a table from raw values
// to physical values.
#include "core/StatementBlock.h"

#include <climits>
#include <map>
#include <string>
#include <vector>

class CXRITDataDefinitionSubImage : public CStatementBlock {
public:
    enum Kind { kindNone = -1, kindHalftone = 0, kindDiscrete = 1, kindOverlay = 2 };

    CXRITDataDefinitionSubImage();
    CXRITDataDefinitionSubImage(const CXRITDataDefinitionSubImage& other);
    CXRITDataDefinitionSubImage& operator=(const CXRITDataDefinitionSubImage& other);

    CStatementBlock& CopyFrom(const CStatementBlock& other) override;
    void Clear() override;
    // Parses the sub-image whose kind statement starts at *position; on
    // success *position is where the next sub-image's statement starts (or the end).
    bool Parse(const std::string& text, size_t* position) override;

    int GetKind() const { return m_kind; }
    int GetNumber() const { return m_number; }
    const std::string& GetName() const { return m_name; }
    const std::string& GetUnit() const { return m_unit; }
    const std::map<int, std::string>& GetValues() const { return m_values; }
    bool LookUp(int key, std::string* value) const;
    int GetLowestKey() const { return m_lowestKey; }
    int GetHighestKey() const { return m_highestKey; }

private:
    int m_kind = kindNone;
    int m_number = 0;
    std::string m_name;
    std::string m_unit;
    std::map<int, std::string> m_values;
    int m_lowestKey = INT_MAX;
    int m_highestKey = INT_MIN;
};

class CXRITDataDefinitionBlock : public CStatementBlock {
public:
    CXRITDataDefinitionBlock();
    CXRITDataDefinitionBlock(const CXRITDataDefinitionBlock& other);
    CXRITDataDefinitionBlock& operator=(const CXRITDataDefinitionBlock& other);

    CStatementBlock& CopyFrom(const CStatementBlock& other) override;
    void Clear() override;
    bool Parse(const std::string& text, size_t* position) override;
    // The number of sub-images found; 0 when the text opens none.
    int Parse(const std::string& text);

    int GetCount() const { return static_cast<int>(m_subImages.size()); }
    const CXRITDataDefinitionSubImage& GetSubImage(int index) const
    {
        return m_subImages.at(static_cast<size_t>(index));
    }

private:
    std::vector<CXRITDataDefinitionSubImage> m_subImages;
};
