#pragma once
// One plain-text mail: sender, recipients, subject and body, and its form on
// the wire: an Internet message (RFC 5322) that declares its UTF-8 text as
// MIME (RFC 2045-2047), in lines of at most 78 characters where the
// standard lets them be folded.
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

    // The message's header (Date as given, To, From, Subject and the MIME
    // fields), a blank line and the body, every line ended by CR LF, in
    // seven-bit bytes (an address that is itself not ASCII stays as it is:
    // only the names beside addresses are encoded). Text that is not
    // well-formed UTF-8 has its stray bytes replaced by U+FFFD, so the
    // declared character set holds.
    std::string Format(const std::string& date) const;
    // A header field folded at blanks into lines of at most 78 characters
    // (a single word longer than that keeps its own line), ended by CR LF.
    static std::string FoldHeader(const std::string& name, const std::string& value);
    // The text as a header's words: itself when it is printable ASCII that
    // folds within the line limit, else RFC 2047 encoded words ("=?UTF-8?B?").
    static std::string EncodeHeaderText(const std::string& name, const std::string& text);
    // The body's lines in quoted-printable form (RFC 2045, 6.7), when
    // bodyNeedsEncoding says the text cannot go as seven-bit lines.
    static std::string EncodeQuotedPrintable(const std::string& text);
    static bool BodyNeedsEncoding(const std::string& text);
    // Well-formed UTF-8: malformed, overlong, surrogate and out-of-range
    // sequences become U+FFFD.
    static std::string ValidUtf8(const std::string& text);
    // The text as a header field may hold it: well-formed UTF-8 without
    // control characters (C0, DEL and C1); blanks and tabs stay.
    static std::string HeaderText(const std::string& text);

    std::string From;
    std::string Subject;
    std::string Body;
    std::vector<std::string> Recipients;
};
