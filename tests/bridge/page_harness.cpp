// A native stand-in for the editor, for browser tests: it runs the page server and
// speaks the bridge events on a thread of its own that plays the message thread.
//
//     quillorn_page_harness echo <test page> <bridge script>
//         serves the test page and echoes events (transport tests)
//     quillorn_page_harness world [patch file]
//         serves the real page and plays a small block world: the start
//         hand-shake, commands, links by distance, power from power blocks,
//         snapshots at 30 Hz (QUILLORN_SNAPSHOT_HZ: another rate, up to 120),
//         a patch library in memory, sample loads from loopback addresses, MIDI
//         learn and the account (page tests until the processor drives them)
//
// Standard output, one line each: "root <address>" first, then "event <name>
// <payload>" for every page event and "drop <name> <x> <y> <bytes>" for drops.
// Standard input: "emit <name> <payload>", "eval <script>", "mute <event>" (leave
// it unanswered), "bad <event>" (answer it badly), "answer" (undo both), "quit";
// each is acknowledged with "done <line>" once it took effect.
#include "PageServer.h"

#include "quillorn/catalogue.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace quillorn::plugin;
namespace gen = quillorn::gen;

namespace {

// A task queue that stands in for the message thread. post may be called from any thread, and run
// executes tasks one at a time on its caller's thread, between periodic idle calls.
class Loop {
public:
    void post(std::function<void()> f) {
        std::lock_guard lock(m);
        q.push_back(std::move(f));
        cv.notify_one();
    }
    // Runs tasks; calls `idle` at least every `period`.
    void run(std::chrono::milliseconds period, const std::function<void()>& idle) {
        // The first idle call comes one period after run starts, not at once.
        auto next = std::chrono::steady_clock::now() + period;
        while (!stop) {
            std::function<void()> f;
            {
                std::unique_lock lock(m);
                // Wakes when a task arrives, when stop is raised, or when the deadline passes.
                // Only one task is taken per pass, so the idle check still runs between tasks
                // during a burst.
                cv.wait_until(lock, next, [&] { return !q.empty() || stop.load(); });
                if (!q.empty()) {
                    f = std::move(q.front());
                    q.pop_front();
                }
            }
            // The task runs outside the lock, so it can post further tasks without blocking on the
            // mutex.
            if (f) f();
            // next advances by whole periods from its first value, so task time does not shift the
            // schedule. If a pass ran late by several periods, each following wait returns at once
            // and idle runs again until next is ahead.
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

// Each line is flushed so that a test reading standard output sees it as soon as it is written.
void out(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// A missing or unreadable file gives an empty string, not an error.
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
    // The offset skips the quote, the key, the quote and the colon. For key "id" in
    // {"type":2,"id":7}, parsing starts at 7. A key whose value is not a number gives 0, not the
    // fallback.
    return std::strtod(obj.c_str() + at + key.size() + 3, nullptr);
}

std::string textField(const std::string& obj, const std::string& key) {
    const auto at = obj.find("\"" + key + "\":\"");
    if (at == std::string::npos) return {};
    // Four characters past the key skip its two quotes, the colon and the value's opening quote.
    // The value ends at the next quote character.
    const auto start = at + key.size() + 4;
    // With no closing quote, find gives npos and the rest of the text is returned.
    return obj.substr(start, obj.find('"', start) - start);
}

// The objects of the "commands" array, as texts (command objects hold no nesting).
std::vector<std::string> commandObjects(const std::string& payload) {
    std::vector<std::string> out;
    // The search starts at the first '[', so any text before it is ignored. A payload without '['
    // gives an empty list.
    std::size_t at = payload.find('[');
    while (at != std::string::npos) {
        const auto open = payload.find('{', at);
        if (open == std::string::npos) break;
        // Each object runs to its first '}', which is why nesting must be absent. For
        // [{"type":0,"id":3},{"type":1,"id":4}] this yields those two texts.
        const auto close = payload.find('}', open);
        if (close == std::string::npos) break;
        out.push_back(payload.substr(open, close - open + 1));
        at = close;
    }
    return out;
}

// key is the block's id string in the patch document; it ties a world block to its document entry.
struct FakeBlock {
    int type = 0;
    double x = 0, y = 0;
    std::string key;
};

// A stand-in world: links by distance within the larger catchment of the two
// blocks, power from power.power blocks to what they link to.
struct World {
    // Keyed by the numeric ids that the page's commands use.
    std::map<uint32_t, FakeBlock> blocks;
    double t = 0;

    void apply(const std::string& c) {
        // Command kinds: 0 adds a block, 1 removes it, 2 moves it. Any other kind is ignored.
        const int kind = static_cast<int>(field(c, "type"));
        const auto id = static_cast<uint32_t>(field(c, "id"));
        switch (kind) {
        case 0:
            // Id 0 is ignored, and so is an id already present, so a repeated add never overwrites
            // a block.
            if (id != 0 && !blocks.count(id))
                blocks[id] = FakeBlock{static_cast<int>(field(c, "blockType")), field(c, "x"), field(c, "y"), textField(c, "key")};
            break;
        case 1: blocks.erase(id); break;
        case 2:
            // The count check makes a move of an unknown id do nothing; blocks[id] alone would
            // create the block.
            if (blocks.count(id)) {
                blocks[id].x = field(c, "x");
                blocks[id].y = field(c, "y");
            }
            break;
        default: break;
        }
    }

    bool linked(const FakeBlock& a, const FakeBlock& b) const {
        // The larger catchment of the two types sets the reach, so links are symmetric. Example:
        // catchments 3 and 5 link blocks up to 5 apart.
        const double r = std::max(gen::kBlocks[a.type].catchment, gen::kBlocks[b.type].catchment);
        // A zero reach never links, even at distance zero.
        return r > 0 && std::hypot(a.x - b.x, a.y - b.y) <= r;
    }

    std::string snapshot() {
        // Each call adds a thirtieth of a second whatever the snapshot rate, so at 60 Hz the
        // particles turn twice as fast in real time.
        t += 1.0 / 30;
        std::string conn, powered, particles;
        std::vector<uint32_t> on;
        for (auto& [ia, a] : blocks) {
            // A block is powered if it is a power block itself or links directly to one. Power is
            // not passed along chains.
            bool p = gen::kBlocks[a.type].id == "power.power";
            for (auto& [ib, b] : blocks) {
                if (ia == ib || !linked(a, b)) continue;
                // The ia < ib test lists each linked pair once, as a flat id,id list.
                if (ia < ib) conn += (conn.empty() ? "" : ",") + std::to_string(ia) + "," + std::to_string(ib);
                if (gen::kBlocks[b.type].id == "power.power") p = true;
            }
            if (p) powered += (powered.empty() ? "" : ",") + std::to_string(ia);
        }
        // A few particles circling each powered block, so pictures move.
        for (auto& [id, b] : blocks) {
            // Every block gets six particles, not only the powered ones. Each particle is a triple
            // of x, y and a third value running from 2.0 to about 2.83.
            for (int k = 0; k < 6; ++k) {
                // Adding the id shifts each block's phase, so blocks do not circle in step.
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


using json = nlohmann::json;

// GET of a loopback address (http://127.0.0.1:PORT/...); empty on any failure.
std::string fetchLoopback(const std::string& url) {
    namespace asio = boost::asio;
    namespace beast = boost::beast;
    // Only plain-HTTP loopback addresses with an explicit port are fetched. Anything else returns
    // empty before any connection is made.
    const std::string prefix = "http://127.0.0.1:";
    if (url.rfind(prefix, 0) != 0) return {};
    const auto slash = url.find('/', prefix.size());
    // The port is the text between the prefix and the first slash. With no slash, it is the rest
    // of the URL and the target is "/".
    const std::string port = url.substr(prefix.size(), slash - prefix.size());
    const std::string target = slash == std::string::npos ? "/" : url.substr(slash);
    try {
        asio::io_context ioc;
        beast::tcp_stream s(ioc);
        // stoi throws on a non-numeric port. The catch turns that into an empty result, as it does
        // for a refused connection or a malformed reply.
        s.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::stoi(port))));
        beast::http::request<beast::http::empty_body> req(beast::http::verb::get, target, 11);
        req.set(beast::http::field::host, "127.0.0.1:" + port);
        beast::http::write(s, req);
        beast::flat_buffer b;
        beast::http::response<beast::http::string_body> res;
        beast::http::read(s, b, res);
        // Any status other than 200 gives an empty body, which wavPeaks then rejects.
        return res.result() == beast::http::status::ok ? res.body() : std::string();
    } catch (...) {
        return {};
    }
}

// Peaks of a 16-bit PCM WAV file (channel 0), at most 4000, and its duration.
bool wavPeaks(const std::string& wav, std::vector<double>& peaks, double& seconds, double& rate) {
    // 44 bytes is the smallest canonical WAV header. RIFF must appear at offset 0 and WAVE at
    // offset 8.
    if (wav.size() < 44 || wav.compare(0, 4, "RIFF") != 0 || wav.compare(8, 4, "WAVE") != 0) return false;
    // Chunks start after the 12-byte RIFF header. Each chunk has a 4-byte id followed by a 4-byte
    // size.
    std::size_t at = 12;
    int channels = 0, bits = 0;
    while (at + 8 <= wav.size()) {
        const std::string id = wav.substr(at, 4);
        uint32_t size = 0;
        std::memcpy(&size, wav.data() + at + 4, 4);
        // The fmt fields are read at offsets from the chunk's start: the channel count at 10, the
        // sample rate at 12 and the bits per sample at 22.
        if (id == "fmt " && at + 24 <= wav.size()) {
            uint16_t c = 0, b = 0;
            uint32_t r = 0;
            std::memcpy(&c, wav.data() + at + 10, 2);
            std::memcpy(&r, wav.data() + at + 12, 4);
            std::memcpy(&b, wav.data() + at + 22, 2);
            channels = c;
            rate = r;
            bits = b;
        } else if (id == "data" && channels > 0 && bits == 16 && rate > 0) {
            // The declared size is clamped to the bytes present. Example: 192000 bytes of 16-bit
            // stereo gives 48000 frames, which at 48 kHz is 1 second.
            const std::size_t frames = std::min<std::size_t>(size, wav.size() - at - 8) / (2 * channels);
            seconds = frames / rate;
            // A short file gives one peak per frame; a longer one is cut into 4000 buckets.
            const std::size_t n = std::min<std::size_t>(4000, frames);
            for (std::size_t i = 0; i < n; ++i) {
                // Integer division spreads any leftover frames across the buckets. Example: 48000
                // frames give 12 per bucket.
                const std::size_t from = i * frames / n, to = (i + 1) * frames / n;
                double m = 0;
                for (std::size_t f = from; f < to; ++f) {
                    int16_t v = 0;
                    // Frames are interleaved, so stepping 2*channels bytes reads channel 0 of each
                    // frame.
                    std::memcpy(&v, wav.data() + at + 8 + f * 2 * channels, 2);
                    // Samples are scaled so full scale reads as 1.0; -32768 maps to exactly 1.
                    m = std::max(m, std::abs(v / 32768.0));
                }
                peaks.push_back(m);
            }
            return true;
        }
        // An odd-sized chunk carries a pad byte, which is added so the next chunk id is found.
        at += 8 + size + (size & 1);
    }
    return false;
}

struct Library {
    struct Entry {
        std::string name, path, text;
        // Taken from clock when a path is first saved, and kept when the same path is saved again.
        long long modified;
    };
    std::vector<Entry> entries;
    // The starting value of the modification counter. Each new entry increments it first, so later
    // entries sort first in the list.
    long long clock = 1700000000000;
};

} // namespace

int main(int argc, char** argv) {
    // Usage errors exit with 2; a server that cannot listen exits with 1.
    if (argc < 2) {
        std::fprintf(stderr, "usage: quillorn_page_harness echo <page> <bridge script> | world [patch]\n");
        return 2;
    }
    const std::string mode = argv[1];
    Loop loop;
    World world;
    std::string page, script;
    // The default patch has no blocks. It is used when world mode gets no file.
    std::string patch = "{\"format\":\"quillorn.patch\",\"version\":2,\"seed\":1,\"blocks\":[]}";
    ResourceEntry pageEntry, scriptEntry;
    if (mode == "echo") {
        if (argc < 4) return 2;
        page = readFile(argv[2]);
        script = readFile(argv[3]);
        // These entries point into page and script, so both strings must stay unchanged while the
        // server runs.
        pageEntry = {"index.html", {reinterpret_cast<const unsigned char*>(page.data()), page.size()}};
        scriptEntry = {"quillorn-bridge.js", {reinterpret_cast<const unsigned char*>(script.data()), script.size()}};
    } else if (argc >= 3) {
        patch = readFile(argv[2]);
        // The world starts with the patch's blocks, numbered as a load numbers them.
        const json doc = json::parse(patch, nullptr, false);
        uint32_t next = 1;
        if (doc.is_object() && doc.contains("blocks") && doc["blocks"].is_array())
            for (const auto& b : doc["blocks"]) {
                // Blocks without a string id are skipped and take no number. This keeps the
                // numbering the same as the ids that sendPatch sends.
                if (!b.is_object() || !b.contains("id") || !b["id"].is_string()) continue;
                const auto t = gen::findType(b.value("type", std::string()));
                // A block whose type is not found falls back to type 0.
                world.blocks[next++] = FakeBlock{t ? static_cast<int>(*t) : 0, b.value("x", 0.0), b.value("y", 0.0), b["id"].get<std::string>()};
            }
    }

    // Set right after the server is constructed; the handlers below reach the server only through
    // this pointer.
    PageServer* server = nullptr;
    Library library;
    std::string accountKey, accountHandle;
    bool usageStats = true;
    // An event named in muted gets no reply at all. One named in broken gets a malformed reply
    // instead. muted is checked first.
    std::set<std::string> muted, broken; // events left unanswered, or answered badly
    // Sends the current patch text together with a map from each block's id string to 1, 2, … in
    // document order.
    auto sendPatch = [&] {
        json ids = json::object();
        uint32_t next = 1;
        json doc = json::parse(patch, nullptr, false);
        if (doc.is_object() && doc.contains("blocks") && doc["blocks"].is_array())
            for (const auto& b : doc["blocks"])
                if (b.is_object() && b.contains("id") && b["id"].is_string()) ids[b["id"].get<std::string>()] = next++;
        json m = {{"hostPlaying", false}, {"ids", ids}, {"innerIds", json::object()}, {"patch", patch}, {"powerMode", 1}, {"standalone", true}};
        server->emit("ql_patch", m.dump());
    };
    std::function<void(const std::string&, const std::string&)> worldEvent = [&](const std::string& name, const std::string& text) {
        json p = json::parse(text, nullptr, false);
        if (!p.is_object()) p = json::object();
        // The request tag is sent back unchanged in each reply, so the page can match replies to
        // requests. It is 0 when absent.
        const json req = p.value("req", json(0));
        if (muted.count(name)) return;
        if (broken.count(name)) {
            // Each broken reply is bad in a different way: items is not an array, the save fails,
            // the text does not parse, or ok is not a boolean.
            if (name == "ql_patchList") server->emit("ql_patchList", json{{"items", "bad"}, {"req", req}}.dump());
            if (name == "ql_patchSave")
                server->emit("ql_patchSaved",
                             json{{"ok", false}, {"path", ""}, {"req", req}, {"error", "The disk is full."}}.dump());
            if (name == "ql_patchRead") server->emit("ql_patchFile", json{{"req", req}, {"text", "{not json"}, {"mode", "open"}}.dump());
            if (name == "ql_patchDelete") server->emit("ql_patchDeleted", json{{"ok", "yes"}, {"req", req}}.dump());
            return;
        }
        auto fileOf = [&](const std::string& path) -> Library::Entry* {
            for (auto& e : library.entries)
                if (e.path == path) return &e;
            return nullptr;
        };
        if (name == "ql_patchList") {
            json items = json::array();
            std::vector<Library::Entry> sorted = library.entries;
            // Newest first by modification counter. The copy leaves the library's own order
            // untouched.
            std::sort(sorted.begin(), sorted.end(), [](auto& a, auto& b) { return a.modified > b.modified; });
            for (auto& e : sorted) items.push_back({{"modified", e.modified}, {"name", e.name}, {"path", e.path}});
            server->emit("ql_patchList", json{{"items", items}, {"req", req}}.dump());
        } else if (name == "ql_patchSave") {
            const std::string title = p.value("title", std::string());
            json doc = json::parse(patch, nullptr, false);
            if (doc.is_object()) doc["meta"] = {{"title", title}};
            // An empty title files the patch as Untitled, while the entry's name stays empty.
            const std::string path = "/music/Quillorn/Patches/" + (title.empty() ? std::string("Untitled") : title) + ".quillorn";
            // Saving to an existing path replaces its text but keeps its counter, so that entry
            // does not move up the list.
            if (auto* e = fileOf(path)) e->text = doc.dump(2);
            else library.entries.push_back({title, path, doc.dump(2), ++library.clock});
            server->emit("ql_patchSaved", json{{"ok", true}, {"path", path}, {"req", req}}.dump());
        } else if (name == "ql_patchRead") {
            // A path with no entry gets no reply.
            if (auto* e = fileOf(p.value("path", std::string())))
                server->emit("ql_patchFile", json{{"req", req}, {"text", e->text}, {"name", e->name}, {"file", e->name + ".quillorn"}, {"mode", "open"}}.dump());
        } else if (name == "ql_patchDelete") {
            const std::string path = p.value("path", std::string());
            const auto before = library.entries.size();
            library.entries.erase(std::remove_if(library.entries.begin(), library.entries.end(), [&](auto& e) { return e.path == path; }),
                                  library.entries.end());
            // ok is true only if at least one entry was removed.
            server->emit("ql_patchDeleted", json{{"ok", library.entries.size() < before}, {"req", req}}.dump());
        } else if (name == "ql_patchPick") {
            // Always the same one-block patch, answered in mode choose and without a request tag.
            const std::string picked = R"({"format":"quillorn.patch","version":2,"seed":1,"blocks":[{"id":"picked","type":"source.noise","x":-6,"y":4}]})";
            server->emit("ql_patchFile", json{{"text", picked}, {"name", "picked"}, {"file", "picked.quillorn"}, {"mode", "choose"}}.dump());
        } else if (name == "ql_patchApply") {
            json incoming = json::parse(p.value("patch", std::string("{}")), nullptr, false);
            json doc = json::parse(patch, nullptr, false);
            // If either side fails to parse as an object, nothing changes and nothing is sent.
            if (!incoming.is_object() || !doc.is_object()) return;
            // Mode open replaces the blocks; any other mode appends the incoming blocks to the
            // current ones.
            if (p.value("mode", std::string()) == "open") {
                doc["blocks"] = incoming.value("blocks", json::array());
            } else {
                for (const auto& b : incoming.value("blocks", json::array())) doc["blocks"].push_back(b);
            }
            patch = doc.dump();
            // The world is rebuilt from scratch and renumbered from 1, so ids from before the
            // apply no longer point to the same blocks.
            world.blocks.clear();
            uint32_t next = 1;
            for (const auto& b : doc["blocks"]) {
                const auto t = gen::findType(b.value("type", std::string()));
                world.blocks[next++] = FakeBlock{t ? static_cast<int>(*t) : 0, b.value("x", 0.0), b.value("y", 0.0), b.value("id", std::string())};
            }
            server->emit("ql_supportSystem", "{}");
            sendPatch();
        } else if (name == "ql_loadUrl") {
            const int id = p.value("id", 0);
            const json ref = p.value("ref", json::object());
            const std::string url = ref.is_object() ? ref.value("preview", std::string()) : std::string();
            // The key comes from the block id: block 7 gets b7. The first message reports the
            // loading state.
            json info = {{"id", id}, {"key", "b" + std::to_string(id)}, {"loading", true}, {"missing", false}};
            server->emit("ql_sampleInfo", info.dump());
            std::vector<double> peaks;
            double seconds = 0, rate = 0;
            // The fetch and the parse block the loop thread, and with it the snapshots, until they
            // finish. Any failure is reported as missing.
            if (wavPeaks(fetchLoopback(url), peaks, seconds, rate)) {
                info["loading"] = false;
                info["duration"] = seconds;
                info["sampleRate"] = rate;
                info["preview"] = peaks;
                // The track text is built from the ref's own id, which is 0 when absent.
                info["track"] = "freesound:" + std::to_string(ref.value("id", 0));
                info["params"] = {{"trackName", p.value("display", json::object()).value("trackName", std::string())}};
            } else {
                info["loading"] = false;
                info["missing"] = true;
            }
            server->emit("ql_sampleInfo", info.dump());
        } else if (name == "ql_learnCC") {
            // Every learn request is answered at once with the same controller number.
            server->emit("ql_ccLearned", json{{"slot", p.value("slot", 0)}, {"cc", 74}}.dump());
        } else if (name == "ql_accountSave") {
            // Kept only in memory, and sent with the next ql_hello.
            accountKey = p.value("key", std::string());
            accountHandle = p.value("handle", std::string());
        } else if (name == "ql_accountClear") {
            accountKey.clear();
            accountHandle.clear();
        } else if (name == "ql_get") {
            server->emit("ql_values", json{{"usageStats", usageStats}}.dump());
        } else if (name == "ql_analytics") {
            // The new setting is reported back by the next ql_get.
            usageStats = p.value("on", true);
        }
    };
    PageServerOptions o;
    // Work the server posts runs on the loop's thread, where the standard-input commands and the
    // snapshots also run.
    o.post = [&](std::function<void()> f) { loop.post(std::move(f)); };
    o.log = [](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); };
    // In world mode, no lookup is set here.
    if (mode == "echo")
        o.lookup = [&](std::string_view path) -> const ResourceEntry* {
            const auto name = resources::nameOf(path);
            if (name == "index.html") return &pageEntry;
            if (name == "quillorn-bridge.js") return &scriptEntry;
            return nullptr;
        };
    // Every drop is taken and counted; the editor's own judging is the editor's tests'.
    struct Counter : DropSink {
        // Shared so that the kept callback can still read the count after the sink has been moved
        // away.
        std::shared_ptr<std::atomic<std::size_t>> bytes = std::make_shared<std::atomic<std::size_t>>(0);
        // Every chunk is accepted, so no drop is refused for its content.
        bool write(const char*, std::size_t size) override {
            *bytes += size;
            return true;
        }
        bool finish() override { return true; }
        std::string problem() const override { return {}; }
    };
    // The second argument, the announced size, is ignored. Drops of up to 1 GiB are accepted.
    o.startDrop = [](const std::string& name, std::optional<std::uint64_t>) {
        auto counter = std::make_unique<Counter>();
        DropStart d;
        d.maxBytes = std::uint64_t{1} << 30;
        d.file = name;
        // The drop line reports the position with the byte count as it stands when the drop is
        // kept.
        d.kept = [name, bytes = counter->bytes](int x, int y) {
            out("drop " + name + " " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(bytes->load()));
        };
        d.sink = std::move(counter);
        return d;
    };
    // In both modes, every event is printed first, whether or not it gets an answer.
    o.onEvent = [&](const std::string& name, const std::string& payload) {
        out("event " + name + " " + payload);
        if (mode == "echo") {
            if (name == "ql_echo") server->emit("ql_echoed", payload);
            if (name == "ql_burst") {
                // A missing n gives 0 and sends no events. Example: {"n":3} emits ql_seq with i
                // set to 0, 1 and 2, then the then event if one is named.
                const int n = static_cast<int>(field(payload, "n"));
                const std::string event = textField(payload, "event").empty() ? "ql_seq" : textField(payload, "event");
                for (int i = 0; i < n; ++i) server->emit(event, "{\"i\":" + std::to_string(i) + "}");
                if (!textField(payload, "then").empty()) server->emit(textField(payload, "then"), "{}");
            }
            if (name == "ql_evalMe")
                server->evaluate("window.__JUCE__.backend.emitEvent('ql_evaluated', {v: 42, title: document.title});");
            return;
        }
        if (name == "ql_hello") {
            // The start hand-shake sends system info, then the patch, then the account, in that
            // order.
            server->emit("ql_supportSystem", "{\"bufferSize\":512,\"format\":\"Standalone\",\"host\":\"Unknown\",\"os\":\"Linux\","
                                             "\"sampleRate\":48000.0,\"surface\":\"standalone\"}");
            sendPatch();
            json account = {{"browser", true}, {"name", "Quillorn on Linux"}};
            // Key and handle are included only after an account was saved.
            if (!accountKey.empty()) {
                account["key"] = accountKey;
                account["handle"] = accountHandle;
            }
            server->emit("ql_account", account.dump());
        } else if (name == "ql_commands") {
            // The world and the patch document follow the page's edits, as the
            // processor's do.
            json doc = json::parse(patch, nullptr, false);
            for (const auto& c : commandObjects(payload)) {
                const json cmd = json::parse(c, nullptr, false);
                const int kind = cmd.value("type", 0);
                const auto id = cmd.value("id", 0u);
                // A new block enters the document only if the world lacks its id and its type
                // index is below 47. Its document id is the command's key, or b plus the number.
                if (doc.is_object() && kind == 0 && !world.blocks.count(id) && cmd.value("blockType", 0) < 47)
                    doc["blocks"].push_back({{"id", cmd.value("key", "b" + std::to_string(id))},
                                             {"type", gen::kBlocks[cmd.value("blockType", 0)].id},
                                             {"x", cmd.value("x", 0.0)}, {"y", cmd.value("y", 0.0)}});
                // This document edit must run before world.apply: a removal erases the world block
                // whose key is used to find the document entry.
                if (doc.is_object() && (kind == 1 || kind == 2) && world.blocks.count(id)) {
                    auto& blocks = doc["blocks"];
                    for (auto it = blocks.begin(); it != blocks.end(); ++it)
                        if (it->value("id", std::string()) == world.blocks[id].key) {
                            // The loop breaks right after erase because the iterator is no longer
                            // valid.
                            if (kind == 1) blocks.erase(it);
                            else {
                                (*it)["x"] = cmd.value("x", 0.0);
                                (*it)["y"] = cmd.value("y", 0.0);
                            }
                            break;
                        }
                }
                world.apply(c);
            }
            // If the patch did not parse, the world still changes but the patch text stays as it
            // was.
            if (doc.is_object()) patch = doc.dump();
        } else {
            worldEvent(name, payload);
        }
    };
    PageServer s(std::move(o));
    server = &s;
    if (!s.listening()) return 1;
    // Printed before any event line, so a test reads the address first.
    out("root " + s.rootUrl());

    std::thread input([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            // quit or the end of input stops the reading; quit itself gets no done line.
            if (line == "quit") break;
            // line is copied into the task because the loop runs it later, after getline has
            // overwritten the variable.
            loop.post([&, line] {
                if (line.rfind("emit ", 0) == 0) {
                    const auto sp = line.find(' ', 5);
                    // An event given without a payload gets {}. Example: "emit ql_x" emits ql_x
                    // with {}.
                    server->emit(line.substr(5, sp - 5), sp == std::string::npos ? "{}" : line.substr(sp + 1));
                } else if (line.rfind("mute ", 0) == 0) {
                    muted.insert(line.substr(5));
                } else if (line.rfind("bad ", 0) == 0) {
                    broken.insert(line.substr(4));
                } else if (line == "answer") {
                    muted.clear();
                    broken.clear();
                } else if (line.rfind("eval ", 0) == 0) {
                    server->evaluate(line.substr(5));
                }
                // Printed after the command has run, for unknown commands too.
                out("done " + line);
            });
        }
        // The empty task wakes run from its wait, so it sees stop at once instead of at the next
        // period.
        loop.stop = true;
        loop.post([] {});
    });
    // The editor sends snapshots at the display's rate; benchmarks ask for 60 Hz.
    const char* hz = std::getenv("QUILLORN_SNAPSHOT_HZ");
    // A value that is not a number reads as 0 and is raised to 1. Example: 60 gives a period of
    // 1000/60 = 16 ms, a little over 60 Hz by integer division.
    const int rate = std::clamp(hz != nullptr ? std::atoi(hz) : 30, 1, 120);
    loop.run(std::chrono::milliseconds(1000 / rate), [&] {
        // No snapshots are sent in echo mode or before a page connects, though the ticks still
        // run.
        if (mode == "world" && s.connected()) server->emit("ql_snapshot", world.snapshot());
    });
    // run returns only after the input thread has raised stop, so the join waits only for that
    // thread's last steps.
    input.join();
    return 0;
}
