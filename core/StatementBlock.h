#pragma once
// Bases for readers of data that other parts of the program define: a parser
// of "key operator value terminator" statement text, and a read-only file
// opened at a byte offset for fixed binary records.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace plat {
class File;
}
class CRawDataSource;

class CStatementBlock {
public:
    CStatementBlock();
    explicit CStatementBlock(const std::string& text);
    CStatementBlock(const CStatementBlock& other);
    CStatementBlock& operator=(const CStatementBlock& other);
    virtual ~CStatementBlock();

    // The base takes nothing over; derived classes copy their own content.
    virtual CStatementBlock& CopyFrom(const CStatementBlock& other);
    virtual void Clear();
    // The base clears and answers whether there is anything to read: derived
    // classes call it first and then read statements until ReadStatement fails.
    virtual bool Parse(const std::string& text, size_t* position);
    bool Parse(const std::string& text);

    // Reads the statement at *position into trimmed key and value and moves
    // *position past its terminator; false when no operator follows. The value
    // ends at the first terminator character of the list that occurs in the
    // rest of the text at all, tried in list order (not the nearest one).
    bool ReadStatement(const std::string& text, size_t* position, std::string* key, std::string* value) const;

    const std::string& GetOperator() const { return m_operator; }
    const std::string& GetTerminators() const { return m_terminators; }

protected:
    std::string m_operator;    // for example ":="
    std::string m_terminators; // for example "\r\n"
    std::string m_spareText;   // empty; kept for derived blocks, unused here
};

class CStructuredFile {
public:
    CStructuredFile();
    CStructuredFile(const CStructuredFile& other);
    CStructuredFile& operator=(const CStructuredFile& other);
    virtual ~CStructuredFile();

    // The base takes nothing over; derived readers copy their own records.
    virtual CStructuredFile& CopyFrom(const CStructuredFile& other);
    // False when the system reports an error closing the file; true when it was not open.
    virtual bool Close();
    // Opens the file for reading (others may not write it) and moves to the
    // offset; an offset beyond the end is allowed (reads then give nothing).
    virtual bool Open(const std::string& path, uint64_t offset);
    // Opens the data part of a raw file.
    virtual bool OpenFrom(CRawDataSource* raw);

    bool IsOpen() const;

protected:
    bool CloseFile();
    plat::File& GetFile() { return *m_file; }

private:
    std::unique_ptr<plat::File> m_file;
};
