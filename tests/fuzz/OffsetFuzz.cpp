// What is typed into the record card's offset field: parseTakeStart always gives a
// finite number of seconds, never below 0, and the field's own display of that
// number reads back as a finite number too.
#include "FuzzSupport.h"
#include "editor/RecordCardTexts.h"

#include <cmath>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    FuzzSupport::initialise();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto typed = FuzzSupport::typedText (FuzzSupport::textFromBytes (std::string ((const char*) data, size)));
    const auto seconds = RecordCardTexts::parseTakeStart (typed);

    if (! std::isfinite (seconds) || seconds < 0.0)
        FuzzSupport::fail ("'" + typed.toStdString() + "' gave " + std::to_string (seconds));

    const auto shown = RecordCardTexts::formatTakeStart (seconds);
    const auto again = RecordCardTexts::parseTakeStart (shown);

    if (! std::isfinite (again) || again < 0.0)
        FuzzSupport::fail ("the shown '" + shown.toStdString() + "' gave " + std::to_string (again));

    return 0;
}
