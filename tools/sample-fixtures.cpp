// Writes the two sample fixtures that the tests cannot make with JUCE's own
// writers: an MP3 file (JUCE decodes MP3 but has no encoder) and a CAF file (a
// format with no decoder on Linux). Both hold a 0.25 s mono 440 Hz sine at
// 22050 Hz, half scale. Needs libsndfile 1.1 or later (Debian libsndfile1-dev):
//
//   g++ -std=c++20 tools/sample-fixtures.cpp -lsndfile -o /tmp/sample-fixtures
//   /tmp/sample-fixtures tests/plugin/samples/fixtures
#include <sndfile.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace {

bool write(const std::string& path, int format, const std::vector<float>& frames, int rate) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 1;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        std::fprintf(stderr, "%s: %s\n", path.c_str(), sf_strerror(nullptr));
        return false;
    }
    const auto written = sf_writef_float(file, frames.data(), static_cast<sf_count_t>(frames.size()));
    sf_close(file);
    return written == static_cast<sf_count_t>(frames.size());
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    const std::string folder = argv[1];
    constexpr int kRate = 22050;
    std::vector<float> frames(kRate / 4);
    for (size_t i = 0; i < frames.size(); ++i)
        frames[i] = 0.5f * static_cast<float>(std::sin(2.0 * M_PI * 440.0 * static_cast<double>(i) / kRate));
    const bool ok = write(folder + "/tone.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, frames, kRate) &&
                    write(folder + "/tone.caf", SF_FORMAT_CAF | SF_FORMAT_PCM_16, frames, kRate);
    return ok ? 0 : 1;
}
