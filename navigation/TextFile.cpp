#include "navigation/TextFile.h"

#include "platform/base/File.h"
#include "platform/base/Stream.h"

#include <new>

bool ReadNavigationTextFile(const std::string& path, std::string* text)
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
