/*
 * Loads a VST3 binary as a host does: dlopen, then ModuleEntry with the handle, then
 * GetPluginFactory, whose single reference this object keeps. A failing step ends the constructor
 * early and leaves its message in error. The destructor undoes the steps in reverse: it releases
 * the factory, calls ModuleExit only if ModuleEntry succeeded, and then closes the library.
 */
#include "Vst3Module.h"

#include <pluginterfaces/base/ipluginbase.h>

#include <dlfcn.h>

Vst3Module::Vst3Module (const juce::File& binary)
{
    // RTLD_NOW resolves every undefined symbol at load, so a missing one fails here rather than on
    // the first call; RTLD_LOCAL keeps the module's symbols out of the global scope.
    handle = ::dlopen (binary.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

    if (handle == nullptr)
    {
        error = "dlopen failed: " + juce::String (::dlerror());
        return;
    }

    using ModuleEntryFn = bool (*) (void*);
    using GetFactoryFn = Steinberg::IPluginFactory* (PLUGIN_API*)();

    auto* moduleEntry = reinterpret_cast<ModuleEntryFn> (findSymbol ("ModuleEntry"));
    auto* getFactory = reinterpret_cast<GetFactoryFn> (findSymbol ("GetPluginFactory"));

    if (moduleEntry == nullptr || getFactory == nullptr)
    {
        error = "ModuleEntry or GetPluginFactory is not exported";
        return;
    }

    if (! moduleEntry (handle))
    {
        error = "ModuleEntry returned false";
        return;
    }

    // Set before the factory is fetched, so ModuleExit is still paired with ModuleEntry when
    // GetPluginFactory returns null.
    entered = true;
    factory = getFactory();

    if (factory == nullptr)
        error = "GetPluginFactory returned null";
}

Vst3Module::~Vst3Module()
{
    if (factory != nullptr)
        factory->release();

    if (entered)
        if (auto* moduleExit = reinterpret_cast<bool (*)()> (findSymbol ("ModuleExit")))
            moduleExit();

    if (handle != nullptr)
        ::dlclose (handle);
}

void* Vst3Module::findSymbol (const char* name) const
{
    return handle != nullptr ? ::dlsym (handle, name) : nullptr;
}
