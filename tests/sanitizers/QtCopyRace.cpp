// Two threads of this program race on a buffer: one fills it, the other copies it into a
// QByteArray, whose copy Qt's core library makes. Nothing orders the two, whichever comes first,
// so ThreadSanitizer reports the race every time, unless a suppression hides what Qt's libraries
// do on behalf of the program's own code. The suppressions' test runs it and requires the report.
#include <QByteArray>
#include <cstdio>
#include <thread>

namespace {

char g_buffer[4096];

// Not inlined: the report names the program's own side.
[[gnu::noinline]] void FillTheBuffer()
{
    for (size_t i = 0; i < sizeof g_buffer; ++i)
        g_buffer[i] = char(i);
}

[[gnu::noinline]] qsizetype CopyTheBuffer()
{
    const QByteArray copy(g_buffer, qsizetype(sizeof g_buffer));
    return copy.count(char(7));
}

} // namespace

int main()
{
    qsizetype sevens = 0;
    std::thread filler(FillTheBuffer);
    std::thread copier([&sevens] { sevens = CopyTheBuffer(); });
    filler.join();
    copier.join();
    // Said, so that the copy is not left out as unused.
    std::printf("%lld sevens\n", static_cast<long long>(sevens));
    return 0;
}
