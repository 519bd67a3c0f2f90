/*
 * Checks the mail client from the splitting of recipients and the encoding of text up to whole
 * SMTP dialogues. Two kinds of server stand at the other end: AiosmtpdServer takes real mail and
 * can do TLS and logins, while ScriptedServer gives chosen answers and records the lines it
 * receives. A test sets host, port and time-out on a CSMTPClient, calls Send, and compares its
 * result code with what the server has seen. Formatted messages are also read back by a separate
 * decoder, so the encoding is judged by what a reader gets.
 */
#include "automation/SmtpClient.h"

#include "SmtpServerFixture.h"
#include "automation/MailMessage.h"
#include "automation/SmtpReply.h"
#include "tests/common/TestUtil.h"

#include <chrono>
#include <gtest/gtest.h>
#include <map>

using smtptest::AiosmtpdOptions;
using smtptest::AiosmtpdServer;
using smtptest::ScriptedServer;

namespace {

// Takes the first place where the name is followed by a colon and a blank, and returns the text up
// to the line end. A folded field yields just its first line. "<missing>" keeps an absent field
// apart from an empty one.
std::string HeaderValue(const std::string& data, const std::string& name)
{
    const size_t at = data.find(name + ": ");
    if (at == std::string::npos)
        return "<missing>";
    const size_t start = at + name.size() + 2;
    return data.substr(start, data.find("\r\n", start) - start);
}

// A server with the user "station"; without STARTTLS it takes the login in plain text.
AiosmtpdOptions LoginOptions(const char* password, bool starttls)
{
    AiosmtpdOptions options;
    options.user = "station";
    options.password = password;
    options.starttls = starttls;
    options.authWithoutTls = !starttls;
    return options;
}

// A server that accepts everything, for the tests of what goes on the wire.
ScriptedServer::Answer Accepting()
{
    // rfind with position 0 matches at the start of the line and nowhere else. DATA needs 354
    // before the client may send the message, and QUIT is answered with 221. The lambda captures
    // nothing, so it can outlive this function.
    return [](const std::string& line) -> std::string {
        if (line.rfind("DATA", 0) == 0)
            return "354 go on\r\n";
        if (line.rfind("QUIT", 0) == 0)
            return "221 bye\r\n";
        return "250 ok\r\n";
    };
}

} // namespace

TEST(MailMessage, RecipientsSplitTrimmedAndBracketed)
{
    CMailMessage m;
    ASSERT_TRUE(m.SetRecipients("  ops@station.example , , Night Shift <night@station.example>  "));
    ASSERT_EQ(m.Recipients,
              (std::vector<std::string>{"ops@station.example", "Night Shift <night@station.example>"}));
    // A bare address gets brackets, while an entry that already has them keeps its form.
    EXPECT_EQ(m.JoinRecipients(", "), "<ops@station.example>, Night Shift <night@station.example>");

    // The malformed entries fix the rules: an address ends at the first ">" and begins after a "<"
    // before it. "x> y <a@b>" therefore gives "x", and "<a@b", having no ">", is taken whole.
    // Brackets are added unless both signs are present, which turns "a@b>" into "<a@b>>".
    struct Case {
        const char* entry;
        const char* address;
        const char* bracketed;
    } cases[] = {
        {"a@b", "a@b", "<a@b>"},           {"Name <a@b>", "a@b", "Name <a@b>"}, {"a@b>", "a@b", "<a@b>>"},
        {"x> y <a@b>", "x", "x> y <a@b>"}, {"<a@b", "<a@b", "<<a@b>"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CMailMessage::GetAddress(c.entry), c.address) << c.entry;
        EXPECT_EQ(CMailMessage::GetBracketed(c.entry), c.bracketed) << c.entry;
    }
}

