/*
 * Walks XML through libxml2's pull reader, which fetches its bytes from an open file by way of
 * ReadInput. AttachDocument looks at the prolog for a document type declaration, rewinds the file
 * and makes the reader; a refused document is attached but already stopped. The searches and
 * ReadText all advance through ReadNode, which stops a document at its end or first error and then
 * asks OnEndOfDocument for another. A derived class can attach the next document there, and a
 * search without an enclosing element carries on into it.
 */
#include "core/XMLFile.h"

#include "platform/base/File.h"
#include "platform/base/Text.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <libxml/parser.h>
#include <libxml/xmlreader.h>
#include <mutex>
#include <vector>

namespace {

// What ReadNode answers when one document ended and the next took its place.
constexpr int kNextDocument = -2;

void IgnoreError(void*, const char*, xmlParserSeverities, xmlTextReaderLocatorPtr) {}

// The index may equal the length of s but not exceed it, or compare throws; PrologVerdict keeps to
// that, as it only steps past text it has found.
bool StartsWith(const std::string& s, size_t i, const char* prefix)
{
    return s.compare(i, std::strlen(prefix), prefix) == 0;
}

// What a prolog is looked through for a document type declaration: enough
// for any declaration, comments and processing instructions a real document
// puts before its root.
constexpr size_t kMaxProlog = 1 << 20;

// Looks through the prolog (declaration, comments, processing instructions)
// for a document type declaration: 1 when there is one, 0 when the root or
// anything else comes first, -1 when the bytes end before that is known.
int PrologVerdict(const std::vector<unsigned char>& bytes)
{
    size_t start = 0;
    int width = 1;
    bool bigEndian = false;
    auto at = [&](size_t i) { return i < bytes.size() ? bytes[i] : -1; };
    if (bytes.size() < 4)
        return -1;
    // A byte order mark settles width and byte order. Without one, a zero byte beside the opening
    // '<' shows two-byte units: 3C 00 is little-endian, 00 3C big-endian. Anything else is read
    // byte by byte, which is enough to find ASCII markup.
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
    // Half a two-byte unit at the end of the block is left out; it is seen whole once more bytes
    // have been read.
    for (size_t i = start; i + width <= bytes.size(); i += width) {
        unsigned unit = bytes[i];
        if (width == 2)
            unit = bigEndian ? (bytes[i] << 8 | bytes[i + 1]) : (bytes[i + 1] << 8 | bytes[i]);
        text += static_cast<char>(unit < 0x80 ? unit : 0x80);
    }
    size_t i = 0;
    for (;;) {
        // strchr also finds the terminating zero of its list, so a zero character must be ruled
        // out first or it would pass as white space.
        while (i < text.size() && text[i] != '\0' && std::strchr(" \t\r\n", text[i]))
            ++i;
        if (StartsWith(text, i, "<?")) {
            const size_t end = text.find("?>", i + 2);
            if (end == std::string::npos)
                return -1;
            i = end + 2;
        } else if (StartsWith(text, i, "<!--")) {
            const size_t end = text.find("-->", i + 4);
            if (end == std::string::npos)
                return -1;
            i = end + 3;
        } else {
            // Nine characters are the length of "<!DOCTYPE". With fewer left, the text could still
            // be the start of a declaration or of a comment, so the verdict stays open.
            if (i + 9 > text.size())
                return -1;
            std::string head = text.substr(i, 9);
            std::transform(head.begin(), head.end(), head.begin(),
                           [](char c) { return static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c); });
            return head == "<!DOCTYPE" ? 1 : 0;
        }
    }
}

// Reads only as much of the document as its prolog takes (a few kilobytes
// for nearly every document), so that opening many small documents costs
// little. The reader also refuses a declaration that this look misses (an
// encoding it does not know, a prolog longer than it reads).
bool PrologHasDocumentType(plat::File& file)
{
    std::vector<unsigned char> bytes;
    size_t want = 4096;
    for (;;) {
        // Each round appends to the bytes already read and judges the whole block afresh. The
        // block grows from 4096 to 16384, 65536, 262144 and at last 1048576 bytes, which is
        // kMaxProlog.
        const size_t had = bytes.size();
        bytes.resize(want);
        const size_t got = file.Read(bytes.data() + had, want - had);
        bytes.resize(had + got);
        const int verdict = PrologVerdict(bytes);
        if (verdict >= 0)
            return verdict == 1;
        // A short read means the file has ended. An undecided prolog is not refused here but left
        // to ReadNode, which stops at a document type node.
        if (had + got < want || want >= kMaxProlog)
            return false;
        want = std::min(want * 4, kMaxProlog);
    }
}

std::atomic<uint64_t> g_documentsOpened{0};

