// Scheduled passes (registry values and look-ups in the pass table) and the download of
// prediction data from a server the test starts.
#include "common/TestUtil.h"
#include "core/Registry.h"
#include "navigation/OrbitEngine.h"
#include "navigation/PredDataFile.h"
#include "navigation/SchedulePass.h"
#include "platform/base/Internet.h"
#include "platform/base/TimeFormat.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Tests scheduled passes and prediction downloads from end to end. A pass is written to the
// registry and read back, then resolved through a hand-built day record, where satellite id and
// pass index select the values. Downloads run against a Python server started as a child process,
// which must report its port before a URL can be built. The download tests share one session and
// folder across their steps, so files and trust settings from earlier steps still count later.
const std::string kPassKey = "Software\\Brellin\\Zelk\\Test schedule\\Pass 1";

// Copies the value's bytes in the machine's own order, which works at unaligned offsets too. The
// offset plus the value's size must stay inside the record, as nothing is checked here.
template <typename T> void Put(std::vector<uint8_t>& record, size_t offset, T value)
{
    std::memcpy(record.data() + offset, &value, sizeof value);
}

// A local server: /elements.txt, /empty (200 with no body), /missing (404 with an error page),
// /cut (promises more than it sends), and https with a certificate of its own when asked.
class LocalServer {
public:
    // Starts the server and waits until it reports its process id and port. Any failure leaves the
    // port at 0, so a test must check Running() before it uses a URL.
    explicit LocalServer(bool https = false)
    {
        const std::string dir = testutil::MakeTempDir("server");
        // Binding to port 0 lets the system pick a free port, so parallel runs do not collide. The
        // socket already listens when the line is printed, and the flush matters because output to
        // a pipe is buffered.
        std::string script = R"PY(
import http.server, os, ssl, sys
class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, *args): pass
    def do_GET(self):
        if self.path == '/elements.txt':
            body = b'NOAA 19\n1 33591U 09005A   24101.41666667\n'
            self.send_response(200); self.send_header('Content-Length', str(len(body))); self.end_headers()
            self.wfile.write(body)
        elif self.path == '/empty':
            self.send_response(200); self.send_header('Content-Length', '0'); self.end_headers()
        elif self.path == '/moved':
            self.send_response(302); self.send_header('Location', '/elements.txt'); self.end_headers()
        elif self.path == '/to-file':
            self.send_response(302); self.send_header('Location', 'file:///etc/passwd'); self.end_headers()
        elif self.path == '/cut':
            self.send_response(200); self.send_header('Content-Length', '100000'); self.end_headers()
            self.wfile.write(b'partial'); self.wfile.flush()
            self.connection.shutdown(2)
        else:
            body = b'<html>Not here</html>'
            self.send_response(404); self.send_header('Content-Length', str(len(body))); self.end_headers()
            self.wfile.write(body)
server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
if len(sys.argv) > 1:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(os.getpid(), server.server_address[1], flush=True)
server.serve_forever()
)PY";
        testutil::WriteFileText(dir + "/server.py", script);
        // With exec, Python takes the place of the shell that popen starts, so pclose waits for
        // the server itself.
        std::string command = "exec " + testutil::PythonPath() + " " + dir + "/server.py";
        if (https) {
            m_certificate = dir + "/cert.pem";
            const std::string key = dir + "/key.pem";
            std::string out;
            if (testutil::RunCommand("openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
                                     "-addext subjectAltName=DNS:localhost -keyout " +
                                         key + " -out " + m_certificate + " 2>&1",
                                     &out) != 0)
                return;
            command += " " + m_certificate + " " + key;
        }
        m_pipe = popen(command.c_str(), "r");
        // Blocks until the server prints its line. A server that dies first closes the pipe, and
        // fewer than two numbers are read.
        if (m_pipe && std::fscanf(m_pipe, "%d %d", &m_pid, &m_port) != 2)
            m_port = 0;
    }
    ~LocalServer()
    {
        // The signal has to come before pclose, which waits for the child to end; the server loop
        // would otherwise run on and the test would hang.
        if (m_pid > 0)
            kill(m_pid, SIGTERM);
        if (m_pipe)
            pclose(m_pipe);
    }
    bool Running() const { return m_port > 0; }
    std::string Url(const std::string& path, const char* scheme = "http",
                    const char* host = "127.0.0.1") const
    {
        return std::string(scheme) + "://" + host + ":" + std::to_string(m_port) + path;
    }
    const std::string& Certificate() const { return m_certificate; }

