/*
 * Gives SMTP client tests two servers to talk to on the loopback address, plus a decoder for the
 * mail they produce. AiosmtpdServer runs a Python aiosmtpd process and shares a temporary
 * directory with it: the port, the error output and the received mails all pass through files
 * there. ScriptedServer runs on a thread in the test process and replies with whatever its
 * callback returns, recording each line it gets. DecodeMail hands raw message bytes to Python's
 * email package, so messages are judged by an independent parser. Python results come back as text
 * lines, hex-encoded where content could itself contain line breaks.
 */
#include "SmtpServerFixture.h"

#include "tests/common/TestUtil.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace smtptest {

namespace {

// The port is written to port.tmp and then renamed, so the constructor polling for "port" sees
// either no file or the whole number. That happens after controller.start(), so a visible port
// means the server is already listening. Each mail is appended as one JSON line with base64
// content, which Mails() reads back. Without a user no authenticator is installed, and require_tls
// counts only when starttls is "1".
const char* kServerScript = R"PY(
import base64, json, os, socket, ssl, sys, time
from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

folder, user, password, starttls, plain_auth, require_tls = sys.argv[1:7]

class Handler:
    async def handle_DATA(self, server, session, envelope):
        with open(os.path.join(folder, "mails.jsonl"), "a") as f:
            f.write(json.dumps({
                "from": envelope.mail_from,
                "rcpt": envelope.rcpt_tos,
                "data": base64.b64encode(envelope.original_content).decode(),
                "tls": session.ssl is not None,
            }) + "\n")
        return "250 OK"

def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user
          and auth_data.password.decode() == password)
    return AuthResult(success=ok, handled=False)

kwargs = {}
if user:
    kwargs.update(authenticator=authenticator, auth_require_tls=plain_auth != "1")
if starttls == "1":
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem"))
    kwargs["tls_context"] = context
    kwargs["require_starttls"] = require_tls == "1"

probe = socket.socket()
probe.bind(("127.0.0.1", 0))
port = probe.getsockname()[1]
probe.close()
controller = Controller(Handler(), hostname="127.0.0.1", port=port, **kwargs)
controller.start()
with open(os.path.join(folder, "port.tmp"), "w") as f:
    f.write(str(port))
os.rename(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
while True:
    time.sleep(3600)
)PY";

// Wraps a string as one shell word. Nothing is special inside single quotes except the quote
// itself, which is written by closing, escaping and reopening: it's becomes 'it'\''s'. An empty
// string becomes '', so it still counts as an argument.
std::string Quote(const std::string& s)
{
    std::string q = "'";
    for (char c : s)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

} // namespace

