#include "automation/SmtpClient.h"

#include "automation/MailMessage.h"
#include "core/DateTime.h"
#include "core/TextFunctions.h"
#include "platform/base/Format.h"
#include "platform/base/Socket.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

std::string Base64(const std::string& text)
{
    CBase64 encoder;
    encoder.Encode(text);
    return std::string(encoder.GetEncoded(), encoder.GetEncodedLength());
}

bool EqualsNoCase(const std::string& a, const char* b)
{
    const size_t n = std::strlen(b);
    if (a.size() != n)
        return false;
    for (size_t i = 0; i < n; ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

} // namespace

CSMTPClient::CSMTPClient() = default;
CSMTPClient::~CSMTPClient() = default;

void CSMTPClient::SetAuthentication(bool authenticate, const std::string& user, const std::string& password)
{
    Authenticate = authenticate;
    User = user;
    Password = password;
}

std::string CSMTPClient::OneLine(const std::string& text)
{
    std::string out = text;
    out.erase(std::remove_if(out.begin(), out.end(), [](char c) { return c == '\r' || c == '\n'; }),
              out.end());
    return out;
}

std::string CSMTPClient::EncodeBody(const std::string& body)
{
    std::string out;
    out.reserve(body.size() + body.size() / 32 + 8);
    bool lineStart = true;
    for (size_t i = 0; i < body.size(); ++i) {
        const char c = body[i];
        if (lineStart && c == '.')
            out += '.';
        lineStart = false;
        if (c == '\n') {
            // A bare line feed would be a line end to some servers and not to others.
            if (out.empty() || out.back() != '\r')
                out += '\r';
            out += '\n';
            lineStart = true;
        } else if (c == '\r' && (i + 1 >= body.size() || body[i + 1] != '\n')) {
            out += "\r\n";
            lineStart = true;
        } else {
            out += c;
        }
    }
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0)
        out += "\r\n";
    return out;
}

bool CSMTPClient::SendCommand(const std::string& command, bool secret)
{
    m_command = secret ? std::string("(login data)") : command;
    return m_socket && m_socket->IsConnected() && m_socket->Send(command) == command.size();
}

bool CSMTPClient::ReadReply(int expected, int alternative)
{
    if (!m_socket || !m_socket->IsConnected())
        return false;
    // The whole reply, not only each receive, must come within the time-out,
    // so a server that trickles bytes cannot hold the sender.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_timeoutMs);
    plat::StreamSocket* socket = m_socket.get();
    return m_reply.Read(
        [socket, deadline](char* buffer, size_t capacity) -> long {
            if (std::chrono::steady_clock::now() >= deadline)
                return 0;
            return socket->Receive(buffer, capacity);
        },
        expected, alternative);
}

void CSMTPClient::Disconnect()
{
    if (m_socket)
        m_socket->Close();
    m_socket.reset();
}

int CSMTPClient::Connect()
{
    m_socket = std::make_unique<plat::StreamSocket>();
    m_socket->SetTimeout(m_timeoutMs);
    if (!m_socket->Connect(Host, Port) || !ReadReply(220))
        return kNoConnection;
    std::string domain = CMailMessage::GetAddress(Message->From);
    const size_t at = domain.find('@');
    if (at != std::string::npos)
        domain.erase(0, at + 1);
    domain = OneLine(domain);
    const std::string greeting = plat::Format("%s %s\r\n", Authenticate ? "EHLO" : "HELO", domain.c_str());
    if (!SendCommand(greeting) || !ReadReply(250))
        return kNoConnection;
    if (!Authenticate)
        return kSent;

    bool offersTls = false;
    for (const std::string& line : m_reply.GetLines())
        if (line.size() > 4 && EqualsNoCase(line.substr(4, line.find_first_of(" \t", 4) - 4), "STARTTLS"))
            offersTls = true;
    if (offersTls) {
        if (!SendCommand("STARTTLS\r\n") || !ReadReply(220))
            return kNoSecureConnection;
        if (!m_socket->StartTls(Host, m_certificateFile)) {
            // Half a handshake leaves nothing either side can read: no QUIT.
            Disconnect();
            return kNoSecureConnection;
        }
        // What the server said before TLS no longer counts (RFC 3207, 4.2).
        if (!SendCommand(greeting) || !ReadReply(250))
            return kNoConnection;
    } else if (!m_allowPlainAuthentication) {
        return kNoSecureConnection;
    }
    return Login();
}

