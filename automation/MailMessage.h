#pragma once
// One plain-text mail: sender, recipients, subject and body.
#include <string>
#include <vector>

class CMailMessage {
public:
    CMailMessage() = default;
    CMailMessage(const std::string& from, const std::string& recipients, const std::string& subject,
                 const std::string& body);
    virtual ~CMailMessage() = default;

    // The recipients text is split first; only when that succeeds are the other
    // texts taken.
    bool Set(const std::string& from, const std::string& recipients, const std::string& subject,
             const std::string& body);
    // Splits at commas, trims each piece and keeps the non-empty ones.
    bool SetRecipients(const std::string& recipients);

    // The address inside an entry such as "Name <a@b>" (the whole entry
    // without brackets).
    static std::string GetAddress(const std::string& entry);
    // The entry with the address in angle brackets.
    static std::string GetBracketed(const std::string& entry);
    std::string JoinRecipients(const std::string& separator) const;

    std::string From;
    std::string Subject;
    std::string Body;
    std::vector<std::string> Recipients;
};
