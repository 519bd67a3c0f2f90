#pragma once
// Holds a started program at an exact step of its start: traced from its exec
// (StartOptions::traced), its main thread runs until it enters the system call
// the test names and stays there, stopped, until the test lets it go. Only the
// main thread is held; threads it starts run on. The moment two starts meet, or
// a copy that stays stopped right after it took the lock, is so made every time
// instead of hoped for.
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

namespace programtest {

class SyscallHold {
public:
    // The program must have been started traced; it waits at its exec.
    explicit SyscallHold(pid_t pid) : m_pid(pid)
    {
        int status = 0;
        m_ready = ::waitpid(m_pid, &status, 0) == m_pid && WIFSTOPPED(status) &&
                  ::ptrace(PTRACE_SETOPTIONS, m_pid, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) == 0;
        if (!m_ready)
            m_why = std::string("the program could not be traced: ") + std::strerror(errno);
    }
    SyscallHold(const SyscallHold&) = delete;
    SyscallHold& operator=(const SyscallHold&) = delete;
    ~SyscallHold() { Release(); }

    // Runs the program until its main thread enters a system call for which
    // matches(number, arguments) holds: true with it held there; false (why says so) when it
    // ended first, which reaps it.
    template <typename Matches> bool RunUntil(Matches matches)
    {
        if (!m_ready)
            return false;
        int signal = 0;
        for (;;) {
            if (::ptrace(PTRACE_SYSCALL, m_pid, nullptr,
                         reinterpret_cast<void*>(static_cast<intptr_t>(signal))) != 0) {
                m_why = std::string("ptrace: ") + std::strerror(errno);
                return false;
            }
            signal = 0;
            int status = 0;
            if (::waitpid(m_pid, &status, 0) != m_pid || WIFEXITED(status) || WIFSIGNALED(status)) {
                m_ready = false;
                m_ended = true;
                m_why = "the program ended before the call";
                return false;
            }
            if (!WIFSTOPPED(status))
                continue;
            if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
                signal = WSTOPSIG(status); // the program's own signal, passed on
                continue;
            }
            __ptrace_syscall_info info{};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, m_pid, sizeof info, &info) <= 0) {
                m_why = std::string("PTRACE_GET_SYSCALL_INFO: ") + std::strerror(errno);
                return false;
            }
            if (info.op == PTRACE_SYSCALL_INFO_ENTRY && matches(info.entry.nr, info.entry.args)) {
                m_held = true;
                return true;
            }
        }
    }

    // What the held program's descriptor leads to.
    std::string PathOf(uint64_t fd) const
    {
        char buffer[4096];
        const std::string link = "/proc/" + std::to_string(m_pid) + "/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

    // A string of the held program's memory (a path it passes to a call).
    std::string StringAt(uint64_t address) const
    {
        const std::string memory = "/proc/" + std::to_string(m_pid) + "/mem";
        const int fd = ::open(memory.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return std::string();
        char buffer[4096];
        const ssize_t n = ::pread(fd, buffer, sizeof buffer, static_cast<off_t>(address));
        ::close(fd);
        if (n <= 0)
            return std::string();
        return std::string(buffer, ::strnlen(buffer, static_cast<size_t>(n)));
    }

    // Lets the program go on untraced; the call it was held at proceeds.
    void Release()
    {
        if (m_ready)
            ::ptrace(PTRACE_DETACH, m_pid, nullptr, nullptr);
        m_ready = false;
        m_held = false;
    }

    bool Held() const { return m_held; }
    // The program ended (and was reaped) while it ran traced.
    bool Ended() const { return m_ended; }
    const std::string& Why() const { return m_why; }

private:
    pid_t m_pid;
    bool m_ready = false;
    bool m_held = false;
    bool m_ended = false;
    std::string m_why;
};

} // namespace programtest