private:
    FILE* m_pipe = nullptr;
    // Stays 0 until the server reports itself. The destructor signals only a positive id, since
    // kill with 0 would reach the test's own process group.
    int m_pid = 0;
    int m_port = 0;
    std::string m_certificate;
};

} // namespace

TEST(SchedulePass, RegistryValuesAndDefaults)
{
    CSchedulePass pass;
    // The default is 23:59:59 on 1 January 1970, counted in seconds, rather than zero.
    EXPECT_EQ(pass.m_gmtDate, 86399);
    EXPECT_EQ(pass.m_satelliteId, -1);
    EXPECT_EQ(pass.m_passIndex, -1);
    pass.m_gmtDate = 1712707200; // 10 April 2024
    pass.m_satelliteId = 7;
    pass.m_passIndex = 3;
    pass.m_enabled = true;
    pass.m_edited = true;
    ASSERT_TRUE(pass.WriteRegistry(plat::HKEY_CURRENT_USER, kPassKey));
    // The date is stored as an eight-byte binary value, so it is read back raw to pin the stored
    // form and not just the round trip.
    int64_t raw = 0;
    HKEY key = nullptr;
    ASSERT_EQ(OpenRegistryKey(plat::HKEY_CURRENT_USER, kPassKey, &key, nullptr, false), 0);
    EXPECT_EQ(ReadRegistryBinary(&key, "GMT date", &raw, sizeof raw), 0);
    EXPECT_EQ(raw, 1712707200);
    // A key without "Edited" keeps the flag it had.
    plat::RegDeleteValue(key, "Edited");
    plat::RegCloseKey(key);

    CSchedulePass read;
    // Set beforehand so that the flag can only be true afterwards if the read left it alone.
    read.m_edited = true;
    ASSERT_TRUE(read.ReadRegistry(plat::HKEY_CURRENT_USER, kPassKey, false));
    EXPECT_EQ(read.m_gmtDate, 1712707200);
    EXPECT_EQ(read.m_satelliteId, 7);
    EXPECT_EQ(read.m_passIndex, 3);
    EXPECT_TRUE(read.m_enabled);
    EXPECT_TRUE(read.m_edited);
    // Reset first: the default comes back and is written back.
    ASSERT_EQ(OpenRegistryKey(plat::HKEY_CURRENT_USER, kPassKey, &key, nullptr, false), 0);
    plat::RegDeleteValue(key, "Edited");
    plat::RegCloseKey(key);
    ASSERT_TRUE(read.ReadRegistry(plat::HKEY_CURRENT_USER, kPassKey, true));
    EXPECT_FALSE(read.m_edited);
    // Neither true nor false gives 9, so a 0 here shows that the default really was written to the
    // key.
    uint32_t edited = 9;
    EXPECT_EQ(ReadRegistryDword(plat::HKEY_CURRENT_USER, kPassKey, "Edited", &edited, 9), 0);
    EXPECT_EQ(edited, 0u);

    CSchedulePass copy(read);
    EXPECT_EQ(copy.m_satelliteId, 7);
    copy.SetDefaults();
    EXPECT_EQ(copy.m_satelliteId, -1);
}

