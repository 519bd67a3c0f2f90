// The XML reader: element searches within enclosing elements and the text
// after them, as the KML and settings readers walk a document.
#include "FuzzUtil.h"
#include "core/XMLFile.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string path = fuzz::WriteInput(data, size, "input.xml");
    CXMLFile xml;
    if (!xml.Open(path))
        return 0;
    for (int step = 0; step < 256; ++step) {
        if (!xml.FindElement("Placemark", "Document"))
            break;
        while (xml.FindElement("coordinates", "Placemark"))
            (void)xml.ReadText();
    }
    xml.Close();
    if (!xml.Open(path))
        return 0;
    for (int step = 0; step < 4096; ++step) {
        const std::string name = xml.GetNextElementName();
        if (name.empty())
            break;
        (void)xml.ReadText();
    }
    return 0;
}
