// Runs a fuzz target over files without libFuzzer: each argument is a file
// or a folder whose files are fed to the target once, in name order. A crash
// or a sanitizer report ends the run, like the fuzzer itself would.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <system_error>
#include <unistd.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);
extern "C" __attribute__((weak)) int LLVMFuzzerInitialize(int* argc, char*** argv);

int main(int argc, char** argv)
{
    // What a target makes in the temporary and runtime folders (the program's work folder among
    // them) stays in a folder of this run's own, removed at its end: it never meets the user's.
    std::string own = (std::filesystem::temp_directory_path() / "zelkfuzz-XXXXXX").string();
    if (!::mkdtemp(own.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    ::setenv("TMPDIR", own.c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", own.c_str(), 1);
    struct RemoveOwn {
        std::string path;
        ~RemoveOwn()
        {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } removeOwn{own};
    if (LLVMFuzzerInitialize)
        LLVMFuzzerInitialize(&argc, &argv);
    std::vector<std::filesystem::path> files;
    for (int i = 1; i < argc; ++i) {
        const std::filesystem::path arg(argv[i]);
        if (std::filesystem::is_directory(arg)) {
            for (const auto& entry : std::filesystem::directory_iterator(arg))
                if (entry.is_regular_file())
                    files.push_back(entry.path());
        } else {
            files.push_back(arg);
        }
    }
    std::sort(files.begin(), files.end());
    if (files.empty()) {
        std::fprintf(stderr, "no inputs to replay\n");
        return 1;
    }
    for (const auto& path : files) {
        std::ifstream in(path, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "cannot read %s\n", path.c_str());
            return 1;
        }
        const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                         std::istreambuf_iterator<char>()};
        // An empty vector's data() may be null; the fuzzer always passes a real pointer.
        const uint8_t empty = 0;
        LLVMFuzzerTestOneInput(bytes.empty() ? &empty : bytes.data(), bytes.size());
    }
    std::printf("%zu inputs replayed\n", files.size());
    return 0;
}
