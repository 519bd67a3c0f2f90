/*
 * Delivers one mail message to an SMTP server over a connection of its own. SendMessage runs the
 * dialogue in order: Connect (greeting, STARTTLS, login), sender, recipients, data, QUIT; the
 * steps up to the data run only while the result is still kSent. SendCommand and ReadReply carry
 * the dialogue and share the socket and the reply reader. When the server refuses a step,
 * NoteAnswer turns its last reply into m_detail, which GetErrorText appends to the text for
 * LastError. Connect needs Message to be set, since it greets with the sender's domain.
 */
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

// SMTP keywords may come in either case. The lengths are compared first, so the loop stays inside
// both texts; the casts keep bytes above 0x7F from reaching toupper as negative values, which is
// undefined.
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

// Both are defined here, where StreamSocket is a complete type: the header only declares it, and
// the unique_ptr needs the full type to delete it.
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
    std::string out = CMailMessage::HeaderText(text);
    out.erase(std::remove(out.begin(), out.end(), '\t'), out.end());
    return out;
}

// For example, "a\n.b" becomes "a\r\n..b\r\n", and an empty body becomes a single CR LF. The CR of
// a CR LF pair is copied as it is; the LF after it finds it at the end of out and adds no second
// one.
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
            // A lone CR becomes a full line end, so a dot after it is doubled too.
            out += "\r\n";
            lineStart = true;
        } else {
            out += c;
        }
    }
    // The dot that ends the data must stand on a line of its own, so the text has to close with CR
    // LF.
    if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0)
        out += "\r\n";
    return out;
}

bool CSMTPClient::SendCommand(const std::string& command, bool secret)
{
    // Noted before the send, so that after a failure GetLastCommand tells what was being tried.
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
            // Answering 0 makes the reader give up with the reply incomplete, as if the server had
            // gone silent.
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

void CSMTPClient::NoteAnswer(bool codeOnly)
{
    m_detail.clear();
    const auto& lines = m_reply.GetLines();
    if (lines.empty())
        return;
    std::string line = lines.back();
    if (codeOnly)
        line = line.substr(0, 3);
    // A server's text is outside input that ends up in the log: one line of
    // printable characters, bounded, and never the login data.
    std::string text;
    // Where char is signed, bytes above 0x7F are negative and drop out here too.
    for (char c : line)
        if (c >= 0x20 && c != 0x7F && text.size() < 200)
            text += c;
    for (const std::string& secret : {Password, Base64(Password)}) {
        if (secret.empty())
            continue;
        for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret))
            text.replace(at, secret.size(), "(login data)");
    }
    m_detail = " (the server answered \"" + text + "\")";
}

bool CSMTPClient::Greet(const std::string& domain)
{
    m_greeting = "EHLO";
    if (SendCommand("EHLO " + domain + "\r\n") && ReadReply(250))
        return true;
    // A server that knows no extensions says so with 500 or 502 (RFC 5321,
    // 4.1.4); HELO then does, when there is no login to negotiate.
    const auto& lines = m_reply.GetLines();
    const int code = lines.empty() ? -1 : CSmtpReplyReader::LineCode(lines.back());
    if (Authenticate || !m_reply.IsComplete() || (code != 500 && code != 502))
        return false;
    // Connect looks at this to skip the search for STARTTLS, since a reply to HELO lists no
    // extensions.
    m_greeting = "HELO";
    return SendCommand("HELO " + domain + "\r\n") && ReadReply(250);
}

// Answers kSent when the server is ready for MAIL FROM; no mail has gone out yet. After a failure
// the socket may still be open, and SendMessage closes it.
int CSMTPClient::Connect()
{
    m_socket = std::make_unique<plat::StreamSocket>();
    m_socket->SetTimeout(m_timeoutMs);
    if (!m_socket->Connect(Host, Port)) {
        m_detail = m_socket->GetLastErrorText().empty() ? std::string() : ": " + m_socket->GetLastErrorText();
        return kNoConnection;
    }
    // The server speaks first: its 220 must be read before EHLO goes out, or it would be taken for
    // the answer to EHLO.
    if (!ReadReply(220)) {
        NoteAnswer();
        return kNoConnection;
    }
    std::string domain = CMailMessage::GetAddress(Message->From);
    const size_t at = domain.find('@');
    if (at != std::string::npos)
        domain.erase(0, at + 1);
    domain = OneLine(domain);
    if (!Greet(domain)) {
        NoteAnswer();
        return kNoConnection;
    }

    bool offersTls = false;
    // The keyword starts at index 4, after the code and its separator, and ends at a blank or the
    // line's end: "250-SIZE 1000" gives "SIZE". Without a blank the length is huge, and substr
    // cuts it to what is there.
    if (m_greeting == "EHLO")
        for (const std::string& line : m_reply.GetLines())
            if (line.size() > 4 && EqualsNoCase(line.substr(4, line.find_first_of(" \t", 4) - 4), "STARTTLS"))
                offersTls = true;
    if (offersTls) {
        if (!SendCommand("STARTTLS\r\n") || !ReadReply(220)) {
            NoteAnswer();
            return kStartTlsRefused;
        }
        if (!m_socket->StartTls(Host, m_certificateFile)) {
            m_detail =
                m_socket->GetLastErrorText().empty() ? std::string() : ": " + m_socket->GetLastErrorText();
            // Half a handshake leaves nothing either side can read: no QUIT.
            Disconnect();
            return kTlsFailed;
        }
        // What the server said before TLS no longer counts (RFC 3207, 4.2).
        if (!SendCommand("EHLO " + domain + "\r\n") || !ReadReply(250)) {
            NoteAnswer();
            return kNoConnection;
        }
    }
    if (!Authenticate)
        return kSent;
    // Tested before Login, so neither user nor password has been sent when this code is returned.
    if (!offersTls && !m_allowPlainAuthentication)
        return kNoSecureConnection;
    return Login();
}

