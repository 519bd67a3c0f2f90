#pragma once
// Named single-instance semaphores as lock files in $XDG_RUNTIME_DIR when it is
// the user's own and in a folder of the user's own under the home folder (so a
// start that has no runtime folder meets them), else in one in the temporary
// folder. The lock is an advisory flock held for the life of the object, so it
// vanishes with a crashed owner. A name is local to the user's graphical
// session, as a desktop's named objects are: two logins of one user (another
// display, ssh -X) each hold their own.
#include <functional>
#include <string>
#include <vector>

namespace plat {

// The names of the graphical session this process belongs to: its Wayland
// display and its X display (screen number dropped: one server is one
// session; on a Wayland desktop this is the desktop's own X server), else its
// login session. A desktop goes by both its displays, and a start that lost
// one of them is still in it. Empty when none is known, so that names are
// then per user only.
struct SessionIdentity {
    std::string key;         // a file-name part
    std::string description; // for the person who started the program
};
std::vector<SessionIdentity> SessionIdentities();
// The first of them, as the person who started the program is told.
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
    // The last Create failed because another process holds one of the lock
    // files: the semaphore exists, found in the same step that would have taken it.
    bool HeldElsewhere() const { return m_heldElsewhere; }
    // Why the last Create, though it succeeded, may not keep out every later
    // start of the session (a lock under the home it could not take); empty
    // when it does.
    const std::string& GetWarning() const { return m_warning; }
    bool IsOwner() const { return !m_fds.empty(); }
    // Leaves a line in the held lock files for whoever finds them held (what
    // the holder cannot do, say); taking and releasing the semaphore clear it.
    void SetNote(const std::string& note);
    // Leaves where the holder can be reached (a socket's path; none while empty) beside the note,
    // for whoever finds the lock held. A path with a line feed is not left.
    void SetAddress(const std::string& address);
    // The note of the process that holds the named semaphore; empty when it
    // left none or nobody holds it.
    static std::string HolderNote(const std::string& name);
    // The id of the process that holds the named semaphore; 0 when nobody holds it or the holder
    // has not written it yet.
    static long HolderProcess(const std::string& name);
    // Where the process that holds the named semaphore said it can be reached; empty when it said
    // nothing or nobody holds it.
    static std::string HolderAddress(const std::string& name);
    // True when some process of this user holds the named semaphore under
    // any of the session's names.
    static bool Exists(const std::string& name);
    // The lock file of each of the session's names, the first one's first.
    static std::vector<std::string> LockPaths(const std::string& name);
    static std::string LockPath(const std::string& name);
    // Tests: runs in Create each time it finds the lock refused only by someone who looks.
    static void SetBetweenLooksHookForTests(std::function<void()> hook);

private:
    std::vector<int> m_fds;
    std::string m_path;
    std::string m_note;
    std::string m_address;
    std::string m_error;
    std::string m_warning;
    bool m_heldElsewhere = false;
};

} // namespace plat
