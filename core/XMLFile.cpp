#include "core/XMLFile.h"

#include "platform/base/File.h"
#include "platform/base/Text.h"

#include <algorithm>
#include <cstring>
#include <libxml/parser.h>
#include <libxml/xmlreader.h>
#include <mutex>
#include <vector>

namespace {

// What ReadNode answers when one document ended and the next took its place.
constexpr int kNextDocument = -2;

int ReadFromFile(void* context, char* buffer, int length)
{
    try {
        return static_cast<int>(static_cast<plat::File*>(context)->Read(buffer, static_cast<size_t>(length)));
    } catch (const std::exception&) {
        return -1;
    }
}

void IgnoreError(void*, const char*, xmlParserSeverities, xmlTextReaderLocatorPtr) {}

bool StartsWith(const std::string& s, size_t i, const char* prefix)
{
    return s.compare(i, std::strlen(prefix), prefix) == 0;
}

// Looks through the prolog (declaration, comments, processing instructions)
// for a document type declaration, so that a document with a DTD is refused
// before the parser reads any of it. The reader also refuses one that this
// look misses (an encoding it does not know, a prolog longer than it reads).
bool PrologHasDocumentType(plat::File& file)
{
    std::vector<unsigned char> bytes(1 << 20);
    bytes.resize(file.Read(bytes.data(), bytes.size()));
    size_t start = 0;
    int width = 1;
    bool bigEndian = false;
    auto at = [&](size_t i) { return i < bytes.size() ? bytes[i] : -1; };
    if (at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) {
        start = 3;
    } else if (at(0) == 0xFF && at(1) == 0xFE) {
        start = 2, width = 2;
    } else if (at(0) == 0xFE && at(1) == 0xFF) {
        start = 2, width = 2, bigEndian = true;
    } else if (at(0) == '<' && at(1) == 0) {
        width = 2;
    } else if (at(0) == 0 && at(1) == '<') {
        width = 2, bigEndian = true;
    }
    std::string text; // ASCII as is, anything else as 0x80
    text.reserve(bytes.size() / width);
    for (size_t i = start; i + width <= bytes.size(); i += width) {
        unsigned unit = bytes[i];
        if (width == 2)
            unit = bigEndian ? (bytes[i] << 8 | bytes[i + 1]) : (bytes[i + 1] << 8 | bytes[i]);
        text += static_cast<char>(unit < 0x80 ? unit : 0x80);
    }
    size_t i = 0;
    for (;;) {
        while (i < text.size() && text[i] != '\0' && std::strchr(" \t\r\n", text[i]))
            ++i;
        if (StartsWith(text, i, "<?")) {
            const size_t end = text.find("?>", i + 2);
            if (end == std::string::npos)
                return false;
            i = end + 2;
        } else if (StartsWith(text, i, "<!--")) {
            const size_t end = text.find("-->", i + 4);
            if (end == std::string::npos)
                return false;
            i = end + 3;
        } else {
            std::string head = text.substr(i, 9);
            std::transform(head.begin(), head.end(), head.begin(),
                           [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
            return head == "<!DOCTYPE";
        }
    }
}

char32_t FoldCase(char32_t c)
{
    if ((c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return c + 0x20;
    return c;
}

bool EqualNoCase(const char* a, const std::string& b)
{
    const std::string_view x(a);
    size_t i = 0, j = 0;
    while (i < x.size() && j < b.size()) {
        if (FoldCase(plat::NextCodePoint(x, i)) != FoldCase(plat::NextCodePoint(b, j)))
            return false;
    }
    return i == x.size() && j == b.size();
}

} // namespace

CXMLFile::CXMLFile() = default;

CXMLFile::~CXMLFile()
{
    CXMLFile::Close();
}

bool CXMLFile::Open(const std::string& path)
{
    Close();
    if (!AttachDocument(path))
        return false;
    m_open = true;
    return true;
}

bool CXMLFile::AttachDocument(const std::string& path)
{
    ReleaseDocument();
    static std::once_flag initialised;
    std::call_once(initialised, [] { xmlInitParser(); });

    auto stream = std::make_unique<plat::File>();
    if (!stream->Open(path, plat::File::modeRead | plat::File::shareDenyWrite))
        return false;
    bool refused = false;
    try {
        refused = PrologHasDocumentType(*stream);
        stream->Seek(0, plat::Stream::begin);
    } catch (const std::exception&) {
        return false;
    }
    // No network, no DTD loading, no entity substitution, no XInclude.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    xmlTextReaderPtr reader = xmlReaderForIO(ReadFromFile, nullptr, stream.get(), nullptr, nullptr, options);
    if (!reader)
        return false;
    xmlTextReaderSetErrorHandler(reader, IgnoreError, nullptr);
    m_stream = std::move(stream);
    m_reader = reader;
    m_stopped = refused;
    return true;
}

void CXMLFile::ReleaseDocument()
{
    if (m_reader) {
        xmlFreeTextReader(m_reader);
        m_reader = nullptr;
    }
    m_stream.reset();
    m_stopped = true;
}

uint64_t CXMLFile::GetDocumentBytesRead() const
{
    return m_stream ? m_stream->GetPosition() : 0;
}

uint64_t CXMLFile::GetDocumentSize() const
{
    return m_stream ? m_stream->GetLengthAtOpen() : 0;
}

bool CXMLFile::Close()
{
    ReleaseDocument();
    m_open = false;
    m_stopped = false;
    return true;
}

int CXMLFile::ReadNode()
{
    if (!m_open)
        return -1;
    if (!m_stopped && m_reader) {
        if (xmlTextReaderRead(m_reader) == 1) {
            const int type = xmlTextReaderNodeType(m_reader);
            if (type != XML_READER_TYPE_DOCUMENT_TYPE)
                return type;
        }
        m_stopped = true;
    }
    return OnEndOfDocument() ? kNextDocument : -1;
}

bool CXMLFile::FindElement(const std::string& name, const std::string& enclosing)
{
    for (;;) {
        const int type = ReadNode();
        // An element never spans two documents: the enclosing one ended with its own.
        if (type == kNextDocument && enclosing.empty())
            continue;
        if (type < 0)
            return false;
        if (type == XML_READER_TYPE_ELEMENT) {
            const xmlChar* found = xmlTextReaderConstName(m_reader);
            if (found && EqualNoCase(reinterpret_cast<const char*>(found), name))
                return true;
        } else if (type == XML_READER_TYPE_END_ELEMENT && !enclosing.empty()) {
            const xmlChar* found = xmlTextReaderConstName(m_reader);
            if (found && EqualNoCase(reinterpret_cast<const char*>(found), enclosing))
                return false;
        }
    }
}

std::string CXMLFile::GetNextElementName(const std::string& enclosing)
{
    for (;;) {
        const int type = ReadNode();
        if (type == kNextDocument && enclosing.empty())
            continue;
        if (type < 0)
            return {};
        if (type == XML_READER_TYPE_ELEMENT) {
            const xmlChar* found = xmlTextReaderConstName(m_reader);
            if (found)
                return reinterpret_cast<const char*>(found);
        } else if (type == XML_READER_TYPE_END_ELEMENT && !enclosing.empty()) {
            const xmlChar* found = xmlTextReaderConstName(m_reader);
            if (found && EqualNoCase(reinterpret_cast<const char*>(found), enclosing))
                return {};
        }
    }
}

std::string CXMLFile::ReadText()
{
    if (ReadNode() != XML_READER_TYPE_TEXT)
        return {};
    const xmlChar* value = xmlTextReaderConstValue(m_reader);
    return value ? reinterpret_cast<const char*>(value) : std::string();
}
