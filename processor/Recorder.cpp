// The recorder: arming, the recording part of each block, following the DAW's timeline,
// the recorder thread, and finishing and sending a take.
#include "processor/TamoProcessor.h"
#include "editor/RecordCardTexts.h"

#include <cmath>

#if JUCE_LINUX || JUCE_MAC || JUCE_BSD
 #include <cerrno>
 #include <fcntl.h>
 #include <unistd.h>
#endif

namespace
{
    // The recording's FIFO holds at least this much of each channel, and at least two of
    // the host's largest blocks; the recorder thread drains it every few milliseconds.
    constexpr int writerFifoMinimum = 32768;
    constexpr double writerFifoSeconds = 0.75;
    constexpr int drainIntervalMs = 2;
    constexpr int fileBufferBytes = 32768;

    juce::String ellipsis() { return juce::String::fromUTF8 ("\xe2\x80\xa6"); }

    /** A new, empty recording file in the temp folder, named from the local time.
        When another recording (of this or another instance) already has that name,
        " (2)", " (3)"... is added. The name is claimed atomically, so two instances
        arming in the same second never share a file. Only its owner may read it: the
        temp folder is shared, and a take may stay there. No file when none can be made. */
    juce::File claimRecordingFile()
    {
        const auto folder = juce::File::getSpecialLocation (juce::File::tempDirectory);
        const auto stem = "TAMO vocal " + juce::Time::getCurrentTime().formatted ("%Y-%m-%d %H.%M.%S");

        for (int n = 1; n <= 1000; ++n)
        {
            const auto file = folder.getChildFile (n == 1 ? stem + ".wav"
                                                          : stem + " (" + juce::String (n) + ").wav");
           #if JUCE_LINUX || JUCE_MAC || JUCE_BSD
            const int fd = ::open (file.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);

            if (fd >= 0)
            {
                ::close (fd);
                return file;
            }

            if (errno != EEXIST)
                return {};
           #else
            if (! file.exists())
                return file.create() ? file : juce::File();
           #endif
        }

        return {};
    }

    /** Milliseconds from the take's start to the recording's start, rounded to the
        nearest (halves to even), kept within what 64 bits hold. */
    juce::int64 offsetMillis (double recordStart, double takeStart)
    {
        auto ms = (recordStart - takeStart) * 1000.0;

        if (std::isnan (ms))
            return 0;

        constexpr double limit = 9.0e18;
        return (juce::int64) std::nearbyint (juce::jlimit (-limit, limit, ms));
    }
}

void TamoProcessor::arm (const juce::String& newSongId, const juce::String& newTakeId, int takeNumber, double newTakeStart)
{
    if (! dropRecording())
        return;

    const auto rate = sampleRate.load();
    const auto channels = inputChannelsToRecord();
    const auto fifoSamples = juce::jmax (writerFifoMinimum,
                                         (int) std::ceil (rate * writerFifoSeconds),
                                         2 * largestBlock.load());

    recordingFile = claimRecordingFile();

    if (recordingFile != juce::File())
    {
        auto stream = std::make_unique<juce::FileOutputStream> (recordingFile, fileBufferBytes);

        if (stream->openedOk())
        {
            if (auto* wav = juce::WavAudioFormat().createWriterFor (stream.get(), rate, (unsigned int) channels, 24, {}, 0))
            {
                auto* fileStream = stream.release();   // the writer owns it now

                auto newWriter = std::make_unique<RecordingWriter> (std::unique_ptr<juce::AudioFormatWriter> (wav), channels,
                                                                    fifoSamples, fileStream);

                if (! recorderThread.joinable())
                    recorderThread = std::thread ([this] { runRecorder(); });

                {
                    const juce::ScopedLock sl (writerLock);
                    writer = std::move (newWriter);
                }

                activeWriter.store (writer.get());
                recorderWake.signal();
            }
        }
    }

    if (writer != nullptr)
    {
        if (recorderTick == nullptr)
            recorderTick = std::make_unique<LifelineTimer> (lifeline, [this] { timerCallback(); });

        recorderTick->start (100);

        // Under the selection's lock: a state the host restores sees the whole armed take, or
        // none, and a restore that cancels it comes after its status.
        const juce::ScopedLock sl (selectionLock);
        armedSongId = newSongId;
        armedTakeId = newTakeId;
        armedTakeNumber = takeNumber;
        armedTakeStart.store (std::isfinite (newTakeStart) ? newTakeStart : 0.0);
        armedSampleRate.store (rate);
        armedChannels.store (channels);
        recordState.store (armed);
        setStatus (RecordCardTexts::armed (takeNumber));
    }
    else
    {
        recordState.store (failed);
        setStatus ("Couldn't start a recording file.");
    }
}

