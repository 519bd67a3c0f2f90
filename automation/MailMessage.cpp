#include "automation/MailMessage.h"

#include <cstdint>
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

// --- the message on the wire ---

namespace {

// RFC 5322, 2.1.1: lines SHOULD stay within 78 characters, MUST within 998.
constexpr size_t kFoldedLine = 78;
constexpr size_t kLongestLine = 998;
// RFC 2045, 6.7 (5): encoded lines of at most 76 characters.
constexpr size_t kQuotedPrintableLine = 76;
// Bytes of text in one encoded word: "=?UTF-8?B?" + 56 Base64 characters +
// "?=" stays within 69 characters, so "Subject: " and one word fit a line.
constexpr size_t kEncodedWordBytes = 42;

std::string Base64(const std::string& bytes)
{
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const uint32_t v =
            uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
    if (i < bytes.size()) {
        const bool two = i + 1 < bytes.size();
        const uint32_t v =
            uint32_t(uint8_t(bytes[i])) << 16 | (two ? uint32_t(uint8_t(bytes[i + 1])) << 8 : 0);
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += two ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Length of the UTF-8 sequence starting with lead (1 for anything else).
size_t SequenceLength(unsigned char lead)
{
    if (lead >= 0xF0)
        return 4;
    if (lead >= 0xE0)
        return 3;
    if (lead >= 0xC0)
        return 2;
    return 1;
}

bool IsPrintableAscii(const std::string& text)
{
    for (char c : text)
        if (c < 0x20 || c > 0x7E)
            return false;
    return true;
}

std::string EncodedWords(const std::string& text)
{
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        // Never part a character between two words (RFC 2047, 5).
        size_t end = start;
        while (end < text.size()) {
            const size_t next = end + SequenceLength(uint8_t(text[end]));
            if (next - start > kEncodedWordBytes)
                break;
            end = next;
        }
        if (!out.empty())
            out += ' ';
        out += "=?UTF-8?B?" + Base64(text.substr(start, end - start)) + "?=";
        start = end;
    }
    return out;
}

// The display name of an entry such as "Name <a@b>" as encoded words when it
// is not ASCII; the address itself is left as it is.
std::string EncodeEntry(const std::string& entry)
{
    const std::string bracketed = CMailMessage::GetBracketed(entry);
    const size_t open = bracketed.find('<');
    std::string phrase = bracketed.substr(0, open);
    while (!phrase.empty() && (phrase.back() == ' ' || phrase.back() == '\t'))
        phrase.pop_back();
    // Encoded words stand for the whole name; quotes around it are not part of it.
    if (phrase.size() >= 2 && phrase.front() == '"' && phrase.back() == '"')
        phrase = phrase.substr(1, phrase.size() - 2);
    bool ascii = true;
    for (char c : phrase)
        ascii = ascii && uint8_t(c) < 0x80;
    if (ascii || open == 0)
        return bracketed;
    return EncodedWords(phrase) + " " + bracketed.substr(open);
}

} // namespace

std::string CMailMessage::HeaderText(const std::string& text)
{
    // A header field's body holds no control character but folding white
    // space (RFC 5322, 2.2 and 3.2.2): a NUL, a line break or an escape from
    // an alarm's text would end the field early, forge another or reach the
    // reader's terminal. Only the blank and the tab stay.
    const std::string valid = ValidUtf8(text);
    std::string out;
    out.reserve(valid.size());
    for (size_t i = 0; i < valid.size(); ++i) {
        const auto c = uint8_t(valid[i]);
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            continue;
        // The C1 controls (U+0080 to U+009F) would come back from encoded words.
        if (c == 0xC2 && i + 1 < valid.size() && uint8_t(valid[i + 1]) < 0xA0) {
            ++i;
            continue;
        }
        out += char(c);
    }
    return out;
}

std::string CMailMessage::ValidUtf8(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const auto lead = uint8_t(text[i]);
        if (lead < 0x80) {
            out += char(lead);
            ++i;
            continue;
        }
        size_t length = 0;
        uint32_t cp = 0, minimum = 0;
        if (lead >= 0xC2 && lead <= 0xDF)
            length = 2, cp = lead & 0x1F, minimum = 0x80;
        else if (lead >= 0xE0 && lead <= 0xEF)
            length = 3, cp = lead & 0x0F, minimum = 0x800;
        else if (lead >= 0xF0 && lead <= 0xF4)
            length = 4, cp = lead & 0x07, minimum = 0x10000;
        bool ok = length > 0 && i + length <= text.size();
        for (size_t k = 1; ok && k < length; ++k) {
            const auto b = uint8_t(text[i + k]);
            ok = (b & 0xC0) == 0x80;
            cp = cp << 6 | (b & 0x3F);
        }
        ok = ok && cp >= minimum && cp <= 0x10FFFF && !(cp >= 0xD800 && cp <= 0xDFFF);
        if (ok) {
            out.append(text, i, length);
            i += length;
        } else {
            out += "\xEF\xBF\xBD";
            ++i;
        }
    }
    return out;
}

