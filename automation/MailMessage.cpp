#include "automation/MailMessage.h"

#include <new>

namespace {

std::string Trim(const std::string& text)
{
    const char* space = " \t\r\n\v\f";
    const size_t first = text.find_first_not_of(space);
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

} // namespace

CMailMessage::CMailMessage(const std::string& from, const std::string& recipients, const std::string& subject,
                           const std::string& body)
{
    Set(from, recipients, subject, body);
}

bool CMailMessage::Set(const std::string& from, const std::string& recipients, const std::string& subject,
                       const std::string& body)
{
    if (!SetRecipients(recipients))
        return false;
    From = from;
    Subject = subject;
    Body = body;
    return true;
}

bool CMailMessage::SetRecipients(const std::string& recipients)
{
    Recipients.clear();
    try {
        size_t start = 0;
        for (;;) {
            const size_t comma = recipients.find(',', start);
            const std::string piece = Trim(
                recipients.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
            if (!piece.empty())
                Recipients.push_back(piece);
            if (comma == std::string::npos)
                break;
            start = comma + 1;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    return true;
}

std::string CMailMessage::GetAddress(const std::string& entry)
{
    const size_t close = entry.find('>');
    if (close == std::string::npos)
        return entry;
    const size_t open = entry.find('<');
    if (open != std::string::npos && open < close)
        return entry.substr(open + 1, close - open - 1);
    return entry.substr(0, close);
}

std::string CMailMessage::GetBracketed(const std::string& entry)
{
    const size_t open = entry.find('<');
    if (open != std::string::npos && entry.find('>', open) != std::string::npos)
        return entry;
    return "<" + entry + ">";
}

std::string CMailMessage::JoinRecipients(const std::string& separator) const
{
    std::string joined;
    for (size_t i = 0; i < Recipients.size(); ++i) {
        if (i)
            joined += separator;
        joined += GetBracketed(Recipients[i]);
    }
    return joined;
}
