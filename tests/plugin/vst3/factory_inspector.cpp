// Prints what a VST3 bundle's factory tells a host, straight from the module:
// which entry points the shared object exports, the factory's information and every
// class's. The tests compare the print-out with the expected identity.
//
//     quillorn_vst3_inspect "Quillorn FX.vst3"
//
// Nothing of JUCE is used: the module is opened with dlopen and read through the
// SDK's interfaces only, as any host would.
#include <pluginterfaces/base/ipluginbase.h>

#include <dlfcn.h>

#include <cstdio>
#include <string>

namespace {

using Steinberg::IPluginFactory;
using Steinberg::IPluginFactory2;

// The shared object inside a bundle folder (or the file itself).
std::string moduleOf(const std::string& path) {
    if (path.size() > 3 && path.compare(path.size() - 3, 3, ".so") == 0) return path;
    const auto slash = path.find_last_of('/', path.size() - 2);
    std::string name = path.substr(slash == std::string::npos ? 0 : slash + 1);
    if (!name.empty() && name.back() == '/') name.pop_back();
    name = name.substr(0, name.rfind(".vst3"));
    return path + "/Contents/x86_64-linux/" + name + ".so";
}

void printCid(const Steinberg::TUID cid) {
    std::printf("  cid=");
    for (int i = 0; i < 16; ++i)
        std::printf("%02X%s", static_cast<unsigned char>(cid[i]), i % 4 == 3 && i < 15 ? " " : "");
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s BUNDLE.vst3\n", argv[0]);
        return 2;
    }
    const std::string module = moduleOf(argv[1]);
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "cannot open %s: %s\n", module.c_str(), dlerror());
        return 1;
    }
    auto exported = [&](const char* name) { return dlsym(handle, name) != nullptr; };
    std::printf("export GetPluginFactory %s / ModuleEntry %s / ModuleExit %s / bundleEntry %s / bundleExit %s\n",
                exported("GetPluginFactory") ? "yes" : "no", exported("ModuleEntry") ? "yes" : "no",
                exported("ModuleExit") ? "yes" : "no", exported("bundleEntry") ? "yes" : "no",
                exported("bundleExit") ? "yes" : "no");

    // A Linux host calls ModuleEntry with the module's handle before anything else.
    using Entry = bool (*)(void*);
    using Exit = bool (*)();
    using GetFactory = IPluginFactory* (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(handle, "ModuleEntry"));
    auto exitModule = reinterpret_cast<Exit>(dlsym(handle, "ModuleExit"));
    auto getFactory = reinterpret_cast<GetFactory>(dlsym(handle, "GetPluginFactory"));
    if (entry == nullptr || getFactory == nullptr || !entry(handle)) {
        std::fprintf(stderr, "the module does not start\n");
        return 1;
    }
    IPluginFactory* factory = getFactory();
    if (factory == nullptr) {
        std::fprintf(stderr, "no factory\n");
        return 1;
    }
    Steinberg::PFactoryInfo info{};
    factory->getFactoryInfo(&info);
    std::printf("factory vendor=\"%s\" url=\"%s\" email=\"%s\" flags=%d\n", info.vendor, info.url, info.email,
                static_cast<int>(info.flags));

    IPluginFactory2* factory2 = nullptr;
    if (factory->queryInterface(IPluginFactory2::iid, reinterpret_cast<void**>(&factory2)) != Steinberg::kResultOk ||
        factory2 == nullptr) {
        std::fprintf(stderr, "the factory has no second version\n");
        return 1;
    }
    const int classes = factory2->countClasses();
    std::printf("classes %d\n", classes);
    for (int i = 0; i < classes; ++i) {
        Steinberg::PClassInfo2 c{};
        if (factory2->getClassInfo2(i, &c) != Steinberg::kResultOk) {
            std::printf("class %d: no information\n", i);
            continue;
        }
        std::printf("class %d: category=\"%s\" name=\"%s\" sub=\"%s\" vendor=\"%s\" version=\"%s\" sdk=\"%s\" "
                    "card=0x%08X flags=%u\n",
                    i, c.category, c.name, c.subCategories, c.vendor, c.version, c.sdkVersion,
                    static_cast<unsigned>(c.cardinality), static_cast<unsigned>(c.classFlags));
        printCid(c.cid);
    }
    factory2->release();
    factory->release();
    if (exitModule != nullptr) exitModule();
    dlclose(handle);
    return 0;
}
