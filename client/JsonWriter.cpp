/*
 * Builds the text by recursive descent over a var, appending to one shared String: toOneLine
 * starts it, write picks the JSON form by the var's type, and writeString quotes and escapes every
 * text and property name.
 */
#include "client/JsonWriter.h"

juce::String JsonWriter::toOneLine (const juce::var& value)
{
    juce::String out;
    write (out, value);
    return out;
}

void JsonWriter::write (juce::String& out, const juce::var& value)
{
    if (value.isVoid() || value.isUndefined())
    {
        out << "null";
    }
    else if (value.isBool())
    {
        out << (static_cast<bool> (value) ? "true" : "false");
    }
    else if (value.isInt() || value.isInt64())
    {
        // Int and int64 both go through int64, so large values keep every digit.
        out << juce::String (static_cast<juce::int64> (value));
    }
    else if (value.isDouble())
    {
        const auto d = static_cast<double> (value);

        // JSON has no NaN or infinity, so such doubles become null; finite ones go through JUCE's
        // writer with up to 15 decimal places.
        if (std::isfinite (d))
            out << juce::JSON::toString (value, true, 15);
        else
            out << "null";
    }
    else if (value.isString())
    {
        writeString (out, value.toString());
    }
    else if (auto* array = value.getArray())
    {
        out << "[";

        for (int i = 0; i < array->size(); ++i)
        {
            // The separator goes before every element but the first, so two elements give [1, 2]
            // with no trailing comma.
            if (i > 0)
                out << ", ";

            write (out, array->getReference (i));
        }

        out << "]";
    }
    else if (auto* object = value.getDynamicObject())
    {
        out << "{";
        bool first = true;

        for (auto& property : object->getProperties())
        {
            if (! first)
                out << ", ";

            first = false;
            writeString (out, property.name.toString());
            out << ": ";
            write (out, property.value);
        }

        out << "}";
    }
    else
    {
        // Objects that aren't plain property sets, methods and binary data have no JSON form.
        out << "null";
    }
}

void JsonWriter::writeString (juce::String& out, const juce::String& text)
{
    juce::String escaped;
    // Reserves the raw UTF-8 size plus both quotes; escapes may still make the text grow past
    // that.
    escaped.preallocateBytes (text.getNumBytesAsUTF8() + 2);
    escaped << '"';

    for (auto p = text.getCharPointer(); ! p.isEmpty();)
    {
        const auto c = p.getAndAdvance();

        switch (c)
        {
            case '"':  escaped << "\\\""; break;
            case '\\': escaped << "\\\\"; break;
            case '\n': escaped << "\\n";  break;
            case '\r': escaped << "\\r";  break;
            case '\t': escaped << "\\t";  break;
            case '\b': escaped << "\\b";  break;
            case '\f': escaped << "\\f";  break;
            default:
                if (c < 0x20)
                    escaped << "\\u" << juce::String::toHexString (static_cast<int> (c)).paddedLeft ('0', 4);
                else
                    escaped += c;
                break;
        }
    }

    escaped << '"';
    out << escaped;
}