TEST(SchedulePass, LooksItsPassUpInTheTable)
{
    std::vector<uint8_t> record(kPassDayRecordSize, 0);
    // The columns hold 100 entries each, so entry p lies at the column's start plus p times the
    // value size: for p = 3 the start time is at 824 + 12 = 836.
    const int p = 3;
    Put<int32_t>(record, 824 + 4 * p, 36000);        // 10:00:00
    Put<int32_t>(record, 1224 + 4 * p, 36000 + 840); // 14 minutes later
    Put<int16_t>(record, 1624 + 2 * p, 14);
    Put<float>(record, 3424 + 4 * p, 2.5f);
    // This column counts minutes. The fraction 0.0078125 is 1/128, which a float holds exactly,
    // and 0.0078125 * 60 = 0.46875 s, cut to 468 ms.
    Put<float>(record, 3824 + 4 * p, 600.0078125f); // 10:00:00.468
    Put<float>(record, 4224 + 4 * p, 81.5f);
    // Satellite 7 has a full record; satellite 8 has 100 bytes, which end before the first column
    // used here.
    TPassTable table{{7, record}, {8, std::vector<uint8_t>(100, 0)}};

    CSchedulePass pass;
    pass.m_gmtDate = 1712707200;
    pass.m_satelliteId = 7;
    pass.m_passIndex = p;
    int64_t start = 0, end = 0;
    EXPECT_FALSE(pass.GetTimes(&start, &end, false)); // no table yet
    EXPECT_EQ(pass.GetDirectionText(false), "Unknown");
    // The pass only points at the table, which has to outlive its look-ups.
    pass.m_passTable = &table;
    ASSERT_TRUE(pass.GetTimes(&start, &end, false));
    // Table times are seconds from midnight and are added to the pass's date.
    EXPECT_EQ(start, 1712707200 + 36000);
    EXPECT_EQ(end, start + 840);
    {
        // The local form moves both times by the computer's present offset from UTC: five
        // hours west of Greenwich, all year round, in this zone.
        testutil::ZoneGuard zone("EST5");
        int64_t localStart = 0, localEnd = 0;
        ASSERT_TRUE(pass.GetTimes(&localStart, &localEnd, true));
        EXPECT_EQ(localStart, 1712707200 + 36000 - 5 * 3600);
        EXPECT_EQ(localEnd, localStart + 840);
    }
    EXPECT_EQ(pass.GetDurationMinutes(), 14);
    // Code 14 is 8 + 4 + 2: even means northbound, and the 4 on top of the 8 means overhead, which
    // outranks the east bit.
    EXPECT_EQ(pass.GetDirectionCode(), 14);
    EXPECT_EQ(pass.GetDirectionText(false), "Northbound, Overhead");
    EXPECT_EQ(pass.GetDirectionText(true), "N-O");
    // A reads the column at 4224 and B the one at 3424, so their order is the reverse of that in
    // the record.
    EXPECT_EQ(pass.GetTableValueA(), 81.5f);
    EXPECT_EQ(pass.GetTableValueB(), 2.5f);
    plat::SYSTEMTIME st;
    ASSERT_TRUE(pass.GetStartSystemTime(&st));
    EXPECT_EQ(st.wYear, 2024);
    EXPECT_EQ(st.wHour, 10);
    EXPECT_EQ(st.wMinute, 0);
    EXPECT_EQ(st.wSecond, 0);
    // The milliseconds show that this time comes from the float column of minutes; the column of
    // whole seconds could not supply them.
    EXPECT_EQ(st.wMilliseconds, 468);

    // 100 is one past the last entry and -1 is the unset default. Index 100 would still fall
    // inside the record, at 824 + 400 = 1224 in the next column, so a check of the record's length
    // alone would not stop it.
    for (int index : {100, -1}) {
        pass.m_passIndex = index;
        EXPECT_FALSE(pass.GetTimes(&start, nullptr, false));
        EXPECT_EQ(pass.GetDurationMinutes(), 0);
        EXPECT_FALSE(pass.GetStartSystemTime(&st));
        EXPECT_EQ(pass.GetDirectionText(true), "?-?");
    }
    // A satellite without a day record, and one whose record is too short.
    pass.m_passIndex = p;
    // Satellite 9 is missing from the table and 8 has the short record; both must give the same
    // failure, and zero for a value.
    for (int id : {9, 8}) {
        pass.m_satelliteId = id;
        EXPECT_FALSE(pass.GetTimes(&start, &end, false));
        EXPECT_EQ(pass.GetTableValueA(), 0.0f);
    }

    // Codes 4 and 5 give only the heading. From 8 upwards a side is added: west, east with the 2,
    // overhead with the 4, whether or not the 2 is set. Code 6 matches no form and gives the
    // unknown text.
    struct Text {
        int code;
        const char *longText, *shortText;
    } texts[] = {{4, "Northbound", "N"},
                 {5, "Southbound", "S"},
                 {8, "Northbound, to West", "N-W"},
                 {9, "Southbound, to West", "S-W"},
                 {10, "Northbound, to East", "N-E"},
                 {11, "Southbound, to East", "S-E"},
                 {12, "Northbound, Overhead", "N-O"},
                 {13, "Southbound, Overhead", "S-O"},
                 {15, "Southbound, Overhead", "S-O"},
                 {6, "Unknown", "?-?"}};
    for (const Text& t : texts) {
        EXPECT_EQ(CSchedulePass::GetPassDirectionText(t.code, false), t.longText);
        EXPECT_EQ(CSchedulePass::GetPassDirectionText(t.code, true), t.shortText);
    }
}

