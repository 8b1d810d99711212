#pragma once

#include <juce_core/juce_core.h>

#include <initializer_list>
#include <utility>

/** A JSON object as a var, its members in the given order: object ({ { "id", "s1" } }). */
inline juce::var object (std::initializer_list<std::pair<const char*, juce::var>> members)
{
    auto* o = new juce::DynamicObject();

    for (auto& [name, value] : members)
        o->setProperty (name, value);

    return juce::var (o);
}