TEST(SmtpClient, BodyEncoding)
{
    // LF, CR and CRLF all end a line and go out as CRLF, and a last line without an end gets one.
    // A dot at the start of a line is doubled, because a line with a single dot ends the message
    // in SMTP; the dot inside "mid.dle" stays as it is. An empty body still becomes one line end.
    struct Case {
        const char* body;
        const char* wire;
    } cases[] = {
        {"one line", "one line\r\n"},
        {"ends\r\n", "ends\r\n"},
        {".starts with a dot\n..two\nmid.dle\n.", "..starts with a dot\r\n...two\r\nmid.dle\r\n..\r\n"},
        {"bare\nfeeds\rand cr", "bare\r\nfeeds\r\nand cr\r\n"},
        {"", "\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CSMTPClient::EncodeBody(c.body), c.wire) << c.body;
    // Line ends are dropped without a blank in their place, so the second line becomes part of the
    // subject's text and cannot start a field of its own.
    EXPECT_EQ(CSMTPClient::OneLine("Alarm\r\nBcc: x@y"), "AlarmBcc: x@y");
}

TEST(SmtpClient, ReplyReader)
{
    // Each block is what one read from the connection returns, and lines is how many the reader
    // should have kept. In the split case "2", "50-a" and the rest join to "250-a" and "250 b", so
    // two lines are expected. A malformed or short line is kept for the caller although it can
    // match no code.
    struct Case {
        const char* name;
        std::vector<std::string> blocks;
        int expected;
        int alternative;
        bool matched;
        size_t lines;
    } cases[] = {
        {"single", {"250 ok\r\n"}, 250, 0, true, 1},
        {"other code", {"550 no\r\n"}, 250, 0, false, 1},
        {"alternative", {"251 forwarded\r\n"}, 250, 251, true, 1},
        {"continued in a later block", {"220-welcome\r\n220-more\r\n", "220 ready\r\n"}, 220, 0, true, 3},
        {"line split over blocks", {"2", "50-a\r", "\n250 b\r\n"}, 250, 0, true, 2},
        {"text after the final line", {"250 ok\r\n334 extra\r\n"}, 334, 0, false, 1},
        {"malformed code", {"2x0 odd\r\n"}, 250, 0, false, 1},
        {"short line", {"25\r\n"}, 250, 0, false, 1},
        {"ends without final line", {"250-a\r\n"}, 250, 0, false, 1},
        {"nothing", {}, 250, 0, false, 0},
    };
    for (const Case& c : cases) {
        size_t next = 0;
        CSmtpReplyReader reader;
        const bool matched = reader.Read(
            [&](char* buffer, size_t capacity) -> long {
                // Returning 0 tells the reader that the connection has ended.
                if (next >= c.blocks.size())
                    return 0;
                const std::string& b = c.blocks[next++];
                // Blocks have to fit the reader's buffer, because what exceeds its capacity is not
                // offered again.
                const size_t n = std::min(capacity, b.size());
                std::copy_n(b.data(), n, buffer);
                return static_cast<long>(n);
            },
            c.expected, c.alternative);
        // Reading stops at the first line whose code is not followed by "-". That is why the 334
        // after "250 ok" neither matches nor counts as a line.
        EXPECT_EQ(matched, c.matched) << c.name;
        EXPECT_EQ(reader.GetLines().size(), c.lines) << c.name;
    }

    // A reply that never ends is cut at its limit instead of growing without bound.
    CSmtpReplyReader reader;
    size_t calls = 0;
    EXPECT_FALSE(reader.Read(
        [&](char* buffer, size_t capacity) -> long {
            ++calls;
            const std::string line = "250-again\r\n";
            size_t n = 0;
            // Fills the buffer with whole lines of 11 bytes, each marked as continued, so the
            // reader never sees a final line.
            while (n + line.size() <= capacity) {
                std::copy(line.begin(), line.end(), buffer + n);
                n += line.size();
            }
            return static_cast<long>(n);
        },
        250));
    EXPECT_TRUE(reader.IsTooLong());
    // The limit may be passed by one block at most, since the size is known only after a block has
    // been read.
    EXPECT_LE(calls * CSmtpReplyReader::kBlockSize,
              CSmtpReplyReader::kMaxReplyBytes + CSmtpReplyReader::kBlockSize);
}

TEST(SmtpClient, MessageArrivesWithHeadersBodyAndEveryRecipient)
{
    REQUIRE_PYTHON_MODULES("aiosmtpd");
    AiosmtpdServer server({});
    ASSERT_TRUE(server.Started()) << server.Error();

    CSMTPClient client;
    client.SetHost("127.0.0.1");
    client.SetPort(server.Port());
    client.SetTimeout(5000);
    // Two lines begin with dots and the last has no line end, so both the doubling of dots and the
    // added line end are put to the test.
    const std::string body = "Channel 4 lost.\r\n.hidden line\r\n..two dots\r\nlast line";
    EXPECT_EQ(client.Send("Station <station@ground.example>",
                          "ops@ground.example, Night <night@ground.example>", "Alarm: signal", body),
              0)
        << client.GetErrorText();
    EXPECT_EQ(client.GetErrorText(), "The email message was sent successfully.");

    const auto mails = server.Mails();
    ASSERT_EQ(mails.size(), 1u);
    // The envelope carries bare addresses, whereas the header fields below keep the display names.
    EXPECT_EQ(mails[0].from, "station@ground.example");
    EXPECT_EQ(mails[0].recipients, (std::vector<std::string>{"ops@ground.example", "night@ground.example"}));
    const std::string& data = mails[0].data;
    EXPECT_EQ(HeaderValue(data, "To"), "<ops@ground.example>, Night <night@ground.example>");
    EXPECT_EQ(HeaderValue(data, "From"), "Station <station@ground.example>");
    EXPECT_EQ(HeaderValue(data, "Subject"), "Alarm: signal");
    // "Sun, 13 Dec 2026 14:05:09 +0000"
    const std::string date = HeaderValue(data, "Date");
    // The day has two digits and the zone five characters, so the length is fixed. The sign of the
    // zone then stands at index 26.
    ASSERT_EQ(date.size(), 31u) << date;
    EXPECT_TRUE(date[31 - 5] == '+' || date[31 - 5] == '-') << date;
    EXPECT_EQ(data.rfind("Date: ", 0), 0u);
    // The server undoes the dot stuffing: the body arrives as it was given.
    const size_t start = data.find("\r\n\r\n");
    // The first empty line ends the header. The body begins four characters later, after the two
    // line ends.
    ASSERT_NE(start, std::string::npos);
    EXPECT_EQ(data.substr(start + 4), body + "\r\n");
}

TEST(SmtpClient, LoginOverStartTls)
{
    REQUIRE_PYTHON_MODULES("aiosmtpd");
    REQUIRE_COMMANDS("openssl");
    AiosmtpdServer server(LoginOptions("s3cret pass", true));
    ASSERT_TRUE(server.Started()) << server.Error();

    // One server serves the three cases, and each differs from a good login in one thing at most:
    // the password or the authorities the client trusts.
    struct Case {
        const char* password;
        bool trusted;
        int result;
    } cases[] = {
        {"s3cret pass", true, 0},
        {"wrong", true, CSMTPClient::kLoginRefused},
        // A certificate nobody vouches for gets no password.
        {"s3cret pass", false, CSMTPClient::kTlsFailed},
    };
    // Counts the logins that should succeed, so that a mail delivered by a failed case would show
    // in the comparison at the end.
    size_t sent = 0;
    for (const Case& c : cases) {
        CSMTPClient client;
        client.SetHost("localhost");
        client.SetPort(server.Port());
        client.SetTimeout(5000);
        client.SetAuthentication(true, "station", c.password);
        // An empty file of authorities trusts nothing.
        const std::string empty = testutil::MakeTempDir("ca") + "/none.pem";
        testutil::WriteFileText(empty, "");
        client.SetCertificateFile(c.trusted ? server.CertificateFile() : empty);
        EXPECT_EQ(client.Send("station@ground.example", "ops@ground.example", "Login", "text"), c.result)
            << c.password << " " << client.GetErrorText() << " after " << client.GetLastCommand() << " got "
            << client.GetLastReply();
        // The last command is kept for diagnostics, so it must not give the password away either.
        EXPECT_EQ(client.GetLastCommand().find(c.password), std::string::npos);
        // The failed step is named; the password is never part of the text.
        const std::string text = client.GetErrorText();
        EXPECT_EQ(text.find(c.password), std::string::npos) << text;
        // This code has no wording of its own. The fallback text is expected, followed by the
        // reply code 535 with which the server turned the login down.
        if (c.result == CSMTPClient::kLoginRefused) {
            EXPECT_EQ(
                text,
                "an unknown error (-34) occurred (the server answered \"535\")");
        }
        // Just the beginning is compared, because the reason that follows comes from the TLS
        // handshake.
        if (c.result == CSMTPClient::kTlsFailed) {
            EXPECT_EQ(
                text.rfind("TLS with the SMTP server \"localhost\" could not be started (STARTTLS): ", 0), 0u)
                << text;
        }
        sent += c.result == 0;
    }
    const auto mails = server.Mails();
    // Stops the test when the count is wrong, since the next line reads the first mail.
    ASSERT_EQ(mails.size(), sent);
    EXPECT_TRUE(mails[0].tls);
}

TEST(SmtpClient, PasswordOnPlainConnectionOnlyWhenAllowed)
{
    REQUIRE_PYTHON_MODULES("aiosmtpd");
    AiosmtpdServer server(LoginOptions("pw", false));
    ASSERT_TRUE(server.Started()) << server.Error();
    // The server offers no STARTTLS but would accept the login in clear. The refusal in the first
    // round must therefore come from the client, and a single mail arrives from the two rounds.
    for (const bool allow : {false, true}) {
        CSMTPClient client;
        client.SetHost("127.0.0.1");
        client.SetPort(server.Port());
        client.SetTimeout(5000);
        client.SetAuthentication(true, "station", "pw");
        client.SetAllowPlainAuthentication(allow);
        EXPECT_EQ(client.Send("s@g.example", "o@g.example", "Plain", "x"),
                  allow ? 0 : CSMTPClient::kNoSecureConnection)
            << client.GetErrorText();
    }
    EXPECT_EQ(server.Mails().size(), 1u);
}

TEST(SmtpClient, ScriptedDialogues)
{
    // Used for a continued line of over 70000 bytes. The reply ends in a proper "250 ok" and must
    // still fail for its size.
    const std::string huge(70000, 'x');
    // One row is one dialogue: the server sends the greeting, accepts every command but the one
    // matching failOn, and the client must end with the given result. In the STARTTLS row the
    // changed EHLO reply merely offers the extension. The STARTTLS command itself then gets the
    // usual 250 where 220 is required, which is the refusal.
    struct Case {
        const char* name;
        // Each entry is sent as a block of its own, so a greeting can arrive in pieces.
        std::vector<std::string> greeting;
        const char* recipients;
        // The part after the "@" becomes the name in EHLO, as in "EHLO station.example". Without
        // an "@" the whole sender is used.
        const char* from;
        std::string failOn; // command prefix answered by failReply
        // An empty reply leaves the client waiting for its time-out, and so does a lone
        // "250-more", which promises a line that never comes.
        std::string failReply;
        // One refused recipient fails the whole mail, even though the second would be accepted. A
        // refused QUIT is reported too, although the message has been taken by then.
        int result;
        // These lines must appear exactly, including the blank after QUIT, but their order is not
        // checked.
        std::vector<std::string> mustSend;
    } cases[] = {
        {"greeting over two blocks",
         {"220-first\r\n", "220 last\r\n"},
         "a@b.example",
         "me@station.example",
         "",
         "",
         0,
         {"EHLO station.example", "MAIL FROM:<me@station.example>", "RCPT TO:<a@b.example>", "QUIT "}},
        {"sender without at sign", {"220 hi\r\n"}, "a@b.example", "station", "", "", 0, {"EHLO station"}},
        // A server without extensions: HELO after EHLO is refused as unknown.
        {"HELO when EHLO is unknown",
         {"220 hi\r\n"},
         "a@b.example",
         "me@s.example",
         "EHLO",
         "502 unknown command\r\n",
         0,
         {"EHLO s.example", "HELO s.example", "MAIL FROM:<me@s.example>"}},
        {"EHLO refused otherwise",
         {"220 hi\r\n"},
         "a@b.example",
         "me@s.example",
         "EHLO",
         "554 not you\r\n",
         CSMTPClient::kNoConnection,
         {"QUIT "}},
        {"STARTTLS offered but refused",
         {"220 hi\r\n"},
         "a@b.example",
         "me@s.example",
         "EHLO",
         "250-hello\r\n250 STARTTLS\r\n",
         CSMTPClient::kStartTlsRefused,
         {"STARTTLS", "QUIT "}},
        {"no recipients",
         {"220 hi\r\n"},
         " , ",
         "me@s.example",
         "",
         "",
         CSMTPClient::kNoRecipients,
         {"QUIT "}},
        {"bad greeting",
         {"554 go away\r\n"},
         "a@b.example",
         "me@s.example",
         "",
         "",
         CSMTPClient::kNoConnection,
         {"QUIT "}},
        {"recipient refused",
         {"220 hi\r\n"},
         "a@b.example, c@d.example",
         "me@s.example",
         "RCPT TO:<a",
         "550 no\r\n",
         CSMTPClient::kRecipientRefused,
         {"QUIT "}},
        {"sender refused",
         {"220 hi\r\n"},
         "a@b.example",
         "me@s.example",
         "MAIL",
         "451 later\r\n",
         CSMTPClient::kSenderRefused,
         {"QUIT "}},
        {"data refused",
         {"220 hi\r\n"},
         "a@b.example",
         "me@s.example",
         "DATA",
         "554 no\r\n",
         CSMTPClient::kBodyRefused,
         {"QUIT "}},
        {"end of data refused",
         {"220 hi\r\n"},
         "a@b.example",
         "me@s.example",
         ".",
         "552 too big\r\n",
         CSMTPClient::kBodyRefused,
         {"QUIT "}},
        {"quit refused",
         {"220 hi\r\n"},
         "a@b.example",
         "me@s.example",
         "QUIT",
         "500 what\r\n",
         CSMTPClient::kQuitRefused,
         {}},
        {"huge reply",
         {"220 hi\r\n"},
         "a@b.example",
         "me@s.example",
         "EHLO",
         "250-" + huge + "\r\n250 ok\r\n",
         CSMTPClient::kNoConnection,
         {}},
        {"malformed reply",
         {"220 hi\r\n"},
         "a@b.example",
         "me@s.example",
         "MAIL",
         "2S0 ok\r\n",
         CSMTPClient::kSenderRefused,
         {}},
        {"reply that never ends",
         {"220 hi\r\n"},
         "a@b.example",
         "me@s.example",
         "EHLO",
         "250-more\r\n",
         CSMTPClient::kNoConnection,
         {}},
        {"silent server",
         {"220 hi\r\n"},
         "a@b.example",
         "me@s.example",
         "EHLO",
         "",
         CSMTPClient::kNoConnection,
         {}},
    };
    for (const Case& c : cases) {
        const auto accept = Accepting();
        // The handler refers to the case and to accept, which both outlive the server because it
        // is declared after them. An empty failOn needs its own test, as an empty prefix would
        // match any line. "EHLO" does not match "HELO", so the second greeting gets through, and
        // "." can match nothing but the end of the data, since the body is "b".
        ScriptedServer server(c.greeting, [&](const std::string& line) {
            if (!c.failOn.empty() && line.rfind(c.failOn, 0) == 0)
                return c.failReply;
            return accept(line);
        });
        CSMTPClient client;
        client.SetHost("127.0.0.1");
        client.SetPort(server.Port());
        // Kept short because the rows with a missing or unfinished reply run until the time-out.
        client.SetTimeout(300);
        // The steady clock is not moved by changes of the system time.
        const auto begin = std::chrono::steady_clock::now();
        EXPECT_EQ(client.Send(c.from, c.recipients, "s", "b"), c.result) << c.name;
        EXPECT_EQ(client.GetLastError(), c.result) << c.name;
        // Nothing waits out the default time-out of 30 s instead of the one set.
        EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(15)) << c.name;
        const auto lines = server.Lines();
        for (const std::string& must : c.mustSend)
            EXPECT_NE(std::find(lines.begin(), lines.end(), must), lines.end()) << c.name << ": " << must;
        // An empty recipient list is found before any RCPT goes out, yet the client still takes
        // its leave with QUIT.
        if (c.result == CSMTPClient::kNoRecipients) {
            EXPECT_EQ(
                std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.rfind("RCPT", 0) == 0; }),
                0);
        }
    }

    // Never connects: a null message is refused at once, and below the object just turns codes
    // into text.
    CSMTPClient none;
    EXPECT_EQ(none.SendMessage(nullptr), CSMTPClient::kNoMessage);
    none.SetHost("mail.example");
    struct Text {
        int code;
        const char* text;
    } texts[] = {
        {-10, "no message was supplied"},
        {-30, "a connection to the SMTP server \"mail.example\" could not be established"},
        {-32,
         "the SMTP server \"mail.example\" offers no TLS (STARTTLS), and logging in over a plain connection "
         "is not allowed"},
        {-33, "the SMTP server \"mail.example\" offers TLS but did not start it (STARTTLS)"},
        {-34, "an unknown error (-34) occurred"},
        {-35, "TLS with the SMTP server \"mail.example\" could not be started (STARTTLS)"},
        {-50, "no recipients were specified"},
        {-80, "the connection to the SMTP server \"mail.example\" could not be closed"},
        {-99, "an unknown error (-99) occurred"},
    };
    for (const Text& t : texts) {
        // The code is set directly. No server has answered, so -34 gives the bare fallback here,
        // without the reply code seen after a refused login.
        none.LastError = t.code;
        EXPECT_EQ(none.GetErrorText(), t.text);
    }
}