// The schedule's sampled tracks and the orbit engine's satellite track are two types: one
// program holds both, and each keeps its own shape when made, copied and freed.
TEST(SchedulePass, TracksKeepTheirShapeBesideTheOrbitEnginesTrack)
{
    CSchedulePass pass;
    pass.m_predictedTrack.count = 3;
    pass.m_predictedTrack.values[7] = {1.5, 2.5, 3.5};
    // The copy must carry its own samples, and the untouched edited track must stay empty beside
    // the filled one.
    const CSchedulePass copy(pass);
    EXPECT_EQ(copy.m_predictedTrack.count, 3);
    EXPECT_EQ(copy.m_predictedTrack.values[7], (std::vector<double>{1.5, 2.5, 3.5}));
    EXPECT_EQ(copy.m_editedTrack.count, 0);

    auto satellite = std::make_unique<TSatelliteTrack>();
    // Writes the last line of the array, so the check covers its full length; make_unique
    // value-initialises the rest, which is why the velocity reads zero.
    satellite->satellite[kMaxPassLines - 1] = {1, 2, 3};
    EXPECT_EQ(satellite->velocity[0][0], 0.0);
    EXPECT_EQ(satellite->satellite[kMaxPassLines - 1][2], 3.0);
}

TEST(PredDataFile, RegistryValues)
{
    const std::string keyPath = "Software\\Brellin\\Zelk\\Test prediction\\NOAA";
    CPredDataFile source(true, "https://example.org/weather.txt", "weather.txt");
    ASSERT_TRUE(source.WriteRegistry(plat::HKEY_CURRENT_USER, keyPath));
    // Starts from an empty object, so the values checked below can only come from the registry.
    CPredDataFile read;
    ASSERT_TRUE(read.ReadRegistry(plat::HKEY_CURRENT_USER, keyPath));
    EXPECT_TRUE(read.m_enabled);
    EXPECT_EQ(read.m_url, "https://example.org/weather.txt");
    EXPECT_EQ(read.m_fileName, "weather.txt");
    EXPECT_FALSE(read.m_downloaded);
    // Clears the object in memory; the key written above is not read again.
    read.SetDefaults();
    EXPECT_FALSE(read.m_enabled);
    EXPECT_TRUE(read.m_url.empty());
}

