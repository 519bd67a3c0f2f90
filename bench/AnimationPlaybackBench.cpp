// Playing 200 frames of 1600 x 1200 from an LZ4 frame data file: the player's
// time per frame (reading the frame from its playback copy, and with painting)
// next to liblz4 decoding the same frames in a plain loop. Passes alternate
// player, plain, player, plain...; medians of the per-frame times and their
// ratio are printed, after checking that both give the same pixels.
#include "controls/AnimationControl.h"
#include "documents/AnimationFrameFile.h"
#include "platform/base/FileSystem.h"

#include <QApplication>
#include <QImage>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <lz4.h>
#include <vector>

namespace {

constexpr int kFrames = 200, kWidth = 1600, kHeight = 1200, kPasses = 5;

using Clock = std::chrono::steady_clock;

double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// A moving pattern with sensor-like noise in its low bits, so LZ4 compresses it about as
// much as it does received pictures (a plain pattern would make decoding a mere copy).
void Paint(plat::Dib& dib, int frame)
{
    uint32_t seed = 2166136261u + uint32_t(frame);
    for (int y = 0; y < kHeight; ++y) {
        auto* row = reinterpret_cast<uint32_t*>(dib.GetLine(y));
        for (int x = 0; x < kWidth; ++x) {
            seed = seed * 1664525u + 1013904223u;
            const uint32_t noise = (seed >> 24) & 0x0F;
            const uint32_t grey = uint32_t(((x + frame * 8) / 8 + y / 6) & 0xF0) | noise;
            row[x] = 0xFF000000u | grey | (grey << 8) | (grey << 16);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string dir = plat::GetTempFolder() + "/zelk-anim-bench";
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/frames.afd";
    std::filesystem::remove(path);
    {
        CAnimationFrameFile file;
        CAnimationFrame frame;
        if (!file.Open(path, true) || !frame.Create(kWidth, kHeight, false, 32, 0))
            return 1;
        for (int i = 0; i < kFrames; ++i) {
            Paint(frame.GetBitmap(), i);
            frame.NewId();
            if (file.AddFrame(frame, 0, 0, true) < 0) {
                std::fprintf(stderr, "%s\n", file.GetError().c_str());
                return 1;
            }
        }
        file.Close(true);
    }
    std::printf("frame data file: %.1f MB for %d frames\n", std::filesystem::file_size(path) / 1e6, kFrames);

    // The plain loop: the LZ4 blocks read into memory once, decoded one after another.
    std::vector<std::vector<char>> blocks;
    {
        CAnimationFrameFile file;
        file.Open(path, false);
        FILE* f = std::fopen(path.c_str(), "rb");
        for (int i = 0; i < kFrames; ++i) {
            CAnimationData d;
            file.GetFrameRecord(i, d);
            std::vector<char> block(size_t(d.size));
            std::fseek(f, long(d.offset), SEEK_SET);
            if (std::fread(block.data(), 1, block.size(), f) != block.size())
                return 1;
            blocks.push_back(std::move(block));
        }
        std::fclose(f);
    }
    const size_t frameBytes = size_t(kWidth) * kHeight * 4;
    std::vector<char> plain(frameBytes);

    CAnimationControl player;
    player.resize(kWidth, kHeight);
    if (!player.InitialiseWithFolder(dir) || !player.Open(path, false, false, nullptr, false))
        return 1;
    player.SetShowCaption(false, false);
    QImage screen(kWidth, kHeight, QImage::Format_RGB32);

    // Both give the same pixels first.
    for (int i = 0; i < kFrames; i += 37) {
        player.SetCurrentFrame(i, false, false);
        LZ4_decompress_safe(blocks[size_t(i)].data(), plain.data(), int(blocks[size_t(i)].size()),
                            int(frameBytes));
        if (std::memcmp(player.GetFrameBuffer().GetBitmap().GetBits(), plain.data(), frameBytes) != 0) {
            std::fprintf(stderr, "frame %d differs between the player and the plain decode\n", i);
            return 1;
        }
    }

    std::vector<double> playerRead, playerShown, plainDecode;
    for (int pass = 0; pass < kPasses; ++pass) {
        auto t0 = Clock::now();
        for (int i = 0; i < kFrames; ++i)
            player.SetCurrentFrame(i, false, false);
        playerRead.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kFrames);

        t0 = Clock::now();
        for (int i = 0; i < kFrames; ++i)
            LZ4_decompress_safe(blocks[size_t(i)].data(), plain.data(), int(blocks[size_t(i)].size()),
                                int(frameBytes));
        plainDecode.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kFrames);

        t0 = Clock::now();
        for (int i = 0; i < kFrames; ++i) {
            player.SetCurrentFrame(i, false, false);
            player.render(&screen);
        }
        playerShown.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / kFrames);
    }
    const double read = Median(playerRead), shown = Median(playerShown), decode = Median(plainDecode);
    std::printf("per frame (median of %d passes): player read %.2f ms, player read+paint %.2f ms, "
                "liblz4 plain decode %.2f ms\n",
                kPasses, read, shown, decode);
    std::printf("ratio player read / plain decode: %.2f; read+paint / plain decode: %.2f; "
                "player %.0f frames a second with painting\n",
                read / decode, shown / decode, 1000.0 / shown);
    player.Close(false);
    std::filesystem::remove_all(dir);
    return 0;
}
