#pragma once
// Named single-instance semaphores as lock files in $XDG_RUNTIME_DIR (a
// folder of the user's own in the temporary folder when that is not set). The lock is an advisory flock held
// for the life of the object, so it vanishes with a crashed owner. A name is
// local to the user's graphical session, as a desktop's named objects are: two
// logins of one user (another display, ssh -X) each hold their own.
#include <string>

namespace plat {

// The graphical session this process belongs to: its Wayland display, else
// its X display (screen number dropped: one server is one session), else its
// login session. The key is empty when none is known, so that names are then
// per user only.
struct SessionIdentity {
    std::string key;         // a file-name part
    std::string description; // for the person who started the program
};
SessionIdentity CurrentSession();

class NamedSemaphore {
public:
    NamedSemaphore() = default;
    ~NamedSemaphore();
    NamedSemaphore(const NamedSemaphore&) = delete;
    NamedSemaphore& operator=(const NamedSemaphore&) = delete;

    // Takes the semaphore; false when another holder has it (it "already
    // exists") or the lock file cannot be made.
    bool Create(const std::string& name);
    void Release();
    // Why the last Create failed, for the person who started the program.
    const std::string& GetError() const { return m_error; }
    bool IsOwner() const { return m_fd >= 0; }
    // True when some process holds the named semaphore.
    static bool Exists(const std::string& name);
    static std::string LockPath(const std::string& name);

private:
    int m_fd = -1;
    std::string m_path;
    std::string m_error;
};

} // namespace plat