bool TamoProcessor::armSelection (const juce::String& shownSongId, const juce::String& shownTakeId, int takeNumber)
{
    // One step under the selection's lock, the file's making included: a state the host
    // restores waits, and comes before (then the check sees it) or after (then it sees the
    // armed take, and moves or cancels it).
    const juce::ScopedLock sl (selectionLock);

    if (songId.get() != shownSongId || takeId.get() != shownTakeId)
    {
        setStatus (RecordCardTexts::selectionChangedAtTheClick());
        return false;
    }

    // A take start restored from a project may be anything: only a finite one is armed.
    arm (shownSongId, shownTakeId, takeNumber, RecordCardTexts::safeTakeStart (takeStart.get()));
    return true;
}

void TamoProcessor::showSelection (const juce::String& shownSongId, const juce::String& shownTakeId, int takeNumber,
                                   bool listenOnly)
{
    const juce::ScopedLock sl (selectionLock);
    songId.set (shownSongId);
    takeId.set (shownTakeId);

    if (recordState.load() != armed || (shownSongId == armedSongId && shownTakeId == armedTakeId))
        return;

    if (shownTakeId.isEmpty())
    {
        cancelArmedTake (RecordCardTexts::cancelledForNoTake());
        return;
    }

    if (listenOnly)
    {
        cancelArmedTake (RecordCardTexts::cancelledForListenOnly());
        return;
    }

    // The armed take moves onto the shown one; its file, rate and channels stay. Should the
    // take begin right now, on the audio thread, it begins with the take shown from now on.
    armedSongId = shownSongId;
    armedTakeId = shownTakeId;
    armedTakeNumber = takeNumber;
    armedTakeStart.store (RecordCardTexts::safeTakeStart (takeStart.get()));
    setStatus (RecordCardTexts::armed (takeNumber));
}

TamoProcessor::ArmedTake TamoProcessor::armedTake() const
{
    const juce::ScopedLock sl (selectionLock);
    return { armedSongId, armedTakeId, armedTakeNumber };
}

void TamoProcessor::disarm()
{
    dropRecording();
}

bool TamoProcessor::dropRecording()
{
    // Taking the state away first means the audio thread can't start this recording
    // while it is being dropped: it only ever leaves armed by the same exchange.
    auto previous = recordState.load();

    do
    {
        if (previous == recording || previous == sending)
            return false;
    }
    while (! recordState.compare_exchange_weak (previous, idle));

    const bool cancelled = takeCancelledWhileArmed();
    closeWriter();

    // A recording that never started holds nothing; a stopped or failed one is the user's.
    if (previous == armed || cancelled)
        recordingFile.deleteFile();

    setStatus ({});
    return true;
}

bool TamoProcessor::cancelArmedTake (const juce::String& why)
{
    const juce::ScopedLock sl (selectionLock);

    // The same exchange the audio thread starts an armed take with: only one of us wins. Once
    // this one has, the take can no longer start; a take that started first runs on, with its
    // own take and start.
    auto expected = (int) armed;

    if (! recordState.compare_exchange_strong (expected, idle))
        return false;

    cancelledWhileArmed.store (true);
    setStatus (why);
    return true;
}

bool TamoProcessor::takeCancelledWhileArmed()
{
    // The flag is set under this lock in the same step as the cancelling exchange: read under
    // it, a take the host has just cancelled is never taken for one that nobody cancelled.
    const juce::ScopedLock sl (selectionLock);
    return cancelledWhileArmed.exchange (false);
}

double TamoProcessor::getRecordedSeconds() const
{
    const auto rate = armedSampleRate.load();
    return rate > 0.0 ? (double) recordedSamples.load() / rate : 0.0;
}

