#pragma once
// Starting programs and opening folders and links through the desktop.
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QObject;
class QProcess;

namespace plat {

// Starts a program detached from this one; false when it could not start.
bool StartProgram(const std::string& program, const std::vector<std::string>& args = {},
                  const std::string& workingFolder = std::string());
// Opens an existing folder in the desktop's file manager.
bool OpenFolder(const std::string& folder);
// Shows a file or folder through the desktop's opener (xdg-open), and leaves what it opened to
// run. When it cannot be shown, failed gets the reason: noOpener when no opener is installed and
// Qt knows no other way (at once), or what the opener said as it ended with an error (later,
// from the event loop, unless owner is gone by then).
void ShowOnDesktop(QObject* owner, const std::string& path, const std::string& noOpener,
                   const std::function<void(const std::string& reason)>& failed);
// Opens an http, https or mailto link; any other scheme (file, javascript,
// a bare command) is refused.
bool OpenLink(const std::string& url);
bool IsOpenableLink(const std::string& url);

// How a sound was played: by the desktop's sound player, as the display's
// bell (the system's default sound) when no file is given, or not at all.
enum class SoundPlayed { player, bell, none };
// Plays a sound file without waiting for it (through the first of paplay,
// pw-play and aplay found on the PATH). A named file that no player can
// play stays quiet: the default sound would be mistaken for it.
SoundPlayed PlaySoundAsync(const std::string& file);

// A sound that its owner can stop: the player process is kept, and ends with
// Stop, with the next Play or with the object.
class SoundPlayer {
public:
    SoundPlayer();
    ~SoundPlayer();
    SoundPlayer(const SoundPlayer&) = delete;
    SoundPlayer& operator=(const SoundPlayer&) = delete;
    // Plays through the first of paplay, pw-play and aplay found on the PATH;
    // the bell without a file or a player.
    SoundPlayed Play(const std::string& file);
    void Stop();
    bool IsPlaying() const;

private:
    std::unique_ptr<QProcess> m_process;
};

} // namespace plat