std::string CMailMessage::FoldHeader(const std::string& name, const std::string& value)
{
    std::string out = name + ":";
    size_t lineStart = 0;
    size_t start = 0;
    bool first = true;
    while (start <= value.size()) {
        size_t end = value.find(' ', start);
        if (end == std::string::npos)
            end = value.size();
        const size_t word = end - start;
        // Folding replaces the blank before a word, so unfolding gives the
        // value back; it never leaves a line of blanks only.
        if (!first && word > 0 && out.size() - lineStart + 1 + word > kFoldedLine &&
            out.size() - lineStart > 1) {
            out += "\r\n";
            lineStart = out.size();
        }
        out += ' ';
        out.append(value, start, word);
        first = false;
        start = end + 1;
    }
    return out + "\r\n";
}

std::string CMailMessage::EncodeHeaderText(const std::string& name, const std::string& text)
{
    bool plain = IsPrintableAscii(text) && text.find("=?") == std::string::npos;
    if (plain) {
        size_t start = 0;
        while (plain && start <= text.size()) {
            size_t end = text.find(' ', start);
            if (end == std::string::npos)
                end = text.size();
            // The first word shares its line with the field's name.
            plain = (start == 0 ? name.size() + 2 : 1) + (end - start) <= kFoldedLine;
            start = end + 1;
        }
    }
    return plain ? text : EncodedWords(ValidUtf8(text));
}

bool CMailMessage::BodyNeedsEncoding(const std::string& text)
{
    size_t line = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\r' || c == '\n') {
            line = 0;
            continue;
        }
        if ((c < 0x20 && c != '\t') || c > 0x7E || ++line > kLongestLine)
            return true;
    }
    return false;
}

std::string CMailMessage::EncodeQuotedPrintable(const std::string& text)
{
    static const char* hex = "0123456789ABCDEF";
    std::string out;
    size_t start = 0;
    while (start <= text.size()) {
        size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos)
            end = text.size();
        std::string line;
        size_t lineStart = 0;
        for (size_t i = start; i < end; ++i) {
            const auto c = uint8_t(text[i]);
            const bool last = i + 1 == end;
            std::string piece;
            // A blank at the end of a line would be lost by transports that trim lines.
            if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last))
                piece = char(c);
            else
                piece = {'=', hex[c >> 4], hex[c & 15]};
            // A soft line break ("=" at the end) keeps each line within 76.
            const size_t room = last ? kQuotedPrintableLine : kQuotedPrintableLine - 1;
            if (line.size() - lineStart + piece.size() > room) {
                line += "=\r\n";
                lineStart = line.size();
            }
            line += piece;
        }
        out += line;
        if (end >= text.size())
            break;
        out += "\r\n";
        start = end + (text.compare(end, 2, "\r\n") == 0 ? 2 : 1);
    }
    return out;
}

std::string CMailMessage::Format(const std::string& date) const
{
    std::string recipients;
    for (size_t i = 0; i < Recipients.size(); ++i)
        recipients += (i ? ", " : "") + EncodeEntry(HeaderText(Recipients[i]));
    const std::string subject = HeaderText(Subject);
    const std::string body = ValidUtf8(Body);
    const bool encoded = BodyNeedsEncoding(body);
    std::string out = FoldHeader("Date", HeaderText(date)) + FoldHeader("To", recipients) +
                      FoldHeader("From", EncodeEntry(HeaderText(From))) +
                      FoldHeader("Subject", EncodeHeaderText("Subject", subject)) + "MIME-Version: 1.0\r\n" +
                      "Content-Type: text/plain; charset=UTF-8\r\n" +
                      "Content-Transfer-Encoding: " + (encoded ? "quoted-printable" : "7bit") + "\r\n\r\n";
    if (!encoded) {
        // Line ends become CR LF; the text is seven-bit already.
        for (size_t i = 0; i < body.size(); ++i) {
            if (body[i] == '\r' || body[i] == '\n') {
                out += "\r\n";
                if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n')
                    ++i;
            } else {
                out += body[i];
            }
        }
    } else {
        out += EncodeQuotedPrintable(body);
    }
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0)
        out += "\r\n";
    return out;
}
