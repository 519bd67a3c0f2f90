#pragma once
// An auto-importer whose finished passes over its source folders can be counted: a test that shows
// a further pass makes nothing more waits for those passes, not for a time it hopes holds several.
#include "automation/AutoImporter.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace autoimporttest {

class CCountingAutoImporter : public CAutoImporter {
public:
    explicit CCountingAutoImporter(const std::string& workingFolder) : CAutoImporter(workingFolder) {}
    // The worker calls this class's own step: it stops before this part goes.
    ~CCountingAutoImporter() override { Stop(true, false); }
    bool LoopStep(bool setIdleText) override
    {
        const bool going = CAutoImporter::LoopStep(setIdleText);
        ++m_passes;
        return going;
    }
    int Passes() const { return m_passes; }

    // Waits until the layer has finished count more passes than it had on the call, each of them
    // begun after it; false when a bound against a hang passed first.
    bool WaitForFurtherPasses(int count, std::chrono::seconds bound = std::chrono::minutes(10)) const
    {
        const int from = m_passes + 1; // the pass under way may have begun before the call
        const auto until = std::chrono::steady_clock::now() + bound;
        while (m_passes < from + count) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return true;
    }

private:
    std::atomic<int> m_passes{0};
};

} // namespace autoimporttest
