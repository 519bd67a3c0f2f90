#pragma once
// A small SMTP client: one connection per message, optional AUTH LOGIN, one
// sender, several recipients, a plain-text body sent as a MIME message in
// UTF-8 (CMailMessage::Format). Every failure is a negative code with a text
// that names the step that failed (GetErrorText).
//
// The client greets with EHLO (HELO when a server without extensions refuses
// it and no login is asked for) and starts TLS whenever the server offers
// STARTTLS, with or without a login; the server's certificate must then be
// trusted, else nothing is sent. The password never goes over a plain
// connection unless the user allowed it (-32 otherwise). Every wait on the
// server is bounded by the time-out.
#include "automation/SmtpReply.h"

#include <memory>
#include <string>

class CMailMessage;
namespace plat {
class StreamSocket;
}

class CSMTPClient {
public:
    enum : int {
        kSent = 0,
        kNoMessage = -10,
        kNoSocket = -20,
        // Also a greeting (HELO or EHLO) the server refused.
        kNoConnection = -30,
        // A login was asked for, the server offers no TLS and plain logins are not allowed.
        kNoSecureConnection = -32,
        kStartTlsRefused = -33,
        kLoginRefused = -34,
        kTlsFailed = -35,
        kSenderRefused = -40,
        kNoRecipients = -50,
        kRecipientRefused = -60,
        kBodyRefused = -70,
        kQuitRefused = -80,
    };

    CSMTPClient();
    ~CSMTPClient();
    CSMTPClient(const CSMTPClient&) = delete;
    CSMTPClient& operator=(const CSMTPClient&) = delete;

    void SetHost(const std::string& host) { Host = host; }
    void SetPort(int port) { Port = port; }
    void SetAuthentication(bool authenticate, const std::string& user, const std::string& password);
    // Lets AUTH go over a connection without TLS when the server offers none.
    void SetAllowPlainAuthentication(bool allow) { m_allowPlainAuthentication = allow; }
    // Milliseconds a reply (and each send) may take; 0 is the default of 30 s.
    void SetTimeout(int milliseconds) { m_timeoutMs = milliseconds > 0 ? milliseconds : 30000; }
    // Certificate authorities to trust instead of the system's (a station's
    // own mail server with its own authority); empty: the system's.
    void SetCertificateFile(const std::string& path) { m_certificateFile = path; }

    int Send(const std::string& from, const std::string& recipients, const std::string& subject,
             const std::string& body);
    int SendMessage(CMailMessage* message);
    std::string GetErrorText() const;
    int GetLastError() const { return LastError; }
    // The last command sent; a login's user and password are never kept.
    const std::string& GetLastCommand() const { return m_command; }
    const std::string& GetLastReply() const { return m_reply.GetLastBlock(); }

    // The message as it goes on the wire after DATA: CR LF line ends, a line
    // that begins with "." gets a second one, and a final CR LF.
    static std::string EncodeBody(const std::string& body);
    // Removes every control character (CR and LF, NUL, DEL, tab, C1 and the
    // rest), so that a text put into a command cannot end it early, add
    // commands of its own or be cut short by the server.
    static std::string OneLine(const std::string& text);

    std::string Host;
    int Port = 25;
    bool Authenticate = false;
    std::string User;
    std::string Password;
    CMailMessage* Message = nullptr;
    int LastError = 0;

private:
    int Connect();
    int Login();
    bool SendCommand(const std::string& command, bool secret = false);
    bool ReadReply(int expected, int alternative = 0);
    bool Greet(const std::string& domain);
    void Disconnect();
    // What the server answered to the step that failed, for the error text;
    // of a login step only its code.
    void NoteAnswer(bool codeOnly = false);

    std::unique_ptr<plat::StreamSocket> m_socket;
    CSmtpReplyReader m_reply;
    std::string m_command;
    std::string m_greeting; // "EHLO" or "HELO", as last sent
    std::string m_detail;   // the reason behind LastError, appended to its text
    bool m_allowPlainAuthentication = false;
    int m_timeoutMs = 30000;
    std::string m_certificateFile;
};
