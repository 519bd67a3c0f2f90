#pragma once
// Mail servers for the SMTP client's tests: a real one (Python's aiosmtpd,
// started as a process) and a scripted one in a thread that answers each
// command line as the test says, for the replies no real server sends.
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace smtptest {

struct AiosmtpdOptions {
    std::string user; // empty: no AUTH offered
    std::string password;
    bool starttls = false;        // offer STARTTLS with a self-signed certificate
    bool requireStarttls = false; // refuse every mail command before STARTTLS
    bool authWithoutTls = false;
};

// A message as Python's email package (policy "default") reads it.
struct DecodedMail {
    std::string subject, from, to; // header values with encoded words decoded
    std::string body;              // decoded by its transfer encoding and character set
    std::string mimeVersion, contentType, charset, transferEncoding;
    // What the parser found wrong, and encoded words that do not hold whole
    // characters each (RFC 2047, 5); empty when nothing.
    std::string defects;
    size_t longestLine = 0;
    bool sevenBit = false; // every byte below 128
};
DecodedMail DecodeMail(const std::string& data);

struct ReceivedMail {
    std::string from;
    std::vector<std::string> recipients;
    std::string data; // as the server stored it (after undoing the dot stuffing)
    bool tls = false;
};

class AiosmtpdServer {
public:
    explicit AiosmtpdServer(const AiosmtpdOptions& options);
    ~AiosmtpdServer();
    bool Started() const { return m_port > 0; }
    int Port() const { return m_port; }
    const std::string& Error() const { return m_error; }
    // The certificate the client must trust (STARTTLS servers).
    const std::string& CertificateFile() const { return m_certificate; }
    std::vector<ReceivedMail> Mails() const;

private:
    int m_pid = -1;
    int m_port = 0;
    std::string m_dir;
    std::string m_certificate;
    std::string m_error;
};

// Answers each command line (without CR LF) with the text the callback
// gives; "" answers nothing. The lines of DATA up to "." are recorded, not
// answered.
class ScriptedServer {
public:
    using Answer = std::function<std::string(const std::string& line)>;
    ScriptedServer(std::vector<std::string> greetingBlocks, Answer answer);
    ~ScriptedServer();
    int Port() const { return m_port; }
    std::vector<std::string> Lines() const;

private:
    void Run();
    int m_listen = -1;
    int m_port = 0;
    std::vector<std::string> m_greeting;
    Answer m_answer;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
};

} // namespace smtptest
