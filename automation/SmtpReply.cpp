/*
 * Splits what a server sends into reply lines and checks their codes. Read gathers receives until
 * a line without the continuation mark ends the reply, using LineCode on each line; its results
 * stay in the members until the next Read.
 */
#include "automation/SmtpReply.h"

// "250-SIZE" builds up 2, 25, 250; "25" and "2x0" give -1.
int CSmtpReplyReader::LineCode(const std::string& line)
{
    if (line.size() < 3)
        return -1;
    int code = 0;
    for (int i = 0; i < 3; ++i) {
        const char c = line[static_cast<size_t>(i)];
        if (c < '0' || c > '9')
            return -1;
        code = code * 10 + (c - '0');
    }
    return code;
}

bool CSmtpReplyReader::Read(const Receive& receive, int expected, int alternative)
{
    m_lines.clear();
    m_block.clear();
    m_complete = false;
    m_tooLong = false;
    bool matched = false;
    size_t total = 0;
    std::string partial;
    char buffer[kBlockSize];
    for (;;) {
        const long got = receive(buffer, sizeof buffer);
        // A reply cut off before its final line is no answer, whatever it held.
        if (got <= 0)
            return false;
        const size_t count =
            static_cast<size_t>(got) > sizeof buffer ? sizeof buffer : static_cast<size_t>(got);
        m_block.assign(buffer, count);
        total += count;
        if (total > kMaxReplyBytes) {
            m_tooLong = true;
            return false;
        }
        partial += m_block;
        bool more = true;
        size_t start = 0;
        for (size_t lf = partial.find('\n'); lf != std::string::npos; lf = partial.find('\n', start)) {
            std::string line = partial.substr(start, lf - start);
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            start = lf + 1;
            const int code = LineCode(line);
            // One matching line is enough, and later lines do not undo it. A malformed line has
            // code -1 and cannot match.
            if (code >= 0 && (code == expected || (alternative > 0 && code == alternative)))
                matched = true;
            more = IsContinuation(line);
            m_lines.push_back(std::move(line));
            if (!more)
                break;
        }
        // The unfinished tail stays for the next receive: "250-SI" followed by "ZE\r\n" becomes
        // one line.
        partial.erase(0, start);
        if (!more) {
            // Whatever follows the final line belongs to no reply asked for.
            m_complete = true;
            return matched;
        }
    }
}