char32_t FoldCase(char32_t c)
{
    // Covers ASCII and the Latin-1 capitals, whose small forms lie 0x20 higher: 0xC9 becomes 0xE9.
    // 0xD7 is the multiplication sign and has no small form.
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
    // Both names must be used up, so a name that is only the beginning of the other does not
    // match.
    return i == x.size() && j == b.size();
}

} // namespace

int CXMLFile::ReadInput(void* context, char* buffer, int length)
{
    // Called by libxml2, which is C code, so no exception may leave this function; a failed read
    // becomes -1, which the parser takes as an input error.
    auto* self = static_cast<CXMLFile*>(context);
    try {
        const auto got = static_cast<int>(self->m_stream->Read(buffer, static_cast<size_t>(length)));
        // A refusal ends the document as an error in it would.
        return self->OnDocumentRead() ? got : -1;
    } catch (const std::exception&) {
        return -1;
    }
}

uint64_t CXMLFile::GetDocumentsOpened()
{
    return g_documentsOpened.load();
}

CXMLFile::CXMLFile() = default;

CXMLFile::~CXMLFile()
{
    // The qualified call runs this class's Close only; a derived class has already been destroyed
    // by now.
    CXMLFile::Close();
}

bool CXMLFile::Open(const std::string& path)
{
    Close();
    if (!AttachDocument(path))
        return false;
    // Set only after the document is attached, so after a failed Open every ReadNode answers -1
    // without asking OnEndOfDocument.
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
    ++g_documentsOpened;
    bool refused = false;
    try {
        refused = PrologHasDocumentType(*stream);
        // The look at the prolog has moved the file position, and the parser must start at the
        // first byte.
        stream->Seek(0, plat::Stream::begin);
    } catch (const std::exception&) {
        return false;
    }
    // No network, no DTD loading, no entity substitution, no XInclude.
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    // The stream has to be in place before the reader is made, since libxml2 may call ReadInput
    // while it creates the reader.
    m_stream = std::move(stream);
    xmlTextReaderPtr reader = xmlReaderForIO(ReadInput, nullptr, this, nullptr, nullptr, options);
    if (!reader) {
        m_stream.reset();
        return false;
    }
    xmlTextReaderSetErrorHandler(reader, IgnoreError, nullptr);
    m_reader = reader;
    // For a refused document this makes the first ReadNode go straight to OnEndOfDocument, so none
    // of its nodes is seen.
    m_stopped = refused;
    return true;
}

void CXMLFile::ReleaseDocument()
{
    // The reader goes before the stream because it draws its input from it.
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
            // A document type node is handled like an error: it falls through to the stop below
            // and is shown neither to the caller nor to OnNode.
            if (type != XML_READER_TYPE_DOCUMENT_TYPE) {
                if (m_watchNodes)
                    WatchNode(type);
                return type;
            }
        }
        m_stopped = true;
    }
    // When another document was attached, no node of it has been read yet; the caller has to call
    // again to get its first one.
    return OnEndOfDocument() ? kNextDocument : -1;
}

void CXMLFile::WatchNode(int type)
{
    const auto text = [](const xmlChar* value) { return value ? reinterpret_cast<const char*>(value) : ""; };
    // The reader reports no end node for a self-closing element such as <a/>, so the last argument
    // tells OnNode not to wait for one.
    if (type == XML_READER_TYPE_ELEMENT)
        OnNode(nodeElementStart, text(xmlTextReaderConstName(m_reader)), "",
               xmlTextReaderIsEmptyElement(m_reader) == 1);
    else if (type == XML_READER_TYPE_END_ELEMENT)
        OnNode(nodeElementEnd, text(xmlTextReaderConstName(m_reader)), "", false);
    else if (type == XML_READER_TYPE_TEXT)
        OnNode(nodeText, "", text(xmlTextReaderConstValue(m_reader)), false);
}

bool CXMLFile::EqualNames(const char* a, const std::string& b)
{
    return EqualNoCase(a, b);
}

bool CXMLFile::FindElement(const std::string& name, const std::string& enclosing)
{
    for (;;) {
        const int type = ReadNode();
        // An element never spans two documents: the enclosing one ended with its own.
        if (type == kNextDocument && enclosing.empty())
            continue;
        // With an enclosing name, kNextDocument ends the search here too, as -2 is below zero; the
        // walk then stands at the start of the next document.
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

// Steps through nodes as FindElement does but takes the first element start whatever its name, so
// nested elements are returned as well as siblings.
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
    // The node is used up whatever its type. After the start of <a>12</a> this gives "12"; after
    // the start of <a></a> it swallows the end tag, which a later search enclosed by that name
    // will no longer meet.
    if (ReadNode() != XML_READER_TYPE_TEXT)
        return {};
    const xmlChar* value = xmlTextReaderConstValue(m_reader);
    return value ? reinterpret_cast<const char*>(value) : std::string();
}
