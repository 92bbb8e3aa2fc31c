// A native stand-in for the editor, for browser tests: it runs the page server and
// speaks the bridge events on a thread of its own that plays the message thread.
//
//     quillorn_page_harness echo <test page> <bridge script>
//         serves the test page and echoes events (transport tests)
//     quillorn_page_harness world [patch file]
//         serves the real page and plays a small block world: the start
//         hand-shake, commands, links by distance, power from power blocks and
//         snapshots at 30 Hz (page tests until the processor drives them)
//
// Standard output, one line each: "root <address>" first, then "event <name>
// <payload>" for every page event and "drop <name> <x> <y> <bytes>" for drops.
// Standard input: "emit <name> <payload>", "eval <script>", "quit".
#include "PageServer.h"

#include "quillorn/catalogue.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace quillorn::plugin;
namespace gen = quillorn::gen;

namespace {

class Loop {
public:
    void post(std::function<void()> f) {
        std::lock_guard lock(m);
        q.push_back(std::move(f));
        cv.notify_one();
    }
    // Runs tasks; calls `idle` at least every `period`.
    void run(std::chrono::milliseconds period, const std::function<void()>& idle) {
        auto next = std::chrono::steady_clock::now() + period;
        while (!stop) {
            std::function<void()> f;
            {
                std::unique_lock lock(m);
                cv.wait_until(lock, next, [&] { return !q.empty() || stop.load(); });
                if (!q.empty()) {
                    f = std::move(q.front());
                    q.pop_front();
                }
            }
            if (f) f();
            if (std::chrono::steady_clock::now() >= next) {
                idle();
                next += period;
            }
        }
    }
    std::atomic<bool> stop{false};

private:
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> q;
};

void out(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

std::string readFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// A JSON string literal.
std::string quote(const std::string& s) {
    std::string o = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') o += '\\';
        if (static_cast<unsigned char>(c) < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            o += buf;
            continue;
        }
        o += c;
    }
    return o + "\"";
}

// Pulls one number out of a flat JSON object by key (enough for command objects).
double field(const std::string& obj, const std::string& key, double fallback = 0) {
    const auto at = obj.find("\"" + key + "\":");
    if (at == std::string::npos) return fallback;
    return std::strtod(obj.c_str() + at + key.size() + 3, nullptr);
}

std::string textField(const std::string& obj, const std::string& key) {
    const auto at = obj.find("\"" + key + "\":\"");
    if (at == std::string::npos) return {};
    const auto start = at + key.size() + 4;
    return obj.substr(start, obj.find('"', start) - start);
}

// The objects of the "commands" array, as texts (command objects hold no nesting).
std::vector<std::string> commandObjects(const std::string& payload) {
    std::vector<std::string> out;
    std::size_t at = payload.find('[');
    while (at != std::string::npos) {
        const auto open = payload.find('{', at);
        if (open == std::string::npos) break;
        const auto close = payload.find('}', open);
        if (close == std::string::npos) break;
        out.push_back(payload.substr(open, close - open + 1));
        at = close;
    }
    return out;
}

struct FakeBlock {
    int type = 0;
    double x = 0, y = 0;
    std::string key;
};

// A stand-in world: links by distance within the larger catchment of the two
// blocks, power from power.power blocks to what they link to.
struct World {
    std::map<uint32_t, FakeBlock> blocks;
    double t = 0;

    void apply(const std::string& c) {
        const int kind = static_cast<int>(field(c, "type"));
        const auto id = static_cast<uint32_t>(field(c, "id"));
        switch (kind) {
        case 0:
            if (id != 0 && !blocks.count(id))
                blocks[id] = FakeBlock{static_cast<int>(field(c, "blockType")), field(c, "x"), field(c, "y"), textField(c, "key")};
            break;
        case 1: blocks.erase(id); break;
        case 2:
            if (blocks.count(id)) {
                blocks[id].x = field(c, "x");
                blocks[id].y = field(c, "y");
            }
            break;
        default: break;
        }
    }

    bool linked(const FakeBlock& a, const FakeBlock& b) const {
        const double r = std::max(gen::kBlocks[a.type].catchment, gen::kBlocks[b.type].catchment);
        return r > 0 && std::hypot(a.x - b.x, a.y - b.y) <= r;
    }

