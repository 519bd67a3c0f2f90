#pragma once
// The widget application of the shell tests, a clean registry, a recorder of
// message boxes and a document type whose views record the hints they get.
#include "core/Registry.h"
#include "platform/gui/Dialog.h"
#include "platform/gui/DocView.h"
#include "shell/AppSettings.h"

#include <QApplication>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace shelltest {

inline QApplication* App()
{
    static int argc = 1;
    static char name[] = "test_shell";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance())
        new QApplication(argc, argv);
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

// Removes everything the program keeps in both hives: the registry of a
// first start.
inline void WipeRegistry()
{
    for (plat::HKEY root : {plat::HKEY_CURRENT_USER, plat::HKEY_LOCAL_MACHINE}) {
        plat::HKEY key = nullptr;
        if (OpenRegistryKey(root, "Software", &key, nullptr, true) == 0) {
            DeleteRegistryKeyTree(&key, "Brellin");
            plat::RegCloseKey(key);
        }
    }
}

// No test machine has Quorvath beside the program, so a start with its
// automatic start on would stop at the box saying it could not be started;
// only the tests of that start leave it on.
inline void TurnQuorvathAutostartOff()
{
    const uint32_t off = 0;
    WriteRegistryDword(plat::HKEY_CURRENT_USER, kZelkStickyKey, "Autoload Quorvath", &off);
}

// A wiped registry in which the automatic start of Quorvath is off.
inline void ClearRegistry()
{
    WipeRegistry();
    TurnQuorvathAutostartOff();
}

struct TBox {
    std::string text;
    std::string caption;
    unsigned flags;
};

// Records every message box and answers from a list of replies (Yes when
// the list is used up).
class BoxRecorder {
public:
    BoxRecorder()
    {
        plat::SetMessageBoxHook([this](const std::string& text, const std::string& caption, unsigned flags) {
            boxes.push_back({text, caption, flags});
            if (onBox)
                onBox();
            if (!replies.empty()) {
                const int r = replies.front();
                replies.erase(replies.begin());
                return r;
            }
            return static_cast<int>(plat::IDYES);
        });
    }
    ~BoxRecorder() { plat::SetMessageBoxHook({}); }
    bool Saw(const std::string& text) const
    {
        for (const TBox& b : boxes)
            if (b.text == text)
                return true;
        return false;
    }
    std::vector<TBox> boxes;
    std::vector<int> replies;
    std::function<void()> onBox; // runs while each box is up
};

class RecordingDocument : public plat::Document {
public:
    bool OnOpenDocument(const std::string&) override { return true; }
    bool OnSaveDocument(const std::string&) override { return true; }
};

class RecordingView : public plat::View {
public:
    explicit RecordingView(std::vector<intptr_t>* hints) : m_hints(hints) {}
    void OnUpdate(plat::View*, intptr_t hint, void*) override { m_hints->push_back(hint); }

private:
    std::vector<intptr_t>* m_hints;
};

inline std::unique_ptr<plat::DocTemplate> MakeRecordingTemplate(std::vector<intptr_t>* hints,
                                                                const std::string& extension = ".tst")
{
    return std::make_unique<plat::DocTemplate>(
        "Test", extension, [] { return std::make_unique<RecordingDocument>(); },
        [hints] { return new RecordingView(hints); });
}

} // namespace shelltest
