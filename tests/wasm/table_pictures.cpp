// Prints the native wavetable pictures and periods for a fixed table of arguments,
// one line each, the floats as their bit patterns, so that the WebAssembly
// build's ql_table_picture and ql_table_period can be compared bit for bit
// (exports.test.mjs).
//
//   picture TABLE POSITION N ZOOM HEX...
//   period TABLE PERIOD
#include "quillorn/dsp.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

int main() {
    struct Case {
        int table;
        double position;
        int n;
        double zoom;
    };
    // Every table at a few positions; clamped tables, positions and zooms; the
    // smallest counts.
    std::vector<Case> cases;
    for (int table = 0; table < 9; ++table)
        for (double position : {0.0, 0.37, 1.0}) cases.push_back({table, position, 240, 1.0});
    const Case edges[] = {
        {-3, 0.5, 64, 1.0}, {12, 0.5, 64, 1.0}, {3, -0.25, 33, 1.0}, {3, 1.75, 33, 1.0}, {5, 0.61, 100, 0.25},
        {5, 0.61, 100, 0.0}, {5, 0.61, 100, 2.0}, {7, 0.8, 1, 1.0},  {7, 0.8, 2, 1.0},  {2, 0.5, 0, 1.0},
    };
    cases.insert(cases.end(), std::begin(edges), std::end(edges));

    for (const Case& c : cases) {
        const std::vector<float> picture = quillorn::dsp::TableBank::picture(c.table, c.position, c.n, c.zoom);
        std::printf("picture %d %.17g %d %.17g", c.table, c.position, c.n, c.zoom);
        for (float v : picture) {
            uint32_t bits = 0;
            std::memcpy(&bits, &v, sizeof bits);
            std::printf(" %08x", bits);
        }
        std::printf("\n");
    }
    for (int table = -2; table <= 10; ++table)
        std::printf("period %d %d\n", table, quillorn::dsp::TableBank::period(table));
    return 0;
}