namespace {

// An alarm as a station with a non-ASCII name sends it.
const char* const kStationFrom = "Station Z\xC3\xBCrich <station@ground.example>";
// The literal is broken before the "C" because a hexadecimal escape takes in every hexadecimal
// digit that follows, and the letter would become part of the degree sign's last byte.
const char* const kAlarmSubject = "Z\xC3\xBCrich significant alarm: dish at 45 \xC2\xB0"
                                  "C";
// Split for the same reason. The text also has a line that begins with a dot and a last line
// without an end.
const char* const kAlarmBody = "Temp\xC3\xA9rature 45 \xC2\xB0"
                               "C \xC3\xA0 Z\xC3\xBCrich.\r\n.a line with a dot\r\nlast";

} // namespace

// Each message is formatted, decoded again and compared with what a reader should see. The wire
// form itself must be pure 7-bit text in lines of at most 78 characters.
TEST(MailMessage, FormatDeclaresUtf8AndFoldsLines)
{
    REQUIRE_PYTHON_MODULES("email");
    // Far over the 998 characters that mail allows in a line. ASCII alone is thus not enough for
    // 7bit, and the body has to be broken up as quoted-printable.
    const std::string longAscii(2000, 'x');
    std::string longSubject = "Alarm report "; // puts characters across where a cut by bytes would fall
    // Each piece has 12 characters in 14 bytes, so the subject comes to 293 bytes and needs
    // several encoded words. None of them may end inside a character.
    for (int i = 0; i < 20; ++i)
        longSubject += "\xCE\xA9mega 45 \xC2\xB0"
                       "C ";
    std::string words;
    // 200 characters of plain words, the last followed by a blank. Folding must bring them back
    // unchanged, with no blank lost or added.
    for (int i = 0; i < 30; ++i)
        words += "word" + std::to_string(i) + " ";
    // The first three texts go in and the next two must come out. Text that merely looks like an
    // encoded word has to be encoded itself, or a reader would decode it.
    struct Case {
        const char* name;
        std::string from, subject, body;
        // In the malformed row a lone lead byte becomes one replacement character and the "("
        // after it survives. The three bytes of the invalid sequence E0 80 80 become three of
        // them.
        std::string subjectRead, bodyRead; // as a reader must decode them
        // The body alone decides this: a subject with accents still goes with 7bit when the body
        // is short ASCII.
        const char* transfer;
    } cases[] = {
        {"ASCII", "station@ground.example", "Alarm: signal", "Channel 4 lost.\nnext", "Alarm: signal",
         "Channel 4 lost.\r\nnext\r\n", "7bit"},
        {"accents", kStationFrom, kAlarmSubject, kAlarmBody, kAlarmSubject, std::string(kAlarmBody) + "\r\n",
         "quoted-printable"},
        {"long subject of many characters", "s@g.example", longSubject, "x", longSubject, "x\r\n", "7bit"},
        {"long ASCII subject folds at blanks", "s@g.example", words, "x", words, "x\r\n", "7bit"},
        {"a word longer than a line", "s@g.example", "id " + std::string(100, 'k'), "x",
         "id " + std::string(100, 'k'), "x\r\n", "7bit"},
        {"text that looks encoded", "s@g.example", "=?UTF-8?B?QQ==?= is literal", "x",
         "=?UTF-8?B?QQ==?= is literal", "x\r\n", "7bit"},
        {"long body line", "s@g.example", "s", longAscii, "s", longAscii + "\r\n", "quoted-printable"},
        {"blanks at line ends and equals signs", "s@g.example", "s", "a = b \t\n\xC3\xBC \n=\n", "s",
         "a = b \t\r\n\xC3\xBC \r\n=\r\n", "quoted-printable"},
        {"malformed UTF-8 becomes U+FFFD", "s@g.example", "bad \xFF end", "c\xC3(d \xE0\x80\x80",
         "bad \xEF\xBF\xBD end", "c\xEF\xBF\xBD(d \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\r\n",
         "quoted-printable"},
        {"line ends of CR alone", "s@g.example", "s", "a\rb\r\rc", "s", "a\r\nb\r\n\r\nc\r\n", "7bit"},
    };
    for (const Case& c : cases) {
        // Adds the name of the case to any failure below.
        SCOPED_TRACE(c.name);
        CMailMessage message(c.from, "ops@ground.example, Nacht Schicht \xC3\x9C <night@ground.example>",
                             c.subject, c.body);
        // The date is passed in, so the result does not depend on the clock.
        const std::string wire = message.Format("Sun, 13 Dec 2026 14:05:09 +0000");
        const smtptest::DecodedMail m = smtptest::DecodeMail(wire);
        EXPECT_EQ(m.defects, "") << wire;
        EXPECT_TRUE(m.sevenBit) << wire;
        EXPECT_LE(m.longestLine, 78u) << wire;
        EXPECT_EQ(m.mimeVersion, "1.0");
        EXPECT_EQ(m.contentType, "text/plain");
        EXPECT_EQ(m.charset, "utf-8");
        EXPECT_EQ(m.transferEncoding, c.transfer);
        EXPECT_EQ(m.subject, c.subjectRead) << wire;
        EXPECT_EQ(m.body, c.bodyRead) << wire;
        // The decoder gives a bare address without the brackets that the client puts around it.
        EXPECT_EQ(m.to, "ops@ground.example, Nacht Schicht \xC3\x9C <night@ground.example>") << wire;
        // The field is a std::string, so this compares the text and not the pointers. One case
        // uses the sender with accents.
        if (c.from == kStationFrom) {
            EXPECT_EQ(m.from, kStationFrom) << wire;
        }
    }
    // What needs no encoding goes as it is.
    const std::string plain = CMailMessage("a@b.example", "c@d.example", "Alarm: signal", "x").Format("d");
    // The line ends on both sides show that the subject stands on one line, neither encoded nor
    // folded.
    EXPECT_NE(plain.find("\r\nSubject: Alarm: signal\r\n"), std::string::npos) << plain;
}

