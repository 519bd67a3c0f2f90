/*
 * Splits text into key and value statements and opens binary files at a given offset, both as
 * bases for derived readers. ReadStatement advances a position kept by the caller, so a derived
 * Parse can call it in a loop once the base has cleared the block. The file class owns one file
 * object for its whole life: opening closes the previous file first, and a failed open leaves none
 * open.
 */
#include "core/StatementBlock.h"

#include "core/RawDataSource.h"
#include "platform/base/File.h"

#include <exception>

namespace {

std::string Trim(const std::string& s, size_t begin, size_t end)
{
    static const char kSpace[] = " \t\r\n\v\f";
    const size_t first = s.find_first_not_of(kSpace, begin);
    if (first == std::string::npos || first >= end)
        return {};
    // Always finds a character at or after first, because first is not blank and lies before end.
    const size_t last = s.find_last_not_of(kSpace, end - 1);
    return s.substr(first, last - first + 1);
}

} // namespace

CStatementBlock::CStatementBlock() = default;

// Reaches only the base Parse, since derived parts do not exist yet; a derived constructor must
// parse its text itself.
CStatementBlock::CStatementBlock(const std::string& text)
{
    Parse(text);
}

CStatementBlock::CStatementBlock(const CStatementBlock& other)
{
    CopyFrom(other);
}

CStatementBlock& CStatementBlock::operator=(const CStatementBlock& other)
{
    if (this != &other)
        CopyFrom(other);
    return *this;
}

CStatementBlock::~CStatementBlock() = default;

CStatementBlock& CStatementBlock::CopyFrom(const CStatementBlock&)
{
    return *this;
}

void CStatementBlock::Clear() {}

bool CStatementBlock::Parse(const std::string& text, size_t* position)
{
    Clear();
    return position && !text.empty();
}

bool CStatementBlock::Parse(const std::string& text)
{
    size_t position = 0;
    return Parse(text, &position);
}

// With operator ":=" and terminators "\r\n", the text "a:=1\r\nb:=2" first gives a and 1 and moves
// the position from 0 to 5, just past "\r". The next key starts with "\n", which trimming removes;
// b and 2 end at the text's end, and position 11 makes the third call fail. A failed call changes
// none of the outputs.
bool CStatementBlock::ReadStatement(const std::string& text, size_t* position, std::string* key,
                                    std::string* value) const
{
    if (!position || !key || !value || *position >= text.size())
        return false;
    const size_t op = text.find(m_operator, *position);
    if (op == std::string::npos)
        return false;
    const size_t valueStart = op + m_operator.size();
    size_t valueEnd = std::string::npos;
    for (char terminator : m_terminators) {
        valueEnd = text.find(terminator, valueStart);
        if (valueEnd != std::string::npos)
            break;
    }
    if (valueEnd == std::string::npos)
        valueEnd = text.size();
    *key = Trim(text, *position, op);
    *value = Trim(text, valueStart, valueEnd);
    *position = valueEnd + 1;
    return true;
}

CStructuredFile::CStructuredFile() : m_file(std::make_unique<plat::File>()) {}

CStructuredFile::CStructuredFile(const CStructuredFile& other) : m_file(std::make_unique<plat::File>())
{
    CopyFrom(other);
}

CStructuredFile& CStructuredFile::operator=(const CStructuredFile& other)
{
    if (this != &other)
        CopyFrom(other);
    return *this;
}

CStructuredFile::~CStructuredFile()
{
    CloseFile();
}

CStructuredFile& CStructuredFile::CopyFrom(const CStructuredFile&)
{
    return *this;
}

bool CStructuredFile::IsOpen() const
{
    return m_file->IsOpen();
}

bool CStructuredFile::CloseFile()
{
    return m_file->Close();
}

bool CStructuredFile::Close()
{
    return CloseFile();
}

bool CStructuredFile::OpenFrom(CRawDataSource* raw)
{
    if (!raw) {
        Close();
        return false;
    }
    const int64_t offset = raw->GetDataOffset();
    if (offset < 0) {
        Close();
        return false;
    }
    // Goes through the virtual Open, so an override also serves raw files.
    return Open(raw->GetPath(), static_cast<uint64_t>(offset));
}

bool CStructuredFile::Open(const std::string& path, uint64_t offset)
{
    Close();
    if (path.empty())
        return false;
    // A larger offset would turn negative in the cast for Seek.
    if (offset > static_cast<uint64_t>(INT64_MAX) ||
        !m_file->Open(path, plat::File::modeRead | plat::File::shareDenyWrite))
        return false;
    try {
        m_file->Seek(static_cast<int64_t>(offset), plat::Stream::begin);
    } catch (const std::exception&) {
        m_file->Close();
        return false;
    }
    return true;
}
