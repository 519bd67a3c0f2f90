/*
 * Reads a whole file into a string in blocks, up to a byte limit, and turns open, read and memory
 * failures into a plain false; small helpers trim blanks and cut fixed columns.
 */
#include "navigation/TextFile.h"

#include "platform/base/File.h"
#include "platform/base/Stream.h"

#include <new>

bool ReadNavigationTextFile(const std::string& path, std::string* text, size_t limit)
{
    if (!text)
        return false;
    try {
        plat::File file;
        if (!file.Open(path, plat::File::modeRead | plat::File::shareDenyWrite))
            return false;
        std::string content;
        char buffer[65536];
        for (;;) {
            const size_t n = file.Read(buffer, sizeof buffer);
            if (n == 0)
                break;
            // A subtraction, since content never exceeds limit and the difference cannot wrap as a
            // sum could; a file of exactly limit bytes still passes.
            if (n > limit - content.size())
                return false;
            content.append(buffer, n);
        }
        *text = std::move(content);
        return true;
    } catch (const plat::FileException&) {
        return false;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

std::string TrimLeadingBlanks(const std::string& text)
{
    const size_t b = text.find_first_not_of(" \t");
    return b == std::string::npos ? std::string() : text.substr(b);
}

std::string TrimBlanks(const std::string& text)
{
    const size_t b = text.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    return text.substr(b, text.find_last_not_of(" \t") - b + 1);
}

std::string TextColumns(const std::string& line, size_t first, size_t last)
{
    if (line.size() < first)
        return {};
    // substr stops at the line's end: columns 10 to 17 of a 12-character line give its last three.
    return line.substr(first - 1, last - first + 1);
}
