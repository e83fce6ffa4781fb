// Writes the area-light tables "LTCMat64x64.dds" and "LTCAmp64x64.dds" into the given folder
// (Media/Textures; LTCFit.h describes the lobe, the parametrisation and the texel layout). Run by
// hand when the shading's lobe changes, and commit its output; the build never runs it.
// Deterministic: the same files for any thread count.
//
//   LTCGenerator <output folder> [threads]

#include "LTCFit.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

using namespace ZorvaTools::Ltc;

namespace
{
bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && written;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3)
    {
        std::fprintf(stderr, "usage: %s <output folder> [threads]\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    const int threadCount = argc == 3 ? std::atoi(argv[2]) : int(std::max(1u, std::thread::hardware_concurrency()));
    if (threadCount < 1)
    {
        std::fprintf(stderr, "the thread count must be at least 1\n");
        return 2;
    }

    const auto begin = std::chrono::steady_clock::now();
    std::vector<Texel> texels(kTableSize * kTableSize);
    std::vector<double> distances(kTableSize * kTableSize);
    // Rows are independent chains: each thread takes the next row until none is left.
    std::atomic<int> nextRow{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
        threads.emplace_back([&] {
            for (int y = nextRow++; y < kTableSize; y = nextRow++)
                FitRow(y, 0, &texels[y * kTableSize], &distances[y * kTableSize]);
        });
    for (std::thread& thread : threads)
        thread.join();

    std::vector<float> mat, amp;
    for (const Texel& texel : texels)
    {
        mat.insert(mat.end(), texel.mat, texel.mat + 4);
        amp.insert(amp.end(), texel.amp, texel.amp + 4);
    }
    if (!WriteFile(folder + "/LTCMat64x64.dds", EncodeDDS(kTableSize, kTableSize, mat)) ||
        !WriteFile(folder + "/LTCAmp64x64.dds", EncodeDDS(kTableSize, kTableSize, amp)))
    {
        std::fprintf(stderr, "cannot write the tables into `%s'\n", folder.c_str());
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    const auto worst = std::max_element(distances.begin(), distances.end()) - distances.begin();
    double sum = 0.0;
    for (double distance : distances)
        sum += distance;
    std::printf("fitted %d cells on %d threads in %.1f s; misplaced share of the lobe: mean %.3f, largest %.3f "
                "at roughness %d, angle %d\n",
                kTableSize * kTableSize, threadCount, seconds, sum / distances.size(), distances[worst],
                int(worst % kTableSize), int(worst / kTableSize));
    return 0;
}
