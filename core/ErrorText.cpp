/*
 * Fetches the system's message for an error code and strips its trailing line breaks, so it can
 * end a longer sentence.
 */
#include "core/ErrorText.h"

#include "platform/base/SystemError.h"

std::string GetErrorText(int code)
{
    if (code == 0)
        return std::string();
    std::string text = plat::FormatSystemMessage(code);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n'))
        text.pop_back();
    return text;
}

std::string GetLastErrorText()
{
    return GetErrorText(plat::GetLastError());
}
