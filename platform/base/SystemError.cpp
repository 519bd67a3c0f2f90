#include "platform/base/SystemError.h"

#include <cerrno>
#include <clocale>
#include <cstring>
#include <locale.h>

namespace plat {

int GetLastError()
{
    return errno;
}

std::string FormatSystemMessage(int code)
{
    // The library makes up "Unknown error N" for a code it does not know;
    // only a code with a name of its own has a text of its own.
    if (code <= 0 || strerrorname_np(code) == nullptr)
        return std::string();
    static const locale_t neutral = newlocale(LC_ALL_MASK, "C", locale_t(0));
    const char* text = neutral ? strerror_l(code, neutral) : nullptr;
    return text ? std::string(text) : std::string();
}

} // namespace plat