void TamoProcessor::recordBlock (const juce::AudioBuffer<float>& buffer, bool playing, bool hasTime, double blockTime,
                                  bool bypassed)
{
    auto state = recordState.load();

    // A file holds one rate: a take armed at another waits to be armed anew by the tick,
    // and one that runs ends here, with what it recorded at its own rate.
    const bool rateChanged = sampleRate.load() != armedSampleRate.load();

    // A file holds the channels the track had when it was armed: a take armed with another
    // number waits to be armed anew by the tick, as for a rate, so no channel the track plays
    // is lost and none is sent as silence. (Within a take the host must stop processing to
    // change its buses, which ends the take: see releaseResources.)
    const bool channelsChanged = inputChannelsToRecord() != armedChannels.load();

    // Armed while bypassed, the take starts with the first block the plug-in processes.
    if (state == armed && playing && ! bypassed && ! rateChanged && ! channelsChanged)
    {
        // The message thread may drop the armed recording, or the host's thread cancel it, at
        // this very moment: only one of us wins.
        if (! recordState.compare_exchange_strong (state, recording))
            return;

        // Placed on the DAW's timeline by the first time that tells where (see followTimeline).
        recordedSamples.store (0);
        takeClock = {};
        recordStartSeconds.store (takeClock.startSeconds);
        takePlace.store (takeClock.place);
        takeJumped.store (false);
        state = recording;
    }

    if (state != recording)
        return;

    if (! playing || rateChanged)
    {
        recordState.compare_exchange_strong (state, stopping);
        return;
    }

    // The DAW's time jumped away from where the take has got to (a seek, a loop, a stretch it
    // played without calling us): what follows was not sung there. The take ends here, as at
    // a stop, with what it holds; this block is neither written nor counted.
    if (! followTimeline (hasTime, blockTime))
    {
        takeJumped.store (true);
        recordState.compare_exchange_strong (state, stopping);
        return;
    }

    // Never waits: a block that doesn't fit the FIFO, or that the host bypassed, is kept as
    // silence of its length, so whatever follows stays in its place.
    if (auto* w = activeWriter.load())
    {
        if (bypassed)
            w->pushSilence (buffer.getNumSamples());
        else
            w->push (buffer);
    }

    // Counted whether written or not, so the length sent is the length played. Only this
    // thread writes the count, so no read-modify-write instruction is needed.
    recordedSamples.store (recordedSamples.load (std::memory_order_relaxed) + buffer.getNumSamples());
}

bool TamoProcessor::followTimeline (bool hasTime, double blockTime)
{
    const bool inStep = takeClock.follow (hasTime, blockTime, recordedSamples.load (std::memory_order_relaxed),
                                          armedSampleRate.load());

    // Published for the message thread, which reads them once the take has stopped.
    recordStartSeconds.store (takeClock.startSeconds);
    takePlace.store (takeClock.place);
    return inStep;
}

int TamoProcessor::inputChannelsToRecord() const noexcept
{
    // A mono track played through the stereo buses (see isBusesLayoutSupported) is on the
    // first input; the second holds silence.
    if (monoTrackOnStereoBuses.load())
        return 1;

    return juce::jmax (1, getTotalNumInputChannels());
}

void TamoProcessor::runRecorder()
{
    juce::Thread::setCurrentThreadName ("TAMO recorder");

    while (! recorderStopping.load())
    {
        bool draining = false;

        {
            const juce::ScopedLock sl (writerLock);

            if (writer != nullptr)
            {
                writer->drain();
                draining = true;
            }
        }

        // With no recording open it sleeps until the next arming (or the end) wakes it.
        recorderWake.wait (draining ? drainIntervalMs : -1);
    }
}

juce::String TamoProcessor::closeWriter()
{
    // Only once the audio thread can no longer be writing into it: the callers act in
    // states it doesn't push in, or once the host has stopped processing.
    activeWriter.store (nullptr);

    std::unique_ptr<RecordingWriter> closing;

    {
        const juce::ScopedLock sl (writerLock);
        closing = std::move (writer);
    }

    // Writes what is still queued and the silence still owed, and closes the file.
    return closing != nullptr ? closing->close() : juce::String();
}

void TamoProcessor::timerCallback()
{
    const auto state = recordState.load();

    if (cancelledWhileArmed.load() && takeCancelledWhileArmed())
    {
        // A state the host restored, or the window, cancelled the armed take, which never
        // started: its file holds nothing. The status the cancel left stays.
        closeWriter();
        recordingFile.deleteFile();
    }
    else if (state == stopping)
    {
        finishRecording();
    }
    else if (state == armed && (sampleRate.load() != armedSampleRate.load() || inputChannelsToRecord() != armedChannels.load()))
    {
        // The host changed its rate or the track's channels before the take began: a file at
        // the old rate would play at the wrong speed, one with the old channels would lose a
        // channel or send one as silence. The same take is armed anew, with the same start,
        // in one step under the selection's lock: a state the host restores meanwhile waits,
        // and then finds the take armed (to move its start, or to cancel it).
        const juce::ScopedLock sl (selectionLock);
        const auto song = armedSongId, take = armedTakeId;
        arm (song, take, armedTakeNumber, armedTakeStart.load());
    }
}

