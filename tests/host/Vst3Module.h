#pragma once

#include <juce_core/juce_core.h>

namespace Steinberg { class IPluginFactory; }

/** The VST3 module binary opened the way a host does on Linux: dlopen, ModuleEntry with
    the library handle, GetPluginFactory; undone in reverse when it goes. */
class Vst3Module
{
public:
    explicit Vst3Module (const juce::File& binary);
    ~Vst3Module();

    bool isOpen() const noexcept                     { return factory != nullptr; }
    juce::String getError() const                    { return error; }

    /** An exported symbol of the module, or null. */
    void* findSymbol (const char* name) const;

    /** The module's factory (one reference held by this object). */
    Steinberg::IPluginFactory* getFactory() const    { return factory; }

private:
    void* handle = nullptr;
    bool entered = false;
    Steinberg::IPluginFactory* factory = nullptr;
    juce::String error;

    JUCE_DECLARE_NON_COPYABLE (Vst3Module)
};