int CSMTPClient::Login()
{
    if (!SendCommand("AUTH LOGIN\r\n"))
        return kNoConnection;
    if (!ReadReply(334))
        return kLoginRefused;
    if (!SendCommand(Base64(User) + "\r\n", true))
        return kNoConnection;
    if (!ReadReply(334))
        return kLoginRefused;
    if (!SendCommand(Base64(Password) + "\r\n", true))
        return kNoConnection;
    if (!ReadReply(235))
        return kLoginRefused;
    return kSent;
}

int CSMTPClient::Send(const std::string& from, const std::string& recipients, const std::string& subject,
                      const std::string& body)
{
    CMailMessage message(from, recipients, subject, body);
    return SendMessage(&message);
}

int CSMTPClient::SendMessage(CMailMessage* message)
{
    if (!message) {
        Disconnect();
        Message = nullptr;
        LastError = kNoMessage;
        return LastError;
    }
    Message = message;
    int result = Connect();
    if (result == kSent) {
        const std::string from = OneLine(CMailMessage::GetAddress(message->From));
        if (!SendCommand(plat::Format("MAIL FROM:<%s>\r\n", from.c_str())) || !ReadReply(250))
            result = kSenderRefused;
    }
    if (result == kSent && message->Recipients.empty())
        result = kNoRecipients;
    if (result == kSent) {
        for (const std::string& recipient : message->Recipients) {
            const std::string to = OneLine(CMailMessage::GetAddress(recipient));
            if (!SendCommand(plat::Format("RCPT TO:<%s>\r\n", to.c_str())) || !ReadReply(250, 251)) {
                result = kRecipientRefused;
                break;
            }
        }
    }
    if (result == kSent) {
        if (!SendCommand("DATA\r\n") || !ReadReply(354)) {
            result = kBodyRefused;
        } else {
            const CTime now = CTime::GetCurrentTime();
            const std::string header =
                plat::Format("Date: %s %s\r\nTo: %s\r\nFrom: %s\r\nSubject: %s\r\n\r\n",
                             FormatLocalTime(now, "%a, %d %b %Y %H:%M:%S").c_str(),
                             FormatUTCOffset(GetTimeZoneBias(), "%c%02d%02d").c_str(),
                             OneLine(message->JoinRecipients(", ")).c_str(),
                             OneLine(CMailMessage::GetBracketed(message->From)).c_str(),
                             OneLine(message->Subject).c_str());
            // Only the server's answer to the end of the data tells whether it all arrived.
            SendCommand(header);
            SendCommand(EncodeBody(message->Body));
            if (!SendCommand(".\r\n") || !ReadReply(250))
                result = kBodyRefused;
        }
    }
    const bool quit = SendCommand("QUIT \r\n") && ReadReply(221);
    if (result == kSent && !quit)
        result = kQuitRefused;
    Disconnect();
    Message = nullptr;
    LastError = result;
    return result;
}

std::string CSMTPClient::GetErrorText() const
{
    switch (LastError) {
    case kSent:
        return "The email message was sent successfully.";
    case kNoMessage:
        return "no message was supplied";
    case kNoSocket:
        return "the socket could not be created";
    case kNoConnection:
        return plat::Format("a connection to the SMTP server \"%s\" could not be established", Host.c_str());
    case kNoSecureConnection:
        return plat::Format(
            "a secure connection to the SMTP server \"%s\" could not be established for the login",
            Host.c_str());
    case kSenderRefused:
        return "the email transaction could not be initiated";
    case kNoRecipients:
        return "no recipients were specified";
    case kRecipientRefused:
        return "one or more of the recipients is invalid or could not be sent";
    case kBodyRefused:
        return "the message body could not be sent";
    case kQuitRefused:
        return plat::Format("the connection to the SMTP server \"%s\" could not be closed", Host.c_str());
    default:
        return plat::Format("an unknown error (%d) occurred", LastError);
    }
}