    std::string snapshot() {
        t += 1.0 / 30;
        std::string conn, powered, particles;
        std::vector<uint32_t> on;
        for (auto& [ia, a] : blocks) {
            bool p = gen::kBlocks[a.type].id == "power.power";
            for (auto& [ib, b] : blocks) {
                if (ia == ib || !linked(a, b)) continue;
                if (ia < ib) conn += (conn.empty() ? "" : ",") + std::to_string(ia) + "," + std::to_string(ib);
                if (gen::kBlocks[b.type].id == "power.power") p = true;
            }
            if (p) powered += (powered.empty() ? "" : ",") + std::to_string(ia);
        }
        // A few particles circling each powered block, so pictures move.
        for (auto& [id, b] : blocks) {
            for (int k = 0; k < 6; ++k) {
                const double a = t * 2 + k * 1.047 + id;
                char buf[96];
                std::snprintf(buf, sizeof buf, "%s%.3f,%.3f,%.3f", particles.empty() ? "" : ",", b.x + 2.5 * std::cos(a),
                              b.y + 2.5 * std::sin(a), 2.0 + k / 6.0);
                particles += buf;
            }
        }
        return "{\"view\":0,\"particles\":[" + particles + "],\"connections\":[" + conn + "],\"powered\":[" + powered +
               "],\"beams\":[],\"playheads\":[],\"monitors\":[]}";
    }
};

} // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: quillorn_page_harness echo <page> <bridge script> | world [patch]\n");
        return 2;
    }
    const std::string mode = argv[1];
    Loop loop;
    World world;
    std::string page, script;
    std::string patch = "{\"format\":\"quillorn.patch\",\"version\":2,\"seed\":1,\"blocks\":[]}";
    ResourceEntry pageEntry, scriptEntry;
    if (mode == "echo") {
        if (argc < 4) return 2;
        page = readFile(argv[2]);
        script = readFile(argv[3]);
        pageEntry = {"index.html", {reinterpret_cast<const unsigned char*>(page.data()), page.size()}};
        scriptEntry = {"quillorn-bridge.js", {reinterpret_cast<const unsigned char*>(script.data()), script.size()}};
    } else if (argc >= 3) {
        patch = readFile(argv[2]);
    }

    PageServer* server = nullptr;
    PageServerOptions o;
    o.post = [&](std::function<void()> f) { loop.post(std::move(f)); };
    o.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    if (mode == "echo")
        o.lookup = [&](std::string_view path) -> const ResourceEntry* {
            const auto name = resources::nameOf(path);
            if (name == "index.html") return &pageEntry;
            if (name == "quillorn-bridge.js") return &scriptEntry;
            return nullptr;
        };
    o.onDrop = [](const std::string& name, int x, int y, std::string bytes) {
        out("drop " + name + " " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(bytes.size()));
    };
    o.onEvent = [&](const std::string& name, const std::string& payload) {
        out("event " + name + " " + payload);
        if (mode == "echo") {
            if (name == "ql_echo") server->emit("ql_echoed", payload);
            if (name == "ql_burst") {
                const int n = static_cast<int>(field(payload, "n"));
                for (int i = 0; i < n; ++i) server->emit("ql_seq", "{\"i\":" + std::to_string(i) + "}");
            }
            if (name == "ql_evalMe")
                server->evaluate("window.__JUCE__.backend.emitEvent('ql_evaluated', {v: 42, title: document.title});");
            return;
        }
        if (name == "ql_hello") {
            server->emit("ql_supportSystem", "{\"bufferSize\":512,\"format\":\"Standalone\",\"host\":\"Unknown\",\"os\":\"Linux\","
                                             "\"sampleRate\":48000.0,\"surface\":\"standalone\"}");
            std::string ids;
            // Ids by block order, as a load would give them.
            uint32_t next = 1;
            for (std::size_t at = patch.find("\"id\""); at != std::string::npos; at = patch.find("\"id\"", at + 4)) {
                const auto q1 = patch.find('"', patch.find(':', at) + 1);
                const auto q2 = patch.find('"', q1 + 1);
                ids += (ids.empty() ? "" : ",") + quote(patch.substr(q1 + 1, q2 - q1 - 1)) + ":" + std::to_string(next++);
            }
            server->emit("ql_patch", "{\"hostPlaying\":false,\"ids\":{" + ids + "},\"innerIds\":{},\"patch\":" + quote(patch) +
                                         ",\"powerMode\":1,\"standalone\":true}");
            server->emit("ql_account", "{\"browser\":true,\"name\":\"Quillorn on Linux\"}");
        } else if (name == "ql_commands") {
            for (const auto& c : commandObjects(payload)) world.apply(c);
        }
    };
    PageServer s(std::move(o));
    server = &s;
    if (!s.listening()) return 1;
    out("root " + s.rootUrl());

    std::thread input([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line == "quit") break;
            loop.post([&, line] {
                if (line.rfind("emit ", 0) == 0) {
                    const auto sp = line.find(' ', 5);
                    server->emit(line.substr(5, sp - 5), sp == std::string::npos ? "{}" : line.substr(sp + 1));
                } else if (line.rfind("eval ", 0) == 0) {
                    server->evaluate(line.substr(5));
                }
            });
        }
        loop.stop = true;
        loop.post([] {});
    });
    loop.run(std::chrono::milliseconds(33), [&] {
        if (mode == "world" && s.connected()) server->emit("ql_snapshot", world.snapshot());
    });
    input.join();
    return 0;
}
