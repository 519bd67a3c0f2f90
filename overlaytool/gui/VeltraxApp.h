#pragma once
// The overlay tool's application object: one for the life of the process.
#include <string>

class CVeltraxApp {
public:
    explicit CVeltraxApp(std::string version) : m_version(std::move(version)) {}

    // Names the program and runs its one dialog modally. Always false: when
    // the dialog closes there is nothing left to run, so the program ends.
    bool InitInstance();

private:
    std::string m_version;
};
