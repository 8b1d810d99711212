#include "processor/TamoProcessor.h"
#include "processor/PluginState.h"
#include "client/Records.h"
#include "editor/RecordCardTexts.h"
#include "editor/TamoEditor.h"

#if TAMO_TEST_HOOKS
 #include "processor/TestHooks.h"
#endif

#include <cmath>

namespace
{
    // The largest block accepted from a host's announcement: the recording's FIFO is sized by it.
    constexpr int largestBlockAccepted = 1 << 22;
}

TamoProcessor::TamoProcessor()
    : juce::AudioProcessor (BusesProperties()
                                .withInput ("Input", juce::AudioChannelSet::stereo(), true)
                                .withOutput ("Output", juce::AudioChannelSet::stereo(), true))
{
   #if TAMO_TEST_HOOKS
    TestHooks::added (*this);
   #endif
}

TamoProcessor::~TamoProcessor()
{
   #if TAMO_TEST_HOOKS
    TestHooks::removed (*this);
   #endif

    // Hosts release the plug-in on a thread of their own while the message thread runs on:
    // a tick or an upload answer under way is waited for (neither waits on the network),
    // and none starts after this.
    lifeline->end();
    LifelineTimer::dispose (std::move (recorderTick));

    recorderStopping.store (true);
    recorderWake.signal();

    if (recorderThread.joinable())
        recorderThread.join();

    closeWriter();   // a take that is still open stays on disk
}

//==============================================================================
const juce::String TamoProcessor::getName() const                   { return "TAMO"; }
double TamoProcessor::getTailLengthSeconds() const                  { return 0.0; }
bool TamoProcessor::acceptsMidi() const                             { return false; }
bool TamoProcessor::producesMidi() const                            { return false; }
juce::AudioProcessorEditor* TamoProcessor::createEditor()          { return new TamoEditor (*this); }
bool TamoProcessor::hasEditor() const                               { return true; }
int TamoProcessor::getNumPrograms()                                 { return 1; }
int TamoProcessor::getCurrentProgram()                              { return 0; }
void TamoProcessor::setCurrentProgram (int)                         {}
const juce::String TamoProcessor::getProgramName (int)              { return {}; }
void TamoProcessor::changeProgramName (int, const juce::String&)    {}

void TamoProcessor::prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock)
{
    // A take armed at another rate is armed anew by the recorder's tick; one that runs ends
    // with its next block (see recordBlock).
    sampleRate.store (newSampleRate);
    largestBlock.store (juce::jlimit (0, largestBlockAccepted, maximumExpectedSamplesPerBlock));
}

void TamoProcessor::releaseResources()
{
    // The host stops processing: no block will show the stop, so a running take ends here
    // and is finished by the tick as after a stop. The audio thread is not in processBlock now.
    auto state = recordState.load();

    if (state == recording)
        recordState.compare_exchange_strong (state, stopping);
}

void TamoProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    const auto numSamples = buffer.getNumSamples();

    for (auto ch = getTotalNumInputChannels(); ch < getTotalNumOutputChannels(); ++ch)
        buffer.clear (ch, 0, numSamples);

    followBlock (buffer, false);
}

void TamoProcessor::processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi)
{
    juce::ScopedNoDenormals noDenormals;
    juce::AudioProcessor::processBlockBypassed (buffer, midi);   // the audio passes as it came

    // The host's timeline moves on while bypassed: the take keeps this stretch as silence.
    followBlock (buffer, true);
}

void TamoProcessor::followBlock (const juce::AudioBuffer<float>& buffer, bool bypassed)
{
    bool playing = false;
    bool hasTime = false;
    double blockTime = -1.0;

    if (auto* host = getPlayHead())
    {
        if (const auto position = host->getPosition())
        {
            playing = position->getIsPlaying() || position->getIsRecording();

            // A time that isn't a finite number is no time at all.
            if (const auto seconds = position->getTimeInSeconds(); seconds.hasValue() && std::isfinite (*seconds))
            {
                hasTime = true;
                blockTime = *seconds;
            }

            const auto bpm = position->getBpm();
            hostBpm.store (bpm.hasValue() ? *bpm : 0.0);
        }
    }

    hostPlaying.store (playing);
    hostTimeSeconds.store (hasTime ? blockTime : -1.0);

    recordBlock (buffer, playing, hasTime, blockTime, bypassed);
}

//==============================================================================
void TamoProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::ValueTree state ("TAMO");
    {
        const juce::ScopedLock sl (selectionLock);
        state.setProperty ("song", songId.get(), nullptr);
        state.setProperty ("track", takeId.get(), nullptr);
        state.setProperty ("takeStart", takeStart.get(), nullptr);
        state.setProperty ("wav", preferWav.get(), nullptr);
    }

    juce::MemoryOutputStream out (destData, false);
    state.writeToStream (out);
}

void TamoProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    if (sizeInBytes <= 0 || ! PluginState::isCompleteTree (data, (size_t) sizeInBytes))
        return;

    juce::MemoryInputStream in (data, (size_t) sizeInBytes, false);
    const auto state = juce::ValueTree::readFromStream (in);

    if (! state.isValid() || state.getType().toString() != "TAMO")
        return;

    const juce::ScopedLock sl (selectionLock);
    songId.set (state.getProperty ("song", juce::String()).toString());
    takeId.set (state.getProperty ("track", juce::String()).toString());
    // A number stored as text ("inf", "1e99999999999") is read the way var reads it, but as
    // a finite number: a take start that is none would be saved and then refused on reload.
    takeStart.set (Records::number (state.getProperty ("takeStart", 0.0)));

    // The window follows the restored song and take. A take armed and not yet recording is
    // sent to the take the window shows, placed by the start it shows: a restore naming the
    // armed take moves its start; one naming another take cancels it. A take that already
    // runs keeps its own take and start. (Arming writes the armed take under this lock.)
    if (recordState.load() == armed)
    {
        if (songId.get() == armedSongId && takeId.get() == armedTakeId)
            armedTakeStart.store (RecordCardTexts::safeTakeStart (takeStart.get()));
        else
            cancelArmedTake (RecordCardTexts::cancelledByRestore());
    }

    preferWav.set (static_cast<bool> (state.getProperty ("wav", true)));
    ++stateRestores;
}

void TamoProcessor::setSelection (const juce::String& newSongId, const juce::String& newTakeId)
{
    const juce::ScopedLock sl (selectionLock);
    songId.set (newSongId);
    takeId.set (newTakeId);
}

bool TamoProcessor::setTakeStart (double seconds)
{
    const juce::ScopedLock sl (selectionLock);
    const auto state = recordState.load();

    if (state == recording || state == stopping || state == sending)
        return false;

    takeStart.set (seconds);

    // Should the take begin right now, it begins with this start, which the window then shows.
    if (state == armed)
        armedTakeStart.store (RecordCardTexts::safeTakeStart (seconds));

    return true;
}

namespace
{
    /** Mono or stereo, the same in and out: the layouts the audio passes through unchanged. */
    bool isMatchingMonoOrStereo (const juce::AudioProcessor::BusesLayout& layouts)
    {
        const auto& out = layouts.getMainOutputChannelSet();

        if (out != juce::AudioChannelSet::mono() && out != juce::AudioChannelSet::stereo())
            return false;

        return layouts.getMainInputChannelSet() == out;
    }

    bool isMonoToMono (const juce::AudioProcessor::BusesLayout& layouts)
    {
        return layouts.getMainInputChannelSet() == juce::AudioChannelSet::mono()
            && layouts.getMainOutputChannelSet() == juce::AudioChannelSet::mono();
    }
}

bool TamoProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    // Ardour plays a mono track with strict I/O through the buses the plug-in first offered
    // (stereo in and out): it asks for a stereo input and a mono output, and whatever the
    // answer, it hands over two input and two output channels, the track on the first input
    // and silence on the second. That request is the only sign of a mono track. Refused here,
    // JUCE's VST3 wrapper looks for the nearest layout within the same request (mono in and
    // out, tried right after stereo in and mono out) and applies it, which would no longer
    // match the host's channels and leave the plug-in silent: canApplyBusesLayout turns that
    // one down, and the buses stay stereo. A question about a layout with a stereo output (the
    // host's own requests, and the buses as they are whenever it switches them on) means the
    // track is what the buses are, unless such a request is still being settled.
    const auto& in = layouts.getMainInputChannelSet();
    const auto& out = layouts.getMainOutputChannelSet();

    if (in == juce::AudioChannelSet::stereo() && out == juce::AudioChannelSet::mono())
        monoOutputRequest.store (monoOutputAsked);
    else if (isMonoToMono (layouts) && monoOutputRequest.load() != noMonoOutputAsked)
        monoOutputRequest.store (monoNearestTried);
    else if (out == juce::AudioChannelSet::stereo() && monoOutputRequest.load() == noMonoOutputAsked)
        monoTrackOnStereoBuses.store (false);

    return isMatchingMonoOrStereo (layouts);
}

bool TamoProcessor::canApplyBusesLayout (const BusesLayout& layouts) const
{
    // Only while the host isn't processing (JUCE's wrapper refuses bus changes while active).
    if (monoOutputRequest.exchange (noMonoOutputAsked) == monoNearestTried && isMonoToMono (layouts))
    {
        // The wrapper's nearest layout for a stereo-in, mono-out request: the buses stay
        // stereo, as the host's channels are, and a take records the track's one channel.
        monoTrackOnStereoBuses.store (true);
        return false;
    }

    monoTrackOnStereoBuses.store (false);
    return isMatchingMonoOrStereo (layouts);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new TamoProcessor();
}
