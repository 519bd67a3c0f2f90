#pragma once
// Forward-only XML reader: walks a file as a stream of nodes to find elements
// and read the text that follows them. Documents that carry a DTD are refused
// (nothing is found in them), so no entity or external resource is ever loaded.
// A derived reader may go on with further documents when one ends (a KMZ
// archive's linked documents): the walk then crosses into the next one.
#include <cstdint>
#include <memory>
#include <string>

namespace plat {
class File;
}
struct _xmlTextReader;

class CXMLFile {
public:
    CXMLFile();
    CXMLFile(const CXMLFile&) = delete;
    CXMLFile& operator=(const CXMLFile&) = delete;
    virtual ~CXMLFile();

    // Closes what was open; false when the file cannot be opened for reading
    // (others may not write it while it is open) or the reader cannot be made.
    virtual bool Open(const std::string& path);
    virtual bool Close();
    bool IsOpen() const { return m_open; }

    // Element names are qualified names as written ("kml:Placemark") and are
    // compared without regard to case. An empty enclosing name means none.
    // Over several documents, a search within an enclosing element also ends
    // where its document ends: no element spans two documents.

    // Moves on to the next start of an element named name, anywhere below the
    // current position; false at the end of the input, at an error, or at the
    // first end tag named enclosing.
    bool FindElement(const std::string& name, const std::string& enclosing = std::string());
    // The name of the next element start, or an empty text at the end tag named
    // enclosing, the end of the input or an error.
    std::string GetNextElementName(const std::string& enclosing = std::string());
    // Consumes one node: its value when it is text, else an empty text (white
    // space, CDATA and markup give an empty text).
    std::string ReadText();

protected:
    // Puts the document at path in place of the current one without closing
    // the reader; false when it cannot be read (the reader then has no
    // current document).
    bool AttachDocument(const std::string& path);
    // Lets the current document go (the reader then has none).
    void ReleaseDocument();
    // Called when the current document ends, at its first error or when it is
    // refused; answers true when another document was attached to go on with.
    virtual bool OnEndOfDocument() { return false; }
    // Bytes of the current document handed to the parser so far, and the
    // document's size when it was attached (0 and 0 without one).
    uint64_t GetDocumentBytesRead() const;
    uint64_t GetDocumentSize() const;
    // Called each time the parser has taken another block of the current
    // document; false ends the document there, as an error in it would.
    virtual bool OnDocumentRead() { return true; }
    // With watching on, every element start, element end and text node the
    // walk passes is shown to OnNode as it is read (names as written).
    enum TNodeKind { nodeElementStart, nodeElementEnd, nodeText };
    void WatchNodes(bool watch) { m_watchNodes = watch; }
    virtual void OnNode(TNodeKind /*kind*/, const char* /*name*/, const char* /*value*/, bool /*empty*/) {}
    // Names compared as the searches compare them (case ignored).
    static bool EqualNames(const char* a, const std::string& b);

public:
    // Documents opened for reading by every reader of this process so far.
    static uint64_t GetDocumentsOpened();

private:
    static int ReadInput(void* context, char* buffer, int length);
    void WatchNode(int type);
    // The type of the next node, -1 at the end of the input or an error, or
    // -2 when the walk crossed into a following document.
    int ReadNode();

    bool m_open = false;
    std::unique_ptr<plat::File> m_stream;
    _xmlTextReader* m_reader = nullptr;
    // Set at the end of the current document, at its first error and for a
    // refused one: nothing more is read from it.
    bool m_stopped = false;
    bool m_watchNodes = false;
};