TEST(SmtpClient, NonAsciiMailOverStartTlsWithAndWithoutLogin)
{
    REQUIRE_PYTHON_MODULES("aiosmtpd", "email");
    REQUIRE_COMMANDS("openssl");
    // The first server takes no mail before STARTTLS and asks for no login.
    AiosmtpdOptions tlsOnly;
    tlsOnly.starttls = true;
    tlsOnly.requireStarttls = true;
    AiosmtpdServer first(tlsOnly);
    ASSERT_TRUE(first.Started()) << first.Error();
    AiosmtpdServer second(LoginOptions("s3cret", true));
    ASSERT_TRUE(second.Started()) << second.Error();

    // Each server gets exactly one mail. The first proves that TLS is started even when there is
    // no login to protect, the second adds the login.
    for (AiosmtpdServer* server : {&first, &second}) {
        const bool login = server == &second;
        SCOPED_TRACE(login ? "with a login" : "without a login");
        CSMTPClient client;
        client.SetHost("localhost");
        client.SetPort(server->Port());
        client.SetTimeout(5000);
        client.SetCertificateFile(server->CertificateFile());
        if (login)
            client.SetAuthentication(true, "station", "s3cret");
        ASSERT_EQ(client.Send(kStationFrom, "ops@ground.example", kAlarmSubject, kAlarmBody), 0)
            << client.GetErrorText();
        const auto mails = server->Mails();
        ASSERT_EQ(mails.size(), 1u);
        EXPECT_TRUE(mails[0].tls);
        // The data is decoded as the server received it, so the encoding has passed through the
        // doubling of dots and the TLS connection.
        const smtptest::DecodedMail m = smtptest::DecodeMail(mails[0].data);
        EXPECT_EQ(m.defects, "");
        EXPECT_EQ(m.charset, "utf-8");
        EXPECT_EQ(m.subject, kAlarmSubject);
        EXPECT_EQ(m.from, kStationFrom);
        // The server undid the dot stuffing; the body arrives as it was given.
        EXPECT_EQ(m.body, std::string(kAlarmBody) + "\r\n");
    }

    // A certificate nobody vouches for: nothing is sent, in clear or not, and
    // the text names TLS.
    CSMTPClient untrusted;
    untrusted.SetHost("localhost");
    untrusted.SetPort(first.Port());
    untrusted.SetTimeout(5000);
    const std::string none = testutil::MakeTempDir("ca") + "/none.pem";
    testutil::WriteFileText(none, "");
    untrusted.SetCertificateFile(none);
    // The sender has no password at stake here, and the missing trust still ends the attempt.
    EXPECT_EQ(untrusted.Send("s@g.example", "o@g.example", "s", "b"), CSMTPClient::kTlsFailed);
    EXPECT_NE(untrusted.GetErrorText().find("TLS with the SMTP server \"localhost\" could not be started"),
              std::string::npos)
        << untrusted.GetErrorText();
    // The one mail is that of the loop above, so the attempt without trust has delivered nothing.
    EXPECT_EQ(first.Mails().size(), 1u);
}