TEST(PredDataFile, DownloadFromALocalServer)
{
    REQUIRE_PYTHON_MODULES("http.server");
    LocalServer server;
    ASSERT_TRUE(server.Running());
    const std::string folder = testutil::MakeTempDir("download");
    plat::InternetSession session;
    // Time limits keep a stalled transfer from holding up the whole test run.
    session.SetTimeouts(10, 10);

    CPredDataFile file(true, server.Url("/elements.txt"), "weather.txt");
    std::string error;
    ASSERT_TRUE(file.Download(&session, folder, &error)) << error;
    EXPECT_TRUE(file.m_downloaded);
    EXPECT_EQ(testutil::ReadFileText(folder + "/weather.txt"), "NOAA 19\n1 33591U 09005A   24101.41666667\n");

    // An empty body gives an empty file, and success.
    CPredDataFile empty(true, server.Url("/empty"), "empty.txt");
    EXPECT_TRUE(empty.Download(&session, folder, &error)) << error;
    EXPECT_TRUE(fs::exists(folder + "/empty.txt"));
    EXPECT_EQ(fs::file_size(folder + "/empty.txt"), 0u);
    // A redirect inside http is followed.
    CPredDataFile moved(true, server.Url("/moved"), "moved.txt");
    EXPECT_TRUE(moved.Download(&session, folder, &error)) << error;
    // Equal sizes show that the body of the redirect's target was saved, not the empty body of the
    // 302 answer.
    EXPECT_EQ(fs::file_size(folder + "/moved.txt"), fs::file_size(folder + "/weather.txt"));

    // Failures leave the file that was there whole and no temporary file behind.
    struct Failure {
        // The reason is a piece of the expected error text, so each case has to fail for its own
        // cause. The cases cover server answers, refused schemes, file names that would leave the
        // folder or name no file, and a port where no server is expected.
        std::string url, fileName, reason;
    } failures[] = {
        {server.Url("/missing"), "weather.txt", "answered 404"},
        {server.Url("/cut"), "weather.txt", "failed"},
        {server.Url("/to-file"), "weather.txt", "failed"},
        {"file:///etc/passwd", "weather.txt", "Only http, https and ftp"},
        {"gopher://127.0.0.1/", "weather.txt", "Only http, https and ftp"},
        {server.Url("/elements.txt"), "../weather.txt", "not a plain file name"},
        {server.Url("/elements.txt"), "sub/weather.txt", "not a plain file name"},
        {server.Url("/elements.txt"), "..", "not a plain file name"},
        {server.Url("/elements.txt"), "", "not a plain file name"},
        {"http://127.0.0.1:1/elements.txt", "weather.txt", "failed"},
    };
    // The file from the first download is the reference: nearly all the cases below aim at that
    // same name.
    const std::string before = testutil::ReadFileText(folder + "/weather.txt");
    for (const Failure& f : failures) {
        SCOPED_TRACE(f.url + " " + f.fileName);
        CPredDataFile bad(true, f.url, f.fileName);
        // Set beforehand so that the check shows a failed download clearing the flag, and not
        // merely leaving it false.
        bad.m_downloaded = true;
        // Otherwise the text of the previous case could satisfy the search for the reason.
        error.clear();
        EXPECT_FALSE(bad.Download(&session, folder, &error));
        EXPECT_FALSE(bad.m_downloaded);
        EXPECT_NE(error.find(f.reason), std::string::npos) << error;
        EXPECT_EQ(testutil::ReadFileText(folder + "/weather.txt"), before);
    }
    // This is where "../weather.txt" would have landed.
    EXPECT_FALSE(fs::exists(fs::path(folder).parent_path() / "weather.txt"));
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(folder))
        ++entries;
    // The three are weather.txt, empty.txt and moved.txt; a leftover temporary file would make
    // four.
    EXPECT_EQ(entries, 3u);
    // A missing session is reported as a failure, even for a file that downloaded before.
    EXPECT_FALSE(file.Download(nullptr, folder, &error));
}

TEST(PredDataFile, CertificatesAreChecked)
{
    // The https server calls openssl to make its certificate.
    REQUIRE_COMMANDS("openssl");
    REQUIRE_PYTHON_MODULES("ssl");
    LocalServer server(true);
    ASSERT_TRUE(server.Running());
    const std::string folder = testutil::MakeTempDir("tls");
    CPredDataFile file(true, server.Url("/elements.txt", "https", "localhost"), "weather.txt");
    plat::InternetSession session;
    session.SetTimeouts(10, 10);
    std::string error;
    // A certificate nobody vouches for is refused.
    EXPECT_FALSE(file.Download(&session, folder, &error));
    // The refusal must come before anything is stored under the final name.
    EXPECT_FALSE(fs::exists(folder + "/weather.txt"));
    // Trusted, the same server delivers.
    session.SetCertificateFile(server.Certificate());
    EXPECT_TRUE(file.Download(&session, folder, &error)) << error;
    EXPECT_TRUE(fs::exists(folder + "/weather.txt"));
    // The certificate is for localhost, not for the address.
    CPredDataFile byAddress(true, server.Url("/elements.txt", "https"), "other.txt");
    EXPECT_FALSE(byAddress.Download(&session, folder, &error));
}
