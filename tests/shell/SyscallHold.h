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
    // The program must have been started traced; it waits at its exec. pid is the caller's own
    // record of the process: the hold sets it to -1 once it has reaped the process, so that
    // nothing signals that id afterwards (it may by then be another process's).
    explicit SyscallHold(pid_t& pid) : m_pid(pid), m_id(pid)
    {
        int status = 0;
        if (!Wait(&status, "the program could not be traced"))
            return;
        if (!WIFSTOPPED(status)) {
            m_why =
                "the program could not be traced: it " + Ending(status) + " without stopping to be traced";
            return;
        }
        m_traced = true;
        if (::ptrace(PTRACE_SETOPTIONS, m_id, nullptr, PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL) != 0) {
            m_why =
                std::string("the program could not be traced: PTRACE_SETOPTIONS: ") + std::strerror(errno);
            return;
        }
        m_ready = true;
    }
    SyscallHold(const SyscallHold&) = delete;
    SyscallHold& operator=(const SyscallHold&) = delete;
    ~SyscallHold() { Release(); }

    // Runs the program until its main thread enters a system call for which
    // matches(number, arguments) holds: true with it held there; false (why says so) when it
    // ended first, which reaps it (and clears the caller's record of it).
    template <typename Matches> bool RunUntil(Matches matches)
    {
        if (!m_ready)
            return false;
        int signal = 0;
        for (;;) {
            if (::ptrace(PTRACE_SYSCALL, m_id, nullptr,
                         reinterpret_cast<void*>(static_cast<intptr_t>(signal))) != 0) {
                m_why = std::string("ptrace: ") + std::strerror(errno);
                return false;
            }
            signal = 0;
            int status = 0;
            if (!Wait(&status, "the program could not be followed"))
                return false;
            if (WIFEXITED(status) || WIFSIGNALED(status)) {
                m_why = "the program " + Ending(status) + " before the call";
                return false;
            }
            if (!WIFSTOPPED(status))
                continue;
            if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
                signal = WSTOPSIG(status); // the program's own signal, passed on
                continue;
            }
            __ptrace_syscall_info info{};
            if (::ptrace(PTRACE_GET_SYSCALL_INFO, m_id, sizeof info, &info) <= 0) {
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
        const std::string link = "/proc/" + std::to_string(m_id) + "/fd/" + std::to_string(fd);
        const ssize_t n = ::readlink(link.c_str(), buffer, sizeof buffer);
        return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
    }

    // A string of the held program's memory (a path it passes to a call).
    std::string StringAt(uint64_t address) const
    {
        const std::string memory = "/proc/" + std::to_string(m_id) + "/mem";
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

    // Lets the program go on untraced; the call it was held at proceeds. Nothing is asked of a
    // process the caller's record no longer names (the caller reaped it).
    void Release()
    {
        if (m_traced && m_pid > 0)
            ::ptrace(PTRACE_DETACH, m_id, nullptr, nullptr);
        m_traced = false;
        m_ready = false;
        m_held = false;
    }

    bool Held() const { return m_held; }
    // The program ended, and the hold reaped it.
    bool Ended() const { return m_ended; }
    const std::string& Why() const { return m_why; }

private:
    // Waits for the next change of the program; once it has ended it is reaped, and no longer
    // named by the caller's record. False, with why, when there is nothing to wait for.
    bool Wait(int* status, const char* what)
    {
        pid_t got;
        while ((got = ::waitpid(m_id, status, 0)) < 0 && errno == EINTR) {
        }
        if (got != m_id) {
            m_why = std::string(what) + ": waitpid: " + std::strerror(errno);
            m_ready = false;
            return false;
        }
        if (WIFEXITED(*status) || WIFSIGNALED(*status)) {
            m_pid = -1;
            m_ended = true;
            m_traced = false;
            m_ready = false;
        }
        return true;
    }
    static std::string Ending(int status)
    {
        if (WIFSIGNALED(status))
            return "was ended by signal " + std::to_string(WTERMSIG(status)) + " (" +
                   ::strsignal(WTERMSIG(status)) + ")";
        return "ended with status " + std::to_string(WEXITSTATUS(status));
    }

    pid_t& m_pid;
    const pid_t m_id;
    bool m_traced = false;
    bool m_ready = false;
    bool m_held = false;
    bool m_ended = false;
    std::string m_why;
};

} // namespace programtest
