#include "client/AnswerBody.h"

AnswerBody::Ending AnswerBody::read (juce::WebInputStream& stream, juce::MemoryBlock& body)
{
    body.reset();

    const auto announced = stream.getTotalLength();

    if (announced > (juce::int64) maxBytes)
        return stream.isError() ? Ending::broken : Ending::tooLarge;

    constexpr int blockBytes = 65536;
    juce::HeapBlock<char> block (blockBytes);

    while (! stream.isError())
    {
        const auto n = stream.read (block.get(), blockBytes);

        if (n <= 0)
            break;

        body.append (block.get(), (size_t) n);

        if (body.getSize() > maxBytes)
        {
            body.reset();
            return Ending::tooLarge;
        }
    }

    if (stream.isError() || (announced >= 0 && (juce::int64) body.getSize() != announced))
    {
        body.reset();
        return Ending::broken;
    }

    return Ending::whole;
}

juce::var AnswerBody::parseJson (const void* data, size_t size)
{
    if (data == nullptr || size == 0 || size > maxBytes)
        return {};

    // The same decoding as InputStream::readEntireStreamAsString: UTF-8, or UTF-16 with its byte-order mark.
    const auto text = juce::String::createStringFromData (data, (int) size);

    if (! nestingWithin (text, maxDepth))
        return {};

    return juce::JSON::parse (text);
}

bool AnswerBody::nestingWithin (const juce::String& text, int limit)
{
    int depth = 0;
    bool inString = false, escaped = false;

    for (auto p = text.getCharPointer(); ! p.isEmpty(); ++p)
    {
        const auto c = *p;

        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
        }
        else if (c == '"')
        {
            inString = true;
        }
        else if (c == '[' || c == '{')
        {
            if (++depth > limit)
                return false;
        }
        else if ((c == ']' || c == '}') && depth > 0)
        {
            --depth;
        }
    }

    return true;
}