int CSMTPClient::Login()
{
    // The server asks for the user with 334, for the password with another 334, and accepts the
    // login with 235. The steps after the first are sent as secret, which keeps them out of
    // m_command.
    const std::string steps[] = {"AUTH LOGIN\r\n", Base64(User) + "\r\n", Base64(Password) + "\r\n"};
    const int expected[] = {334, 334, 235};
    for (int i = 0; i < 3; ++i) {
        if (!SendCommand(steps[i], i > 0))
            return kNoConnection;
        if (!ReadReply(expected[i])) {
            NoteAnswer(true);
            return kLoginRefused;
        }
    }
    return kSent;
}

int CSMTPClient::Send(const std::string& from, const std::string& recipients, const std::string& subject,
                      const std::string& body)
{
    // The message lives only for this call; SendMessage sets Message back to null before it
    // returns, so no pointer to it stays behind.
    CMailMessage message(from, recipients, subject, body);
    return SendMessage(&message);
}

int CSMTPClient::SendMessage(CMailMessage* message)
{
    if (!message) {
        m_detail.clear();
        Disconnect();
        Message = nullptr;
        LastError = kNoMessage;
        return LastError;
    }
    Message = message;
    m_detail.clear();
    int result = Connect();
    if (result == kSent) {
        const std::string from = OneLine(CMailMessage::GetAddress(message->From));
        if (!SendCommand(plat::Format("MAIL FROM:<%s>\r\n", from.c_str())) || !ReadReply(250)) {
            NoteAnswer();
            result = kSenderRefused;
        }
    }
    if (result == kSent && message->Recipients.empty())
        result = kNoRecipients;
    if (result == kSent) {
        for (const std::string& recipient : message->Recipients) {
            const std::string to = OneLine(CMailMessage::GetAddress(recipient));
            // A 251 also accepts the recipient: the user is not local and the server will forward.
            // One refused recipient ends the attempt before DATA, so the others get nothing
            // either.
            if (!SendCommand(plat::Format("RCPT TO:<%s>\r\n", to.c_str())) || !ReadReply(250, 251)) {
                NoteAnswer();
                result = kRecipientRefused;
                break;
            }
        }
    }
    if (result == kSent) {
        if (!SendCommand("DATA\r\n") || !ReadReply(354)) {
            NoteAnswer();
            result = kBodyRefused;
        } else {
            const CTime now = CTime::GetCurrentTime();
            const std::string date = FormatLocalTime(now, "%a, %d %b %Y %H:%M:%S") + " " +
                                     FormatUTCOffset(GetTimeZoneBias(), "%c%02d%02d");
            // Only the server's answer to the end of the data tells whether it all arrived.
            SendCommand(EncodeBody(message->Format(date)));
            // EncodeBody left the data at the start of a line, so this dot stands alone and ends
            // it.
            if (!SendCommand(".\r\n") || !ReadReply(250)) {
                NoteAnswer();
                result = kBodyRefused;
            }
        }
    }
    // QUIT is tried after a failure as well, but its outcome is then ignored so that the first
    // error stands. After kTlsFailed the socket is already gone and SendCommand answers false at
    // once.
    const bool quit = SendCommand("QUIT \r\n") && ReadReply(221);
    // The server has already accepted the message with 250 here, so this code does not mean that
    // the mail was lost.
    if (result == kSent && !quit) {
        NoteAnswer();
        result = kQuitRefused;
    }
    Disconnect();
    Message = nullptr;
    LastError = result;
    return result;
}

std::string CSMTPClient::GetErrorText() const
{
    const char* host = Host.c_str();
    std::string text;
    switch (LastError) {
    case kSent:
        return "The email message was sent successfully.";
    case kNoMessage:
        return "no message was supplied";
    case kNoSocket:
        return "the socket could not be created";
    case kNoConnection:
        text = plat::Format("a connection to the SMTP server \"%s\" could not be established", host);
        break;
    case kNoSecureConnection:
        text = plat::Format("the SMTP server \"%s\" offers no TLS (STARTTLS), and logging in over a plain "
                            "connection is not allowed",
                            host);
        break;
    case kStartTlsRefused:
        text = plat::Format("the SMTP server \"%s\" offers TLS but did not start it (STARTTLS)", host);
        break;
    case kTlsFailed:
        text = plat::Format("TLS with the SMTP server \"%s\" could not be started (STARTTLS)", host);
        break;
    case kLoginRefused:
        text = plat::Format("an unknown error (%d) occurred", LastError);
        break;
    case kSenderRefused:
        text = "the email transaction could not be initiated";
        break;
    case kNoRecipients:
        return "no recipients were specified";
    case kRecipientRefused:
        text = "one or more of the recipients is invalid or could not be sent";
        break;
    case kBodyRefused:
        text = "the message body could not be sent";
        break;
    case kQuitRefused:
        text = plat::Format("the connection to the SMTP server \"%s\" could not be closed", host);
        break;
    default:
        return plat::Format("an unknown error (%d) occurred", LastError);
    }
    // The detail brings its own lead-in, ": " or " (", and is empty when there was nothing to
    // quote.
    return text + m_detail;
}
