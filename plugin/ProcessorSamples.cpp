// The sample road: which sample each sampler block key loads, installing finished
// loads into the document and the engines, restoring samples after a rebuild, the
// page's description of each block's sample state; and recordings of the output
// and samples the page generates, written as WAV files and loaded like any file.
//
// Message thread, except captureRecording (the audio thread). The loader decodes,
// downloads and looks for moved files on its own threads and posts every result
// back here; a result carries the generation of the load that asked for it, and
// only the newest load of a key may install its sample.
//
// Lifetime: an engine block reads a sample's data through a plain view, so the
// sample stays alive as long as some attachment holds it. An attachment is
// replaced only inside the suspension that attaches the new sample, the
// attachments of a removed stage's world are kept with that world until it is
// freed, and a rebuild drops them only once the new world has replaced the old.
#include "PluginProcessor.h"

#include "CheckedFile.h"
#include "Opener.h"
#include "OutsideJson.h"
#include "PatchFiles.h"
#include "StoredPath.h"
#include "SystemLog.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>
#include <set>

#ifndef QUILLORN_LEGACY_TRACK_HOST
#define QUILLORN_LEGACY_TRACK_HOST "files.quillorn.example"
#endif

namespace quillorn::plugin {
namespace {

using json = nlohmann::json;

// Block parameters that describe a block's sample.
constexpr const char* kSampleParams[] = {"track",         "trackName",   "user",      "permalink", "startPosition",
                                         "endPosition",   "loopStart",   "loopEnd",   "reverse",   "region"};

// Bytes of a service preview per second of sound asked for (a generous MP3 rate).
constexpr double kPreviewBytesPerSecond = 40000.0;
// What a restored or downloaded impulse response asks for.
constexpr int64_t kImpulseBytes = 120000;
constexpr int kDrainHz = 20;

bool isSampler(std::string_view type) {
    return type == "source.sample" || type == "source.granular" || type == "fx.convolver" ||
           type == "source.recorder" || type == "source.sample-gen";
}

// Types that play a region of their sample, with a loop inside it.
bool playsRegion(std::string_view type) {
    return type == "source.sample" || type == "source.recorder" || type == "source.sample-gen";
}

// A track saved by an older version, whose sound lay on a file host that is gone.
bool isLegacyTrack(const std::string& track) {
    const std::string host = QUILLORN_LEGACY_TRACK_HOST;
    for (const char* scheme : {"https://", "http://"})
        if (track.rfind(scheme + host + "/", 0) == 0) return true;
    return false;
}

juce::String fromUtf8(const std::string& text) {
    return juce::String::fromUTF8(text.c_str());
}

// What the page is told of a path that names something other than a regular file
// (the reader's "is a pipe, not a file"): it is there, it is just no sample.
std::optional<std::string> notASampleFile(const std::string& why) {
    static constexpr std::pair<const char*, const char*> kKinds[] = {{"is a pipe, not a file", " (a pipe)"},
                                                                     {"is a device, not a file", " (a device)"},
                                                                     {"is a socket, not a file", " (a socket)"},
                                                                     {"is a folder", " (a folder)"},
                                                                     {"is not a file", ""}};
    for (const auto& [reason, kind] : kKinds)
        if (why == reason) return std::string("not a sample file") + kind;
    return std::nullopt;
}

// A download that was never tried (downloads off, or an address the loader refuses).
bool neverTried(const std::string& error) {
    return error == SampleLoader::kNotAllowed || error == SampleLoader::kDownloadsOff;
}

// A sample's record as a document keeps it under "refs" (null when none may stay).
json keptRecord(const std::string& id, const json& record) {
    json kept = patchfiles::wellFormedMember("refs", json{{id, record}});
    return kept.is_object() && kept.contains(id) ? kept[id] : json();
}

// Whether a value may stand for one of the block's sample parameters.
bool fitsSampleParam(std::string_view name, const json& value) {
    if (name == "track" || name == "trackName" || name == "user" || name == "permalink") return value.is_string();
    if (name == "reverse") return value.is_boolean();
    return value.is_number() && std::isfinite(value.get<double>());
}

// Keeps in "refs" only the samples some block uses, inner blocks included.
void pruneRefs(json& doc) {
    std::set<std::string> used;
    auto collect = [&used](const json& blocks) {
        if (!blocks.is_array()) return;
        for (const json& b : blocks) {
            const json* p = outside::member(b, "params");
            if (p != nullptr && p->is_object())
                if (const json* track = outside::member(*p, "track"); track != nullptr && track->is_string())
                    used.insert(track->get<std::string>());
        }
    };
    if (const json* blocks = outside::member(doc, "blocks")) collect(*blocks);
    if (const json* macros = outside::member(doc, "macros"); macros != nullptr && macros->is_array())
        for (const json& entry : *macros)
            if (const json* blocks = outside::member(entry, "blocks")) collect(*blocks);
    if (!doc.is_object() || !doc.contains("refs") || !doc["refs"].is_object()) return;
    json& refs = doc["refs"];
    for (auto it = refs.begin(); it != refs.end();) {
        if (used.count(it.key()) == 0)
            it = refs.erase(it);
        else
            ++it;
    }
}

// The display texts of a built-in sound: its name in capitals (at most 30
// characters), its uploader and its page.
json defaultDisplay(const json& sound) {
    const auto name = fromUtf8(outside::textOr(sound, "name")).toUpperCase().substring(0, 30);
    return json{{"trackName", name.toStdString()},
                {"user", outside::textOr(sound, "username")},
                {"permalink", outside::textOr(sound, "url")}};
}

// The child folder `name` of the program's music folder, created when missing.
juce::File quillornFolder(const juce::String& name) {
    auto folder = patchfiles::root().getChildFile(name);
    folder.createDirectory();
    return folder;
}

// A format writer owns (and deletes) its stream, but the file must be synced and
// checked after the writer has finished its header: the writer gets this view of
// a stream that stays ours.
class LentStream final : public juce::OutputStream {
public:
    explicit LentStream(checkedfile::Stream& s) : stream(s) {}
    void flush() override { stream.flush(); }
    // Once the file has failed it is removed anyway: the writer's last seek to
    // finish its header need not fail too (it would assert).
    bool setPosition(juce::int64 position) override {
        return stream.setPosition(position) || stream.failure().isNotEmpty();
    }
    juce::int64 getPosition() override { return stream.getPosition(); }
    bool write(const void* data, size_t size) override { return stream.write(data, size); }

private:
    checkedfile::Stream& stream;
};

// A written WAV file, or why there is none (no file and no failure: there was
// nothing to write).
struct WrittenWav {
    juce::File file;
    juce::String failure;
};

// Writes channels of equal length as a 24-bit WAV file named after `baseName` and
// the local time into `folder`, every byte checked and the file synced. Nothing
// is written for no samples or a rate that is not a positive finite number; a
// file that could not be written whole is removed.
WrittenWav writeWav(const juce::File& folder, const juce::String& baseName,
                    const std::vector<std::vector<float>>& channels, double rate) {
    if (channels.empty() || channels.front().empty() || !std::isfinite(rate) || rate <= 0.0) return {};
    const std::size_t frames = channels.front().size();
    if (frames > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        return {{}, "The take is too long for one file."};
    std::vector<const float*> data;
    for (const auto& channel : channels) {
        if (channel.size() != frames) return {{}, "The take's channels differ in length."};
        data.push_back(channel.data());
    }

    const auto name = baseName + " " + juce::Time::getCurrentTime().formatted("%Y-%m-%d %H-%M-%S");
    const auto file = folder.getNonexistentChildFile(name, ".wav", false);
    checkedfile::Stream stream(file);
    if (!stream.openedOk()) return {{}, stream.failure()};
    juce::String failure;
    {
        auto lent = std::make_unique<LentStream>(stream);
        juce::WavAudioFormat wav;
        std::unique_ptr<juce::AudioFormatWriter> writer(
            wav.createWriterFor(lent.get(), rate, static_cast<unsigned>(channels.size()), 24, {}, 0));
        if (writer == nullptr) {
            failure = "No WAV writer for this take.";
        } else {
            lent.release(); // the writer owns the view now
            if (!writer->writeFromFloatArrays(data.data(), static_cast<int>(data.size()), static_cast<int>(frames)))
                failure = stream.failure().isNotEmpty() ? stream.failure() : juce::String("The samples could not be written.");
        } // the writer finishes the header here
    }
    if (!stream.finish() && failure.isEmpty()) failure = stream.failure();
    if (failure.isNotEmpty()) {
        file.deleteFile(); // a partial file is no recording
        return {{}, failure};
    }
    return {file, {}};
}

} // namespace

// ---- Hooks ------------------------------------------------------------------------

void QuillornProcessor::installSampleDefaults() {
    drain.callback = [this] { drainRecording(); };
    chooseSampleFile = [this](std::function<void(const juce::File&)> chosen) {
        fileChooser = std::make_unique<juce::FileChooser>("Choose an audio file for Quillorn", juce::File(),
                                                          kSampleFilePatterns, true, false, nullptr);
        fileChooser->launchAsync(juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                                 [chosen = std::move(chosen)](const juce::FileChooser& chooser) {
                                     // Whatever was chosen goes to the loader, which
                                     // reads regular files only and says why not.
                                     const auto file = chooser.getResult();
                                     if (file != juce::File()) chosen(file);
                                 });
    };
    revealFile = [](const juce::File& file) { return opener::reveal(file); };
}

// ---- Attaching --------------------------------------------------------------------

void QuillornProcessor::attachSamples() {
    if (engine == nullptr) return;
    struct Change {
        const std::string* key;
        Where where;
        std::shared_ptr<const LoadedSample> sample;
    };
    std::vector<Change> changes;
    for (const auto& [key, sample] : loadedSamples) {
        if (sample == nullptr) continue;
        const Where where = locate(key);
        if (where.engine == nullptr || where.id == 0) continue;
        const auto attached = attachedSamples.find(key);
        if (attached != attachedSamples.end() && attached->second.engine == where.engine &&
            attached->second.blockId == where.id && attached->second.sample == sample)
            continue;
        changes.push_back({&key, where, sample});
    }
    if (changes.empty()) return;

    // The samples these attachments replace are released once the engines read the
    // new ones, after the suspension.
    std::vector<std::shared_ptr<const LoadedSample>> replaced;
    suspendProcessing(true);
    for (Change& change : changes) {
        // The block's own AddBlock may still be queued.
        change.where.engine->applyDueCommands();
        const auto& buffer = change.sample->buffer;
        SampleBuffer view;
        view.left = buffer.getNumChannels() > 0 ? buffer.getReadPointer(0) : nullptr;
        view.right = buffer.getNumChannels() >= 2 ? buffer.getReadPointer(1) : nullptr;
        view.frames = static_cast<uint32_t>(buffer.getNumSamples());
        view.sampleRate = change.sample->sampleRate;
        (void)change.where.engine->attachSample(change.where.id, view); // a type without samples refuses it
        Attachment& attachment = attachedSamples[*change.key];
        replaced.push_back(std::move(attachment.sample));
        attachment = Attachment{change.where.engine, change.where.id, std::move(change.sample)};
    }
    suspendProcessing(false);
}

void QuillornProcessor::retireStage(uint32_t stageId) {
    const Engine* world = stageWorlds.find(stageId);
    std::vector<std::shared_ptr<const void>> held;
    for (auto it = attachedSamples.begin(); it != attachedSamples.end();) {
        if (world != nullptr && it->second.engine == world) {
            held.push_back(std::move(it->second.sample));
            it = attachedSamples.erase(it);
        } else {
            ++it;
        }
    }
    stageWorlds.retire(stageId, std::move(held));
}

// ---- Restoring --------------------------------------------------------------------

void QuillornProcessor::restoreSamples() {
    // Keys and blocks are copied first: a restore may change the document.
    std::vector<std::pair<std::string, json>> wanted;
    // A key whose loaded sample is another than its block names (a block that came
    // back by an undo, after its key held something else) takes the one it names.
    const auto needsSample = [this](const std::string& key, const json& block) {
        const auto loaded = loadedSamples.find(key);
        if (loaded == loadedSamples.end() || loaded->second == nullptr) return true;
        const json* params = outside::member(block, "params");
        return params == nullptr || outside::textOr(*params, "track") != loaded->second->id;
    };
    if (const json* blocks = outside::member(patchDoc, "blocks"); blocks != nullptr && blocks->is_array()) {
        for (const json& block : *blocks) {
            const std::string key = outside::textOr(block, "id");
            if (isSampler(outside::textOr(block, "type")) && needsSample(key, block)) wanted.emplace_back(key, block);
        }
    }
    for (const auto& [key, block] : innerSamplers())
        if (needsSample(key, *block)) wanted.emplace_back(key, *block);
    // This restore starts every load the last one left unfinished again: the last
    // one's searches end, and so do not hold the loader's threads for nothing.
    if (const auto last = restoreSearches.lock()) SampleLoader::endSearches(*last);
    const auto searches = SampleLoader::newSearches();
    restoreSearches = searches;
    for (const auto& [key, block] : wanted) restoreSample(key, block, searches);
}

std::vector<std::pair<std::string, json*>> QuillornProcessor::innerSamplers() {
    std::vector<std::pair<std::string, json*>> found;
    if (!patchDoc.is_object()) return found;
    const auto macros = patchDoc.find("macros");
    if (macros == patchDoc.end() || !macros->is_array()) return found;
    for (json& entry : *macros) {
        const std::string stageKey = outside::textOr(entry, "block");
        const json* stage = findBlock(patchDoc, stageKey);
        if (stage == nullptr || !outside::textIs(*stage, "type", "source.stage") || !entry.is_object()) continue;
        const auto blocks = entry.find("blocks");
        if (blocks == entry.end() || !blocks->is_array()) continue;
        for (json& block : *blocks)
            if (isSampler(outside::textOr(block, "type")))
                found.emplace_back(stageKey + "/" + outside::textOr(block, "id"), &block);
    }
    return found;
}

void QuillornProcessor::restoreSample(const std::string& key, const json& block,
                                      const std::shared_ptr<SampleLoader::Searches>& searches) {
    loadErrors.erase(key); // a failure belongs to the patch it happened in
    const std::string type = outside::textOr(block, "type");
    const json* params = outside::member(block, "params");
    const json* trackValue = params != nullptr ? outside::member(*params, "track") : nullptr;
    const bool hasTrack = trackValue != nullptr && trackValue->is_string() && !trackValue->get<std::string>().empty();
    const std::string track = hasTrack ? trackValue->get<std::string>() : std::string();

    if (!hasTrack || isLegacyTrack(track)) {
        startDefaultSound(key, type, Change::Kept);
        return;
    }

    const json paramsOrEmpty = params != nullptr && params->is_object() ? *params : json::object();
    json display{{"trackName", outside::textOr(paramsOrEmpty, "trackName")},
                 {"user", outside::textOr(paramsOrEmpty, "user")},
                 {"permalink", outside::textOr(paramsOrEmpty, "permalink")}};

    // The very sample it names, still held here (a block an undo brings back).
    {
        const json* refs = outside::member(patchDoc, "refs");
        if (auto held = heldSample(key, track, refs != nullptr ? outside::member(*refs, track) : nullptr)) {
            cancelLoad(key);
            useSample(key, std::move(held), false, display, false, Change::Kept);
            return;
        }
    }

    // An inner block shares a sample of its track that another block already holds.
    if (key.find('/') != std::string::npos) {
        for (const auto& [otherKey, sample] : loadedSamples) {
            if (sample != nullptr && sample->id == track) {
                useSample(key, sample, false, display, false, Change::Kept);
                return;
            }
        }
    }

    const json* refs = outside::member(patchDoc, "refs");
    const json* ref = refs != nullptr ? outside::member(*refs, track) : nullptr;
    const std::string provider = ref != nullptr ? outside::textOr(*ref, "provider") : std::string();

    // A restore refused for the budget is tried again from the document as it is then.
    const auto restoreAgain = [this, key] {
        if (const json* found = blockJson(key)) {
            const json again = *found; // restoring may change the document
            restoreSample(key, again);
        }
    };
    if (provider == "freesound") {
        const int32_t generation = startLoad(key);
        const int64_t maxBytes = type == "fx.convolver" ? kImpulseBytes : 0;
        sampleLoader.loadUrl(outside::textOr(*ref, "preview"), *ref, maxBytes,
                             [this, key, generation, display, restoreAgain](std::shared_ptr<LoadedSample> sample,
                                                                             std::string error) {
                                 if (!isCurrentLoad(key, generation)) return;
                                 loadingKeys.erase(key);
                                 if (sample != nullptr)
                                     useSample(key, std::move(sample), false, display, false, Change::Kept);
                                 else
                                     failLoad(key, std::move(error), true, restoreAgain);
                             });
        return;
    }
    if (provider == "file") {
        // Where the file is now is looked for on a loader thread: a record naming a
        // big folder (/, /dev, a home folder) would hold the message thread for
        // a second or more.
        const int32_t generation = startLoad(key);
        const json fileDisplay{{"trackName", display["trackName"]}, {"user", "Local file"}, {"permalink", ""}};
        sampleLoader.relinkAndLoad(*ref, searches, [this, key, generation, fileDisplay, restoreAgain](
                                                       std::shared_ptr<LoadedSample> sample, std::string error) {
            if (!isCurrentLoad(key, generation)) return;
            loadingKeys.erase(key);
            if (sample != nullptr)
                useSample(key, std::move(sample), false, fileDisplay, false, Change::Kept);
            else if (error == SampleLoader::kNotFound)
                markMissing(key); // nothing to say but that
            else if (error == SampleLoader::kSearchEnded)
                report(key); // a later restore took the key over: it keeps what it has
            else if (const auto what = notASampleFile(error))
                failLoad(key, *what, false); // a device, a FIFO or a folder where it was: not missing
            else
                failLoad(key, std::move(error), true, restoreAgain); // a failed load
        });
        return;
    }
    missingKeys.insert(key); // no record of the track, or a provider this program does not know
}

// ---- Loading ----------------------------------------------------------------------

int32_t QuillornProcessor::startLoad(const std::string& key) {
    loadingKeys.insert(key);
    loadErrors.erase(key);
    overBudget.erase(key);
    loadReleases[key] = samplestore::releases();
    int32_t& generation = loadGenerations[key];
    generation = static_cast<int32_t>(static_cast<uint32_t>(generation) + 1u);
    return generation;
}

void QuillornProcessor::cancelLoad(const std::string& key) {
    overBudget.erase(key); // a load the budget refused would start again
    if (loadingKeys.count(key) == 0) return;
    startLoad(key); // a newer generation: the running load's result is ignored
    loadingKeys.erase(key);
    chosenLoads.erase(key);
}

std::optional<json> QuillornProcessor::takeChosenLoad(const std::string& key) {
    const auto chosen = chosenLoads.find(key);
    if (chosen == chosenLoads.end()) return std::nullopt;
    ChosenLoad load = std::move(chosen->second);
    chosenLoads.erase(chosen);
    if (!isCurrentLoad(key, load.generation)) return std::nullopt;
    return std::move(load.before);
}

bool QuillornProcessor::isCurrentLoad(const std::string& key, int32_t generation) const {
    const auto it = loadGenerations.find(key);
    return (it == loadGenerations.end() ? 0 : it->second) == generation;
}

void QuillornProcessor::loadFileKey(const std::string& key, const juce::File& file) {
    if (key.empty()) return;
    const bool fresh = missingKeys.count(key) == 0;
    const int32_t generation = startLoad(key);
    chosenLoads[key] = {generation, sampleState(key)};
    report(key);
    sampleLoader.loadFile(file, [this, key, generation, fresh, file](std::shared_ptr<LoadedSample> sample, std::string error) {
        if (!isCurrentLoad(key, generation)) return;
        loadingKeys.erase(key);
        if (sample == nullptr) {
            // A sample loaded earlier stays.
            failLoad(key, notASampleFile(error).value_or(std::move(error)), false,
                     [this, key, file] { loadFileKey(key, file); });
            return;
        }
        const json display{{"trackName", outside::textOr(sample->info, "name")}, {"user", "Local file"}, {"permalink", ""}};
        useSample(key, std::move(sample), fresh, display);
    });
}

void QuillornProcessor::loadFreesoundKey(const std::string& key, const json& ref, const json& display, double seconds,
                                         Download why, Change change) {
    const json* block = blockJson(key);
    const json* preview = outside::member(ref, "preview");
    if (block == nullptr || preview == nullptr || !preview->is_string()) return;
    const std::string type = outside::textOr(*block, "type");
    const int32_t generation = startLoad(key);
    if (why == Download::chosen) chosenLoads[key] = {generation, sampleState(key)};
    report(key);

    // The page's number is clamped before it becomes a byte count.
    const double asked = std::isfinite(seconds) ? std::clamp(seconds, 0.0, kMaxRequestSeconds) : 0.0;
    int64_t maxBytes = 0;
    if (asked > 0.0)
        maxBytes = static_cast<int64_t>(std::ceil((asked + 0.5) * kPreviewBytesPerSecond));
    else if (type == "fx.convolver")
        maxBytes = kImpulseBytes;

    sampleLoader.loadUrl(outside::textOr(ref, "preview"), ref, maxBytes,
                         [this, key, generation, ref, display, seconds, why, change](std::shared_ptr<LoadedSample> sample,
                                                                                     std::string error) {
                             if (!isCurrentLoad(key, generation)) return;
                             loadingKeys.erase(key);
                             if (sample != nullptr) {
                                 useSample(key, std::move(sample), true, display, false, change);
                             } else if (why == Download::builtIn && neverTried(error)) {
                                 report(key); // nothing was asked for, nothing went wrong
                             } else {
                                 if (why == Download::builtIn && error != SampleLoader::kOverBudget)
                                     error = "the built-in sound could not be downloaded (" + error + ")";
                                 failLoad(key, std::move(error), true, [this, key, ref, display, seconds, why, change] {
                                     loadFreesoundKey(key, ref, display, seconds, why, change);
                                 });
                             }
                         });
}

void QuillornProcessor::startDefaultSound(const std::string& key, std::string_view typeId, Change change) {
    const json sound = defaultSound(std::string(typeId));
    if (sound.is_null()) return;
    const std::string id = "freesound:" + std::to_string(outside::numberOr<int64_t>(sound, "id", 0));
    if (auto held = heldSample(key, id, &sound)) {
        cancelLoad(key);
        useSample(key, std::move(held), false, defaultDisplay(sound), false, change);
        return;
    }
    loadFreesoundKey(key, sound, defaultDisplay(sound), 0.0, Download::builtIn, change);
}

void QuillornProcessor::pickFile(uint32_t blockId, uint32_t stage) {
    const std::string key = keyOf(stage, blockId);
    if (key.empty() || !chooseSampleFile) return;
    chooseSampleFile([this, key](const juce::File& file) { loadFileKey(key, file); });
}

void QuillornProcessor::loadFile(uint32_t blockId, const juce::File& file, uint32_t stage) {
    loadFileKey(keyOf(stage, blockId), file);
}

void QuillornProcessor::loadFreesound(uint32_t blockId, const json& ref, const json& display, double seconds,
                                      uint32_t stage) {
    loadFreesoundKey(keyOf(stage, blockId), ref, display, seconds);
}

void QuillornProcessor::revealSample(uint32_t blockId, uint32_t stage) {
    const auto loaded = loadedSamples.find(keyOf(stage, blockId));
    if (loaded == loadedSamples.end() || loaded->second == nullptr || !revealFile) return;
    // Service sounds have no file.
    const juce::File file = storedpath::absoluteFile(outside::textOr(loaded->second->info, "path"));
    if (file.existsAsFile()) revealFile(file);
}

// ---- Installing -------------------------------------------------------------------

void QuillornProcessor::useSample(const std::string& key, std::shared_ptr<LoadedSample> sample, bool fresh,
                                  const json& display, bool asGiven, Change change) {
    json* block = blockJson(key);
    if (block == nullptr || sample == nullptr) return; // the block went away while it loaded
    const auto chosen = takeChosenLoad(key);

    // Held until the new sample is attached.
    auto previous = std::exchange(loadedSamples[key], sample);
    missingKeys.erase(key);
    loadErrors.erase(key);
    overBudget.erase(key);

    const std::string type = outside::textOr(*block, "type");
    const double duration = sample->duration;
    editPatch([&](json& doc) {
        json& params = (*block)["params"];
        if (!params.is_object()) params = json::object();
        params["track"] = sample->id;
        // Only what a restored document keeps: display texts, and the sound's record
        // (which may come from the page) as wellFormed leaves it.
        if (display.is_object() && !asGiven)
            for (const char* name : {"trackName", "user", "permalink"})
                if (const json* text = outside::member(display, name); text != nullptr && text->is_string())
                    params[name] = *text;

        if (!doc.contains("refs") || !doc["refs"].is_object()) doc["refs"] = json::object();
        if (json kept = keptRecord(sample->id, sample->info); !kept.is_null())
            doc["refs"][sample->id] = std::move(kept);
        else
            doc["refs"].erase(sample->id);

        if (asGiven) {
            // The region is the one given.
        } else if (playsRegion(type)) {
            const json* end = outside::member(params, "endPosition");
            const bool keep = !fresh && end != nullptr && end->is_number() && end->get<double>() > 0.0;
            if (!keep) {
                params["startPosition"] = 0.0;
                params["endPosition"] = duration;
                params["loopStart"] = type == "source.sample-gen" ? 0.0 : duration * 0.5;
                params["loopEnd"] = duration;
                if (fresh) params["reverse"] = false;
            }
        } else if (type == "source.granular") {
            const json* region = outside::member(params, "region");
            if (fresh || region == nullptr || !region->is_number()) params["region"] = duration * 0.5;
        }
        pruneRefs(doc);
    }, change);

    // The engine takes every number and switch of the block again, the positions
    // just written among them.
    resendParams(key);
    attachSamples();
    report(key, chosen ? &*chosen : nullptr);
    // No engine reads it any more (its attachment held it until now); an undo may
    // want it back.
    if (previous != sample) keepReplaced(key, std::move(previous));
}

void QuillornProcessor::resendParams(const std::string& key) {
    // A full queue drops the rest.
    const json* block = findBlock(patchDoc, key);
    const Where where = locate(key);
    const auto typeRow = block != nullptr ? gen::findType(outside::textOr(*block, "type")) : std::nullopt;
    const json* params = block != nullptr ? outside::member(*block, "params") : nullptr;
    if (where.engine == nullptr || where.id == 0 || !typeRow || params == nullptr) return;
    const gen::BlockInfo& row = gen::kBlocks[static_cast<std::size_t>(*typeRow)];
    for (uint8_t i = 0; i < row.paramCount; ++i) {
        const json* value = outside::member(*params, row.params[i].key);
        if (value == nullptr || !(value->is_number() || value->is_boolean())) continue;
        Command command;
        command.type = Command::Type::SetParam;
        command.id = where.id;
        command.blockType = gen::BlockType{};
        command.x = 0.0;
        command.y = 0.0;
        command.param = i;
        command.value = value->is_boolean() ? (value->get<bool>() ? 1.0 : 0.0) : value->get<double>();
        command.atSample = -1;
        command.exceptBlockType = false;
        (void)where.engine->push(command);
    }
}

// ---- The page's sample states: undo, redo, clear ---------------------------------------

json QuillornProcessor::sampleState(const std::string& key) {
    json state{{"params", json::object()}, {"ref", nullptr}};
    const json* block = findBlock(patchDoc, key);
    const json* params = block != nullptr ? outside::member(*block, "params") : nullptr;
    if (params == nullptr || !params->is_object()) return state;
    for (const char* name : kSampleParams)
        if (const json* value = outside::member(*params, name)) state["params"][name] = *value;
    const std::string track = outside::textOr(*params, "track");
    if (const json* refs = outside::member(patchDoc, "refs"); refs != nullptr && !track.empty())
        if (const json* ref = outside::member(*refs, track)) state["ref"] = *ref;
    return state;
}

std::shared_ptr<LoadedSample> QuillornProcessor::heldSample(const std::string& key, const std::string& track,
                                                            const json* record) {
    const auto matches = [&](const std::shared_ptr<LoadedSample>& sample) {
        if (sample == nullptr || sample->id != track) return false;
        // The record tells one file of a name from another (its fingerprint), one
        // sound address from another.
        return record == nullptr || keptRecord(track, sample->info) == keptRecord(track, *record);
    };
    if (const auto loaded = loadedSamples.find(key); loaded != loadedSamples.end() && matches(loaded->second))
        return loaded->second;
    for (auto it = replacedSamples.rbegin(); it != replacedSamples.rend(); ++it)
        if (it->first == key && matches(it->second)) return it->second;
    return nullptr;
}

void QuillornProcessor::keepReplaced(const std::string& key, std::shared_ptr<LoadedSample> sample) {
    if (sample == nullptr) return;
    const auto same = [](const LoadedSample& a, const LoadedSample& b) {
        return a.id == b.id && keptRecord(a.id, a.info) == keptRecord(b.id, b.info);
    };
    // The block holds that very sample again (a file chosen twice): nothing to keep.
    if (const auto loaded = loadedSamples.find(key);
        loaded != loadedSamples.end() && loaded->second != nullptr && same(*loaded->second, *sample))
        return;
    // One entry per key and sample: the newest.
    replacedSamples.erase(std::remove_if(replacedSamples.begin(), replacedSamples.end(),
                                         [&](const auto& kept) { return kept.first == key && same(*kept.second, *sample); }),
                          replacedSamples.end());
    replacedSamples.emplace_back(key, std::move(sample));
    const auto bytesOf = [](const LoadedSample& s) {
        return static_cast<int64_t>(s.buffer.getNumChannels()) * s.buffer.getNumSamples() * static_cast<int64_t>(sizeof(float));
    };
    int64_t bytes = 0;
    for (const auto& kept : replacedSamples) bytes += bytesOf(*kept.second);
    while (!replacedSamples.empty() && (replacedSamples.size() > kKeptReplaced || bytes > kKeptReplacedBytes)) {
        bytes -= bytesOf(*replacedSamples.front().second);
        replacedSamples.erase(replacedSamples.begin());
    }
}

void QuillornProcessor::clearSample(const std::string& key) {
    auto previous = loadedSamples.extract(key);
    missingKeys.erase(key);
    loadErrors.erase(key);
    resendParams(key);
    const Where where = locate(key);
    const auto attached = attachedSamples.find(key);
    if (attached != attachedSamples.end()) {
        // The block plays nothing from now on; the sample's data stays alive until
        // the engine has let go of its view.
        std::shared_ptr<const LoadedSample> held = std::move(attached->second.sample);
        attachedSamples.erase(attached);
        if (where.engine != nullptr && where.id != 0) {
            suspendProcessing(true);
            where.engine->applyDueCommands();
            (void)where.engine->attachSample(where.id, SampleBuffer{});
            suspendProcessing(false);
        }
    }
    if (!previous.empty()) keepReplaced(key, std::move(previous.mapped()));
}

void QuillornProcessor::setSample(uint32_t blockId, uint32_t stage, const json& params, const json& ref, bool chosen) {
    const std::string key = keyOf(stage, blockId);
    json* block = blockJson(key);
    if (block == nullptr || !isSampler(outside::textOr(*block, "type"))) return;
    const json before = sampleState(key);
    // A load still running for the block would land after this.
    cancelLoad(key);
    loadErrors.erase(key);

    const json* given = params.is_object() ? &params : nullptr;
    const json* trackValue = given != nullptr ? outside::member(*given, "track") : nullptr;
    const std::string track = trackValue != nullptr && trackValue->is_string() ? trackValue->get<std::string>() : "";
    editPatch([&](json& doc) {
        json& blockParams = (*block)["params"];
        if (!blockParams.is_object()) blockParams = json::object();
        for (const char* name : kSampleParams) {
            blockParams.erase(name);
            if (given == nullptr) continue;
            if (const json* value = outside::member(*given, name); value != nullptr && fitsSampleParam(name, *value))
                blockParams[name] = *value;
        }
        if (!track.empty() && ref.is_object()) {
            if (!doc.contains("refs") || !doc["refs"].is_object()) doc["refs"] = json::object();
            if (json kept = keptRecord(track, ref); !kept.is_null()) doc["refs"][track] = std::move(kept);
        }
        pruneRefs(doc);
    });

    if (track.empty()) {
        clearSample(key);
        report(key, chosen ? &before : nullptr);
        return;
    }
    const json* refs = outside::member(patchDoc, "refs");
    if (auto held = heldSample(key, track, refs != nullptr ? outside::member(*refs, track) : nullptr)) {
        if (chosen) chosenLoads[key] = {loadGenerations[key], before};
        useSample(key, std::move(held), false, json(), true);
        return;
    }
    // Not held here any more: loaded by its record, as a restore does.
    missingKeys.erase(key);
    restoreSample(key, *block);
    if (chosen && loadingKeys.count(key) != 0) chosenLoads[key] = {loadGenerations[key], before};
    report(key);
}

void QuillornProcessor::markMissing(const std::string& key) {
    missingKeys.insert(key);
    report(key);
}

void QuillornProcessor::failLoad(const std::string& key, std::string error, bool missing, std::function<void()> again) {
    chosenLoads.erase(key);
    if (error == SampleLoader::kOverBudget) {
        // The sample is there; only the memory for it is not, yet.
        missing = false;
        overBudget[key] = OverBudget{std::move(again), loadReleases[key]};
    }
    loadErrors[key] = error.empty() ? std::string(SampleLoader::kDecodeFailed) : std::move(error);
    if (missing)
        markMissing(key);
    else
        report(key);
}

void QuillornProcessor::retryOverBudget() {
    if (overBudget.empty()) return;
    const uint64_t releases = samplestore::releases();
    std::vector<std::function<void()>> again;
    for (auto it = overBudget.begin(); it != overBudget.end();) {
        if (it->second.releases != releases) {
            again.push_back(std::move(it->second.again));
            it = overBudget.erase(it);
        } else {
            ++it;
        }
    }
    for (const auto& start : again)
        if (start) start();
}

void QuillornProcessor::report(const std::string& key, const json* chosenBefore) {
    if (!onSampleInfo) return;
    json info = sampleInfo(key);
    if (chosenBefore != nullptr) info["chosen"] = *chosenBefore;
    onSampleInfo(info);
}

// ---- Sample information -----------------------------------------------------------

json QuillornProcessor::sampleInfo(const std::string& key) {
    const Where where = locate(key);
    json info{{"id", where.id},
              {"key", key},
              {"missing", missingKeys.count(key) != 0},
              {"loading", loadingKeys.count(key) != 0}};
    if (where.stage != 0) info["stage"] = where.stage;
    if (const auto failed = loadErrors.find(key); failed != loadErrors.end()) info["error"] = failed->second;
    std::string track;
    if (const auto loaded = loadedSamples.find(key); loaded != loadedSamples.end() && loaded->second != nullptr) {
        const LoadedSample& sample = *loaded->second;
        track = sample.id;
        info["track"] = sample.id;
        info["duration"] = sample.duration;
        info["sampleRate"] = sample.sampleRate;
        info["preview"] = sample.peaks;
    }
    if (const json* block = findBlock(patchDoc, key)) {
        if (const json* params = outside::member(*block, "params"); params != nullptr && params->is_object()) {
            json chosen = json::object();
            for (const char* name : kSampleParams)
                if (const json* value = outside::member(*params, name)) chosen[name] = *value;
            if (!chosen.empty()) info["params"] = std::move(chosen);
        }
    }
    if (!track.empty())
        if (const json* refs = outside::member(patchDoc, "refs"))
            if (const json* ref = outside::member(*refs, track)) info["ref"] = *ref;
    if (const auto unsaved = unsavedTakes.find(key); unsaved != unsavedTakes.end()) {
        const UnsavedTake& take = unsaved->second;
        info["unsaved"] = {{"reason", take.failure.toStdString()},
                           {"seconds", static_cast<double>(take.channels.front().size()) / take.rate}};
    }
    return info;
}

json QuillornProcessor::sampleInfos() {
    json infos = json::array();
    if (const json* blocks = outside::member(patchDoc, "blocks"); blocks != nullptr && blocks->is_array())
        for (const json& block : *blocks)
            if (isSampler(outside::textOr(block, "type"))) infos.push_back(sampleInfo(outside::textOr(block, "id")));
    for (const auto& [key, block] : innerSamplers()) infos.push_back(sampleInfo(key));
    return infos;
}

// ---- Recordings and generated samples ---------------------------------------------

void QuillornProcessor::captureRecording(const float* left, const float* right, int frames) {
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    recordFifo.prepareToWrite(frames, start1, size1, start2, size2);
    if (size1 > 0) {
        recordRing.copyFrom(0, start1, left, size1);
        recordRing.copyFrom(1, start1, right, size1);
    }
    if (size2 > 0) {
        recordRing.copyFrom(0, start2, left + size1, size2);
        recordRing.copyFrom(1, start2, right + size1, size2);
    }
    recordFifo.finishedWrite(size1 + size2); // what found no room is lost
}

void QuillornProcessor::drainRecording() {
    int start1 = 0, size1 = 0, start2 = 0, size2 = 0;
    recordFifo.prepareToRead(recordFifo.getNumReady(), start1, size1, start2, size2);
    const auto keep = [&](int start, int size) {
        const auto room = std::max<int64_t>(0, recordLimit - static_cast<int64_t>(recordedLeft.size()));
        const int taken = static_cast<int>(std::min<int64_t>(size, room));
        const float* left = recordRing.getReadPointer(0, start);
        const float* right = recordRing.getReadPointer(1, start);
        recordedLeft.insert(recordedLeft.end(), left, left + taken);
        recordedRight.insert(recordedRight.end(), right, right + taken);
    };
    if (size1 > 0) keep(start1, size1);
    if (size2 > 0) keep(start2, size2);
    recordFifo.finishedRead(size1 + size2);

    // A longer recording could not be loaded whole: it ends here.
    if (static_cast<int64_t>(recordedLeft.size()) >= recordLimit && recording.exchange(false)) {
        systemLog("recording: stopped at its length limit of " + juce::String(recordLimit) + " frames");
        finishRecording();
    }
}

void QuillornProcessor::setRecording(uint32_t blockId, bool on, uint32_t stage) {
    if (on) {
        if (recording.load() || sampleRate <= 0.0) return;
        recordedLeft.clear();
        recordedRight.clear();
        {
            // A capture still running from before the last "off" must not see this.
            const juce::ScopedLock lock(getCallbackLock());
            recordFifo.reset();
        }
        recordBlock = blockId;
        recordStage = stage;
        recordKey = keyOf(stage, blockId);
        recording.exchange(true);
        drain.startTimerHz(kDrainHz);
        return;
    }
    if (!recording.exchange(false)) return;
    finishRecording();
}

void QuillornProcessor::finishRecording() {
    drain.stopTimer();
    drainRecording();
    if (!recordedLeft.empty()) {
        UnsavedTake take{"Recordings", "Quillorn Recording", {}, sampleRate, {}};
        take.channels.push_back(std::move(recordedLeft));
        take.channels.push_back(std::move(recordedRight));
        // A new take of a block replaces the one it kept.
        unsavedTakes.erase(recordKey);
        if (saveTake(recordKey, take)) {
            // The buffers keep their capacity for the next recording.
            recordedLeft = std::move(take.channels[0]);
            recordedRight = std::move(take.channels[1]);
        }
    }
    recordedLeft.clear();
    recordedRight.clear();
    retryUnsavedTakes();
}

void QuillornProcessor::useGenerated(uint32_t blockId, std::vector<float> samples, double rate, uint32_t stage) {
    if (samples.empty() || !std::isfinite(rate) || rate <= 0.0) return;
    const std::string key = keyOf(stage, blockId);
    UnsavedTake take{"SampleGen", "Quillorn SampleGen", {}, rate, {}};
    take.channels.push_back(std::move(samples));
    unsavedTakes.erase(key);
    saveTake(key, take);
    retryUnsavedTakes();
}

bool QuillornProcessor::saveTake(const std::string& key, UnsavedTake& take) {
    const auto written = writeWav(quillornFolder(take.folder), take.baseName, take.channels, take.rate);
    if (written.file != juce::File()) {
        loadFileKey(key, written.file);
        return true;
    }
    if (written.failure.isEmpty()) return false; // nothing to write
    const double seconds = static_cast<double>(take.channels.front().size()) / take.rate;
    systemLog(juce::String(take.folder == "Recordings" ? "recording" : "generated sample") + ": not written (" +
              written.failure + "); kept in memory (" + juce::String(seconds, 1) + " s) for " +
              juce::String::fromUTF8(key.c_str()));
    take.failure = written.failure;
    unsavedTakes.insert_or_assign(key, std::move(take));
    report(key);
    return false;
}

void QuillornProcessor::retryUnsavedTakes() {
    std::vector<std::string> keys;
    for (const auto& [key, take] : unsavedTakes) keys.push_back(key);
    for (const auto& key : keys) {
        auto found = unsavedTakes.find(key);
        if (found == unsavedTakes.end()) continue;
        UnsavedTake take = std::move(found->second);
        unsavedTakes.erase(found);
        saveTake(key, take);
    }
}

void QuillornProcessor::saveUnsavedTake(uint32_t blockId, uint32_t stage) {
    const std::string key = keyOf(stage, blockId);
    auto found = unsavedTakes.find(key);
    if (found == unsavedTakes.end()) {
        report(key); // the page's view of the block was out of date
        return;
    }
    UnsavedTake take = std::move(found->second);
    unsavedTakes.erase(found);
    saveTake(key, take);
}

} // namespace quillorn::plugin