AiosmtpdServer::AiosmtpdServer(const AiosmtpdOptions& options)
{
    m_dir = testutil::MakeTempDir("smtp");
    // The key pair must exist before the script starts, because the script loads both files while
    // setting up STARTTLS. If openssl fails, its output goes to m_error and no server is launched.
    if (options.starttls) {
        m_certificate = m_dir + "/cert.pem";
        std::string out;
        const int rc =
            testutil::RunCommand("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes "
                                 "-days 2 -subj /CN=localhost "
                                 "-addext subjectAltName=DNS:localhost -keyout " +
                                     Quote(m_dir + "/key.pem") + " -out " + Quote(m_certificate) + " 2>&1",
                                 &out);
        if (rc != 0) {
            m_error = "openssl: " + out;
            return;
        }
    }
    testutil::WriteFileText(m_dir + "/server.py", kServerScript);
    std::string pidText;
    // The shell puts Python in the background and echo $! prints its process id. Both of the
    // server's streams are redirected, so the captured text holds just that number. The six
    // arguments after the script path must keep the order in which the script unpacks
    // sys.argv[1:7].
    testutil::RunCommand(Quote(testutil::PythonPath()) + " " + Quote(m_dir + "/server.py") + " " +
                             Quote(m_dir) + " " + Quote(options.user) + " " + Quote(options.password) + " " +
                             (options.starttls ? "1" : "0") + " " + (options.authWithoutTls ? "1" : "0") +
                             " " + (options.requireStarttls ? "1" : "0") + " >/dev/null 2>" +
                             Quote(m_dir + "/stderr.txt") + " & echo $!",
                         &pidText);
    m_pid = std::atoi(pidText.c_str());
    // A bound against a hang only: the loop ends when the server says its port or ends.
    for (int i = 0; i < 4800 && m_pid > 0; ++i) {
        const std::string port = testutil::ReadFileText(m_dir + "/port");
        if (!port.empty()) {
            m_port = std::atoi(port.c_str());
            return;
        }
        // Signal 0 delivers nothing and only checks that the process exists, so a script that died
        // early ends the wait at once instead of after 4800 × 25 ms, two minutes.
        if (::kill(m_pid, 0) != 0)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    m_error = "server did not start: " + testutil::ReadFileText(m_dir + "/stderr.txt");
}

AiosmtpdServer::~AiosmtpdServer()
{
    if (m_pid > 0)
        ::kill(m_pid, SIGTERM);
}

std::vector<ReceivedMail> AiosmtpdServer::Mails() const
{
    // Decoded by Python, so the test reads plain lines: from, recipients joined by "|", tls, hex data.
    std::string out;
    // A mails.jsonl that can't be opened, as before the first delivery, yields no lines and so an
    // empty result. Hex keeps the line breaks inside a message from upsetting the count of four
    // lines per mail.
    testutil::RunPython(
        "import base64, json, sys\n"
        "try:\n  lines = open(sys.argv[1]).read().splitlines()\nexcept OSError:\n  lines = []\n"
        "for l in lines:\n  m = json.loads(l)\n"
        "  print(m['from']); print('|'.join(m['rcpt'])); print(int(m['tls']))\n"
        "  print(base64.b64decode(m['data']).hex())\n",
        {m_dir + "/mails.jsonl"}, &out);
    std::vector<ReceivedMail> mails;
    std::istringstream in(out);
    std::string from, rcpt, tls, hex;
    while (std::getline(in, from) && std::getline(in, rcpt) && std::getline(in, tls) &&
           std::getline(in, hex)) {
        ReceivedMail m;
        m.from = from;
        std::istringstream r(rcpt);
        for (std::string one; std::getline(r, one, '|');)
            m.recipients.push_back(one);
        m.tls = tls == "1";
        // Two hex digits make one byte: "0d0a" becomes CR LF. The i + 1 bound also covers an empty
        // string and a stray last digit.
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            m.data += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        mails.push_back(m);
    }
    return mails;
}

DecodedMail DecodeMail(const std::string& data)
{
    const std::string dir = testutil::MakeTempDir("mail");
    testutil::WriteFileText(dir + "/mail.eml", data);
    std::string out;
    // Besides the parser's own defects, each base64 encoded word in the header must decode to
    // valid UTF-8 by itself, so a multi-byte character split across two words is reported. The
    // values are printed only after all of them are computed, one hex line each; an empty value
    // still prints an empty line and keeps its position.
    testutil::RunPython(
        "import email, sys\n"
        "from email import policy\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "m = email.message_from_bytes(data, policy=policy.default)\n"
        "defects = [type(d).__name__ for d in m.defects]\n"
        "for name in ('Subject', 'From', 'To'):\n"
        "  defects += [name + ':' + type(d).__name__ for d in m[name].defects] if m[name] else [name + "
        "':missing']\n"
        "import base64, re\n"
        "head = data.split(b'\\r\\n\\r\\n')[0]\n"
        "for word in re.findall(rb'=\\?UTF-8\\?B\\?([^?]*)\\?=', head, re.I):\n"
        "  try:\n    base64.b64decode(word, validate=True).decode('utf-8')\n"
        "  except Exception:\n    defects.append('encoded word not whole characters')\n"
        "out = [str(m['Subject']), str(m['From']), str(m['To']), m.get_content(), m['MIME-Version'] or '',\n"
        "       m.get_content_type(), m.get_content_charset() or '', m['Content-Transfer-Encoding'] or '',\n"
        "       ';'.join(defects), str(max(len(l) for l in data.split(b'\\r\\n'))),\n"
        "       str(int(all(b < 128 for b in data)))]\n"
        "for v in out:\n"
        "  print(v.encode('utf-8', 'surrogateescape').hex())\n",
        {dir + "/mail.eml"}, &out);
    std::vector<std::string> fields;
    std::istringstream in(out);
    for (std::string hex; std::getline(in, hex);) {
        std::string value;
        for (size_t i = 0; i + 1 < hex.size(); i += 2)
            value += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
        fields.push_back(value);
    }
    DecodedMail m;
    // The count must match the script's out list, and the indexes below follow its order. A script
    // that raised leaves fewer lines, and its captured output is returned in defects instead.
    if (fields.size() != 11) {
        m.defects = "not parsed: " + out;
        return m;
    }
    m.subject = fields[0];
    m.from = fields[1];
    m.to = fields[2];
    m.body = fields[3];
    m.mimeVersion = fields[4];
    m.contentType = fields[5];
    m.charset = fields[6];
    m.transferEncoding = fields[7];
    m.defects = fields[8];
    // Counted in bytes over the whole message, headers included, without the CRLF.
    m.longestLine = std::stoul(fields[9]);
    m.sevenBit = fields[10] == "1";
    return m;
}

// Port 0 lets the kernel pick a free port, which getsockname then reads back. The socket is
// listening before the thread starts, so a client may connect as soon as the constructor returns.
ScriptedServer::ScriptedServer(std::vector<std::string> greetingBlocks, Answer answer)
    : m_greeting(std::move(greetingBlocks)), m_answer(std::move(answer))
{
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(m_listen, 1);
    socklen_t len = sizeof a;
    ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &len);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { Run(); });
}