void TamoProcessor::finishRecording()
{
    const auto problem = closeWriter();

    if (problem.isNotEmpty())
    {
        // Sent as it is, a take with a hole would land out of time, or be taken for all of it.
        recordState.store (failed);
        setStatus (recordingFile.existsAsFile()
                       ? "Couldn't write the whole recording (" + problem + "), so it was not sent. What was written is kept at "
                             + recordingFile.getFullPathName()
                       : "Couldn't write the whole recording (" + problem + "), so it was not sent. It was at "
                             + recordingFile.getFullPathName());
        return;
    }

    const auto seconds = getRecordedSeconds();

    // The DAW jumped while its time was still held at 0 (during a pre-roll or a count-in): what
    // the take holds was counted before anything told where it was sung, so it is not sent at
    // a guessed place. A take of a second or more stays for the user, as any take not sent.
    if (takeJumped.load() && takePlace.load() == TakeClock::heldAtZero)
    {
        const juce::String text = "Your DAW jumped during its pre-roll or count-in, before the take had a place on its "
                                  "timeline, so nothing was sent.";

        if (seconds < 1.0)
        {
            recordingFile.deleteFile();
            recordState.store (idle);
            setStatus (text);
        }
        else
        {
            recordState.store (failed);
            setStatus (text + " Your recording was kept at " + recordingFile.getFullPathName());
        }

        return;
    }

    if (seconds < 1.0)
    {
        recordingFile.deleteFile();
        recordState.store (idle);
        setStatus (howTheTakeEnded() + "That was shorter than a second, so nothing was sent.");
        return;
    }

    const auto offsetMs = offsetMillis (recordStartSeconds.load(), armedTakeStart.load());

    recordState.store (sending);
    setStatus (howTheTakeEnded() + "Sending " + juce::String (seconds, 1) + " s of vocal to take "
               + juce::String (armedTakeNumber) + ellipsis());

    api.uploadVocal (armedSongId, armedTakeId, recordingFile, offsetMs,
                     [this, life = lifeline, file = recordingFile, takeNumber = armedTakeNumber, offsetMs] (TamoApi::Result result)
                     {
                         life->call ([&] { onUploadAnswered (result, file, takeNumber, offsetMs); });
                     });
}

void TamoProcessor::onUploadAnswered (const TamoApi::Result& result, const juce::File& file,
                                      int takeNumber, juce::int64 offsetMs)
{
    if (result.ok())
    {
        file.deleteFile();
        recordState.store (idle);

        // With no time from the DAW, or only a time held at 0 (a pre-roll the DAW stopped in),
        // where the take sits is a guess: the text doesn't claim it.
        if (takePlace.load() != TakeClock::placed)
            setStatus ("Your vocal is on take " + juce::String (takeNumber) + " in TAMO. Your DAW didn't say where it was "
                       "playing, so check in the studio that it sits in time.");
        else
            setStatus (howTheTakeEnded() + "Your vocal is on take " + juce::String (takeNumber) + " in TAMO, starting at "
                       + juce::String ((double) offsetMs / 1000.0, 2) + " s. Open the studio to mix it.");
        return;
    }

    // The take stays on disk: it may be the only copy of the performance.
    auto text = result.error.trim();

    if (text.isEmpty())
        text = "Upload failed.";

    if (! (text.endsWithChar ('.') || text.endsWithChar ('!') || text.endsWithChar ('?')))
        text << '.';

    recordState.store (failed);
    setStatus (text + " Your recording was kept at " + file.getFullPathName());
}

juce::String TamoProcessor::howTheTakeEnded() const
{
    // Read once the take has stopped: the audio thread leaves it alone until the next take.
    return takeJumped.load() ? "Your DAW jumped to another place on its timeline, so the take ended there. " : "";
}

void TamoProcessor::setStatus (const juce::String& text)
{
    {
        const juce::ScopedLock sl (statusLock);
        statusText = text;
    }

    ++statusReports;
}

juce::String TamoProcessor::getStatus() const
{
    const juce::ScopedLock sl (statusLock);
    return statusText;
}
