// Reading an answer's body off the wire: AnswerBody::read through a stream that hands
// out a body in chunks of sizes the input chooses, with an announced length (right,
// wrong or none), a failure at some point, and bodies around the cap: the common 8 MB,
// the song list's 64 MB, or a small cap of the input's choosing.
// Properties: the ending is the one the stream's story calls for; a whole body holds
// exactly the bytes sent; any other ending leaves the body empty; no read ever asks for
// more than would fit one byte past the cap, so no more than that is ever held.
#include "FuzzSupport.h"
#include "client/AnswerBody.h"
#include "client/TamoApi.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
    size_t cap = AnswerBody::maxBytes;   // this input's

    /** A body of `total` bytes, the pattern repeated, handed out in chunks. */
    class ChunkedStream : public juce::InputStream
    {
    public:
        ChunkedStream (std::string patternIn, size_t totalIn, juce::int64 announcedIn,
                       std::vector<int> chunksIn, juce::int64 failAtIn)
            : pattern (std::move (patternIn)), total (totalIn), announced (announcedIn),
              chunks (std::move (chunksIn)), failAt (failAtIn)
        {
            if (pattern.empty())
                pattern = "x";

            // Repeated to 4 KB at least, so the body is copied in large pieces.
            const auto unit = pattern;

            while (pattern.size() < 4096)
                pattern += unit;
        }

        juce::int64 getTotalLength() override { return announced; }
        bool isExhausted() override { return position >= total; }
        juce::int64 getPosition() override { return (juce::int64) position; }
        bool setPosition (juce::int64) override { return false; }

        int read (void* dest, int wanted) override
        {
            if (wanted <= 0)
                FuzzSupport::fail ("a read of " + std::to_string (wanted) + " bytes");

            // Nothing may be read that would put the reader more than one byte past the cap.
            if (position + (size_t) wanted > cap + 1)
                FuzzSupport::fail ("a read of " + std::to_string (wanted) + " bytes after "
                                   + std::to_string (position) + ", past the cap");

            if (failed || position >= total)
                return 0;

            if (failAt >= 0 && (juce::int64) position >= failAt)
            {
                failed = true;
                return 0;
            }

            // The bytes before the failure all arrive; the read after them fails.
            auto left = total - position;

            if (failAt >= 0)
                left = std::min (left, (size_t) failAt - position);

            const auto chunk = chunks.empty() ? 65536 : chunks[nextChunk++ % chunks.size()];
            const auto n = std::min ({ (size_t) wanted, (size_t) chunk, left });

            fill (static_cast<char*> (dest), position, n);

            position += n;
            return (int) n;
        }

        /** Bytes [from, from + n) of the body. */
        void fill (char* out, size_t from, size_t n) const
        {
            while (n > 0)
            {
                const auto offset = from % pattern.size();
                const auto piece = std::min (n, pattern.size() - offset);
                std::memcpy (out, pattern.data() + offset, piece);
                out += piece;
                from += piece;
                n -= piece;
            }
        }

        std::string pattern;
        size_t total;
        juce::int64 announced;
        std::vector<int> chunks;
        size_t nextChunk = 0;
        juce::int64 failAt;
        size_t position = 0;
        bool failed = false;
    };

    size_t number (FuzzSupport::Bytes& in, int bytes)
    {
        size_t n = 0;

        for (int i = 0; i < bytes; ++i)
            n = (n << 8) | in.byte();

        return n;
    }
}

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    FuzzSupport::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    FuzzSupport::Bytes in (data, size);

    // The cap: the common one, or the song list's, or a small one whose edge is cheap to reach.
    const auto kind = in.byte();
    cap = AnswerBody::maxBytes;

    if ((kind & 0x80) != 0)
        cap = (kind & 0x10) != 0 ? TamoApi::songsAnswerBytes : 1 + number (in, 2);

    // The body's length: small, or near the cap on either side.
    size_t total = number (in, 2);

    // (Bodies of megabytes are slow to fill: one input in four has one.)
    if ((kind & 0x43) == 0x41)
        total = cap - std::min (cap, (size_t) 4096) + total % 8192;
    else if ((kind & 0x43) == 0x42)
        total = cap + 1 + total % 70000;

    // The announced length: the true one, another one, or none.
    juce::int64 announced = (juce::int64) total;

    if ((kind & 0x0c) == 0x04)
        announced = -1;
    else if ((kind & 0x0c) == 0x08)
        announced = (juce::int64) total + (juce::int64) (int8_t) in.byte();
    else if ((kind & 0x0c) == 0x0c)
        announced = (juce::int64) number (in, 4) * ((kind & 0x10) != 0 ? 4096 : 1);

    // A failure after so many bytes, or none.
    const juce::int64 failAt = (kind & 0x20) != 0 ? (juce::int64) (number (in, 3) % (total + 2)) : -1;

    std::vector<int> chunks;

    // Pieces of any size; a body of megabytes comes in pieces of a kilobyte at least.
    const int scale = total > 1024 * 1024 ? 1024 : 1;

    for (int i = 0, n = in.byte() % 8; i < n; ++i)
        chunks.push_back ((1 + (int) number (in, 2)) * scale);

    ChunkedStream stream (in.rest(), total, announced, chunks, failAt);

    juce::MemoryBlock body;
    body.append ("old", 3);   // replaced, never appended to

    const auto ending = AnswerBody::read (stream, [&stream] { return stream.failed; }, body, cap);

    // What the stream's story calls for: a failure is met when it comes before the end
    // of the body and no later than one byte past the cap.
    const bool fails = failAt >= 0 && failAt < (juce::int64) total && failAt <= (juce::int64) cap;
    auto expected = AnswerBody::Ending::whole;

    if (announced > (juce::int64) cap)
        expected = AnswerBody::Ending::tooLarge;
    else if (fails)
        expected = AnswerBody::Ending::broken;
    else if (total > cap)
        expected = AnswerBody::Ending::tooLarge;
    else if (announced >= 0 && announced != (juce::int64) total)
        expected = AnswerBody::Ending::broken;

    if (ending != expected)
        FuzzSupport::fail ("ending " + std::to_string ((int) ending) + ", not " + std::to_string ((int) expected)
                           + " (length " + std::to_string (total) + ", announced " + std::to_string (announced)
                           + ", failure at " + std::to_string (failAt) + ")");

    if (ending != AnswerBody::Ending::whole)
    {
        if (body.getSize() != 0)
            FuzzSupport::fail ("a body that is not whole kept " + std::to_string (body.getSize()) + " bytes");

        return 0;
    }

    if (body.getSize() != total)
        FuzzSupport::fail ("a whole body of " + std::to_string (body.getSize()) + " bytes, not " + std::to_string (total));

    const auto* bytes = static_cast<const char*> (body.getData());
    const auto& pattern = stream.pattern;

    for (size_t from = 0; from < total;)
    {
        const auto offset = from % pattern.size();
        const auto piece = std::min (total - from, pattern.size() - offset);

        if (std::memcmp (bytes + from, pattern.data() + offset, piece) != 0)
            FuzzSupport::fail ("the body is not the bytes sent, from byte " + std::to_string (from));

        from += piece;
    }

    return 0;
}
