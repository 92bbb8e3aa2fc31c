// quillorn-render: see render_tool.h, or run it with --help.
#include "render_tool.h"
#include "sample_reader.h"

#include <csignal>
#include <iostream>
#include <unistd.h>

namespace {

extern "C" void onInterrupt(int) { quillorn::render::requestStop(); }

} // namespace

int main(int argc, char** argv) {
    std::signal(SIGINT, onInterrupt);
    std::signal(SIGTERM, onInterrupt);
    // Why a sample reader could not be started (its program missing, say) comes
    // before the message naming the file.
    quillorn::reader::setProblemLog([](const std::string& problem) { std::cerr << "quillorn-render: " << problem << '\n'; });
    return quillorn::render::run(argc, argv, std::cout, std::cerr, ::isatty(STDERR_FILENO) != 0);
}
