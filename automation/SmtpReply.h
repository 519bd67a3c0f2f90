#pragma once
// Reading one reply of an SMTP server (RFC 5321, 4.2): lines of a three-digit
// code, "-" after the code on every line but the last. The server is outside
// input: a reply is bounded in bytes and lines, a line split over several
// receives is joined, and a receive that brings nothing ends the reply.
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

class CSmtpReplyReader {
public:
    // Bytes taken from the connection per receive.
    static constexpr size_t kBlockSize = 4096;
    // A reply longer than this is refused as malformed (RFC 5321 allows 512
    // bytes a line; extension lists stay far below).
    static constexpr size_t kMaxReplyBytes = 64 * 1024;

    // Fills at most capacity bytes; answers the count, 0 or less when nothing came.
    using Receive = std::function<long(char* buffer, size_t capacity)>;

    // Reads up to the reply's last line. True when the reply ended and one of
    // its lines carried the expected code or, when alternative is above 0, the
    // alternative.
    bool Read(const Receive& receive, int expected, int alternative = 0);

    // The complete lines of the last reply, without CR LF.
    const std::vector<std::string>& GetLines() const { return m_lines; }
    // The last receive's bytes, as the server sent them.
    const std::string& GetLastBlock() const { return m_block; }
    // Whether the last reply reached its final line (not cut by size or silence).
    bool IsComplete() const { return m_complete; }
    bool IsTooLong() const { return m_tooLong; }

    // The code of a line: its first three characters as digits, else -1.
    static int LineCode(const std::string& line);
    static bool IsContinuation(const std::string& line) { return line.size() >= 4 && line[3] == '-'; }

private:
    std::vector<std::string> m_lines;
    std::string m_block;
    bool m_complete = false;
    bool m_tooLong = false;
};
