#pragma once
// The widget application of the shell tests, a clean registry, a recorder of
// message boxes and a document type whose views record the hints they get.
#include "core/Registry.h"
#include "platform/gui/Dialog.h"
#include "platform/gui/DocView.h"

#include <QApplication>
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

// Removes everything the program keeps in both hives.
inline void ClearRegistry()
{
    for (plat::HKEY root : {plat::HKEY_CURRENT_USER, plat::HKEY_LOCAL_MACHINE}) {
        plat::HKEY key = nullptr;
        if (OpenRegistryKey(root, "Software", &key, nullptr, true) == 0) {
            DeleteRegistryKeyTree(&key, "Brellin");
            plat::RegCloseKey(key);
        }
    }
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
