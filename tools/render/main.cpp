// quillorn-render: see render_tool.h, or run it with --help.
#include "render_tool.h"
#include "sample_decoder.h"

#include <csignal>
#include <iostream>
#include <unistd.h>

namespace {

extern "C" void onInterrupt(int) { quillorn::render::requestStop(); }

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    // A file the decoder refuses is named in the tool's own message.
    quillorn::decoder::silenceLibraryMessages();
    return quillorn::render::run(argc, argv, std::cout, std::cerr, ::isatty(STDERR_FILENO) != 0);
}