ScriptedServer::~ScriptedServer()
{
    // The order matters: Run() polls the listening socket until it sees m_stop, so the socket is
    // closed only after the join.
    m_stop = true;
    m_thread.join();
    ::close(m_listen);
}

std::vector<std::string> ScriptedServer::Lines() const
{
    // Returns a copy made under the lock, since the server thread may be appending at the same
    // time.
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lines;
}

// Serves a single connection and then ends. Both polls time out after 20 ms so that m_stop is
// noticed even when no client connects or the client stays silent.
void ScriptedServer::Run()
{
    pollfd p{m_listen, POLLIN, 0};
    while (!m_stop && ::poll(&p, 1, 20) <= 0) {
    }
    if (m_stop)
        return;
    const int fd = ::accept(m_listen, nullptr, nullptr);
    // send() may take only part of the data, hence the loop. MSG_NOSIGNAL turns a write to a
    // closed connection into an error rather than a SIGPIPE that would end the test process; the
    // rest of the reply is then dropped.
    auto sendAll = [fd](const std::string& s) {
        size_t sent = 0;
        while (sent < s.size()) {
            const ssize_t n = ::send(fd, s.data() + sent, s.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return;
            sent += static_cast<size_t>(n);
        }
    };
    for (const std::string& block : m_greeting) {
        sendAll(block);
        // Most often separate receives on the client's side. Nothing rests on the split: a reply
        // over several receives is read block by block in SmtpClient.ReplyReader.
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    std::string pending;
    bool inData = false;
    char buffer[4096];
    while (!m_stop) {
        pollfd q{fd, POLLIN, 0};
        if (::poll(&q, 1, 20) <= 0)
            continue;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        pending.append(buffer, static_cast<size_t>(n));
        // A receive may hold several lines or part of one. After "EHLO a\r\nMAI", "EHLO a" is
        // handled and "MAI" waits in pending for more bytes.
        for (size_t crlf = pending.find("\r\n"); crlf != std::string::npos; crlf = pending.find("\r\n")) {
            const std::string line = pending.substr(0, crlf);
            pending.erase(0, crlf + 2);
            {
                // The lock covers only the append, so m_answer runs without it and may call
                // Lines(). The callback runs on this server thread, not the test's.
                std::lock_guard<std::mutex> lock(m_mutex);
                m_lines.push_back(line);
            }
            // Message lines are recorded as sent, with any doubled leading dot kept, and get no
            // reply until the lone "." ends the message.
            if (inData) {
                if (line == ".") {
                    inData = false;
                    sendAll(m_answer("."));
                }
                continue;
            }
            // Message mode begins only if the callback accepts DATA with a reply starting "354".
            // After a "550" reply, the next line is treated as a command again.
            const std::string answer = m_answer(line);
            if (line == "DATA" && answer.rfind("354", 0) == 0)
                inData = true;
            sendAll(answer);
        }
    }
    ::close(fd);
}

} // namespace smtptest