// No control character but blank and tab reaches a header field or a command
// line, whichever field it came in by: a NUL, a bare CR or LF, DEL, an escape
// or a C1 control is dropped, and what is left goes as it was.
TEST(SmtpClient, ControlCharactersNeverReachHeadersOrCommands)
{
    // Each control is a sequence put into the middle of a field. The escape row loses its first
    // byte but keeps "[2J", and NEL is one character of two bytes that must go together.
    struct Control {
        const char* name;
        // A std::string can hold a NUL when built with a length, whereas a literal would end at it
        // and leave nothing to test.
        std::string bytes;
        std::string kept; // what is left of the bytes
    } controls[] = {
        {"NUL", std::string(1, '\0'), ""},
        {"CR", "\r", ""},
        {"LF", "\n", ""},
        {"a forged field", "\r\nBcc: x@y.example", "Bcc: x@y.example"},
        {"DEL", "\x7F", ""},
        {"ESC", "\x1B[2J", "[2J"},
        {"NEL (C1)", "\xC2\x85", ""},
        {"SOH", "\x01", ""},
    };
    enum Field { kFrom, kTo, kSubject };
    // Indexed by Field, so the order must be that of the enumeration.
    const char* fieldNames[] = {"From", "To", "Subject"};
    for (const Control& control : controls) {
        for (const Field field : {kFrom, kTo, kSubject}) {
            SCOPED_TRACE(std::string(control.name) + " in " + fieldNames[field]);
            auto with = [&](const std::string& before, const std::string& after, bool here) {
                return here ? before + control.bytes + after : before + after;
            };
            const std::string from = with("Sta", "tion <station@ground.example>", field == kFrom);
            // The bytes sit inside the address itself, so they would reach both the To field and
            // the RCPT command.
            const std::string to = with("ops@gro", "und.example", field == kTo);
            const std::string subject = with("Alarm", ": signal", field == kSubject);

            ScriptedServer server({"220 hi\r\n"}, Accepting());
            CSMTPClient client;
            client.SetHost("127.0.0.1");
            client.SetPort(server.Port());
            client.SetTimeout(5000);
            EXPECT_EQ(client.Send(from, to, subject, "body"), 0) << client.GetErrorText();
            const auto lines = server.Lines();
            // The recorded lines are followed with one flag: DATA opens the header and the first
            // empty line closes it, so commands and body text are not taken for fields.
            bool inHeader = false;
            std::map<std::string, std::string> header;
            for (const std::string& line : lines) {
                // The cast makes bytes above 0x7F large numbers; as signed characters they would
                // be negative and count as controls.
                for (char c : line)
                    EXPECT_FALSE((uint8_t(c) < 0x20 && c != '\t') || c == 0x7F)
                        << "control " << int(uint8_t(c)) << " in \"" << line << "\"";
                // The bytes of a C1 control are above 0x7F and pass the test before, so this one
                // is looked for by itself.
                EXPECT_EQ(line.find("\xC2\x85"), std::string::npos) << line;
                if (line == "DATA") {
                    inHeader = true;
                } else if (inHeader && line.empty()) {
                    inHeader = false;
                } else if (inHeader) {
                    const size_t colon = line.find(':');
                    // These fields are too short to be folded, so each header line must have a
                    // name and a colon.
                    ASSERT_NE(colon, std::string::npos) << line;
                    // Splits at the first colon and keeps the blank after it, which is why the
                    // expected values begin with one.
                    header[line.substr(0, colon)] = line.substr(colon + 1);
                }
            }
            // The letters "Bcc:" may remain inside another field, but must not begin a line.
            EXPECT_EQ(header.count("Bcc"), 0u) << "a forged field";
            const std::string kept = field == kFrom ? control.kept : "";
            // Looking up an absent field gives an empty string, so a lost field fails the
            // comparison as well.
            EXPECT_EQ(header["From"], " Sta" + kept + "tion <station@ground.example>");
            const std::string toKept = field == kTo ? control.kept : "";
            EXPECT_EQ(header["To"], " <ops@gro" + toKept + "und.example>");
            EXPECT_NE(std::find(lines.begin(), lines.end(), "RCPT TO:<ops@gro" + toKept + "und.example>"),
                      lines.end());
            const std::string subjectKept = field == kSubject ? control.kept : "";
            EXPECT_EQ(header["Subject"], " Alarm" + subjectKept + ": signal");
        }
    }
}
