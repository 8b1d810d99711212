#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_audio_formats/juce_audio_formats.h>

#include "client/TamoApi.h"
#include "processor/LockedValue.h"
#include "processor/LyricsDrafts.h"
#include "processor/LyricsSaves.h"
#include "processor/Lifeline.h"
#include "processor/LifelineTimer.h"
#include "processor/RecordingWriter.h"
#include "processor/TakeClock.h"

#include <thread>

/** The plug-in's audio processor: passes audio through unchanged, publishes the
    host's transport for the window, owns the service client and the recorder,
    and keeps the user's selection in the host's project. */
class TamoProcessor : public juce::AudioProcessor
{
public:
    enum RecordState
    {
        idle = 0,
        armed = 1,
        recording = 2,
        sending = 3,
        stopping = 4,
        failed = 5
    };

    TamoProcessor();
    ~TamoProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double newSampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    void processBlockBypassed (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlockBypassed;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;
    bool isBusesLayoutSupported (const BusesLayout& layouts) const override;
    bool canApplyBusesLayout (const BusesLayout& layouts) const override;

    //==============================================================================
    // Recorder
    /** Arms this take as given, with this start, whatever is selected: the window arms
        through armSelection, which ties the armed take to the selection. */
    void arm (const juce::String& songId, const juce::String& takeId, int takeNumber, double takeStart);

    /** The record button's click: arms the take the window showed when clicked, numbered
        takeNumber, with the selection's own start, but only while it is still the selection:
        checked and armed in one step under selectionLock. False, with a status that says
        so and nothing armed, when the selection changed meanwhile (a state the host
        restored, a new take chosen while the window had not shown it yet); the window
        shows the selection on its next tick. */
    bool armSelection (const juce::String& shownSongId, const juce::String& shownTakeId, int takeNumber);

    /** The song and take the window now shows (shownTakeId empty: a song without takes)
        become the selection, in one step with the armed take: a take armed and not yet
        recording follows them, armed anew onto the shown take with the selection's start,
        or is cancelled with a status that says why when the shown song can't take a vocal
        (listenOnly: shared to listen only) or has no take. A take that records, is being
        finished or sent keeps its own take. */
    void showSelection (const juce::String& shownSongId, const juce::String& shownTakeId, int takeNumber, bool listenOnly);

    /** The take armed last: the one armed now, or the one recording, being finished or
        sent. Empty ids when none was armed yet. */
    struct ArmedTake
    {
        juce::String songId, takeId;
        int number = 0;
    };
    ArmedTake armedTake() const;

    /** Cancels the armed take, if one is armed and has not begun, with `why` as the status
        (the tick removes its file). False when nothing armed was cancelled. */
    bool cancelArmedTake (const juce::String& why);

    void disarm();
    double getRecordedSeconds() const;
    void setStatus (const juce::String& text);
    juce::String getStatus() const;

    /** How many times the recorder has reported a status, the same text again included:
        the window tells from it whether the recorder has news since it showed a text of
        its own. */
    int getStatusReports() const noexcept { return statusReports.load(); }

    /** What a service answer that may come while the host releases the plug-in (on its
        own thread) holds to reach the processor: see Lifeline. The lyrics saves' answers
        reach the drafts through it. */
    std::shared_ptr<Lifeline> getLifeline() const noexcept { return lifeline; }

    //==============================================================================
    TamoApi api;

    // The selection: written by the window on the message thread, saved and restored
    // by the host from its own thread. All four share one lock, so a saved state is
    // never half of one selection and half of another. The audio thread never takes it.
    juce::CriticalSection selectionLock;
    LockedValue<juce::String> songId { selectionLock, {} };
    LockedValue<juce::String> takeId { selectionLock, {} };
    LockedValue<double> takeStart { selectionLock, 0.0 };
    LockedValue<bool> preferWav { selectionLock, true };

    /** A song and the take chosen in it, written as one step: a state saved meanwhile
        never pairs one song with another song's take. The armed take stays as it is: this
        is a choice the window shows later (a new take, once the list has it), and arms or
        moves nothing until it does (showSelection). */
    void setSelection (const juce::String& newSongId, const juce::String& newTakeId);

    /** A take start the user typed: the selection's, and, while a take is armed and not
        yet recording, the armed take's too (a state the host restores meanwhile naming the
        armed take moves it the same way; one naming another take cancels the armed take).
        Refused, and nothing stored, while a take records or is being finished or sent: it
        keeps the start it began with. */
    bool setTakeStart (double seconds);

    /** Where the armed take starts on the host's timeline, in seconds: the start a running
        take, or one being finished or sent, is placed by. */
    double armedTakeStartSeconds() const noexcept { return armedTakeStart.load(); }

    /** How many states the host has restored: an open window moves to the restored
        song and take when it changes. */
    std::atomic<int> stateRestores { 0 };
    LyricsDrafts lyricsDrafts;

    std::atomic<double> hostBpm { 0.0 };
    std::atomic<double> hostTimeSeconds { -1.0 };
    std::atomic<bool> hostPlaying { false };

    std::atomic<int> recordState { idle };
    std::atomic<double> recordStartSeconds { 0.0 };
    std::atomic<juce::int64> recordedSamples { 0 };

private:
    friend struct RecorderProbe;   // lets the tests hold the writer's lock and read the armed rate
    friend struct TestHookAccess;  // lets a test host hold the bundle's recorder thread and read the armed channels

    /** The recorder's tick on the message thread, every 100 ms from the first arming on. */
    void timerCallback();
    void finishRecording();
    /** The transport snapshot of a block; then the recorder's part, which writes the block
        or, bypassed, keeps its place as silence. */
    void followBlock (const juce::AudioBuffer<float>& buffer, bool bypassed);
    void recordBlock (const juce::AudioBuffer<float>& buffer, bool playing, bool hasTime, double blockTime, bool bypassed);
    /** Whether the DAW's time of a block agrees with where the running take has got to; the
        first time that tells where the take began places it (see TakeClock). False when the
        DAW jumped. */
    bool followTimeline (bool hasTime, double blockTime);
    /** The number of channels a take records now: the input bus's, at least one; one for a
        mono track the host plays through the stereo buses. */
    int inputChannelsToRecord() const noexcept;
    /** The sentence a finished take's status begins with when the DAW's jump ended it. */
    juce::String howTheTakeEnded() const;

    /** The recorder thread: drains the recording's FIFO into its file every few ms. */
    void runRecorder();

    /** Takes the recording's writer away from the audio and recorder threads and closes its
        file. Empty when the file took every frame recorded; otherwise why not. */
    juce::String closeWriter();

    /** Ends whatever is armed, stopping or failed and returns to idle; false (and
        nothing changes) while a recording runs or is being sent. */
    bool dropRecording();
    /** Message thread: whether the armed take was cancelled (by a restore on the host's
        thread, or by the window) since this was last asked, leaving its writer and its
        never-started file for the message thread to remove. */
    bool takeCancelledWhileArmed();
    void onUploadAnswered (const TamoApi::Result& result, const juce::File& file, int takeNumber, juce::int64 offsetMs);

    // Whatever calls the processor back (its tick, the upload's answer) goes through this,
    // so that nothing of it runs once the destructor has begun, on whatever thread.
    std::shared_ptr<Lifeline> lifeline = std::make_shared<Lifeline>();
    std::unique_ptr<LifelineTimer> recorderTick;

public:
    /** Each song's lyrics saves as one chain that outlives the window; its answers reach
        the drafts and the window through the lifeline. */
    LyricsSaves lyricsSaves { api, lyricsDrafts, lifeline };

private:
    // From prepareToPlay, on whichever thread the host calls it; read by the audio thread.
    std::atomic<double> sampleRate { 48000.0 };
    // The recording's writer: the audio thread pushes blocks into its FIFO through
    // activeWriter, without locking; the "TAMO recorder" thread drains it under writerLock,
    // which the message thread takes to close the file. The thread starts with the first
    // arming and runs until the processor goes, asleep while no recording is open.
    std::thread recorderThread;
    juce::WaitableEvent recorderWake;
    std::atomic<bool> recorderStopping { false };
    std::unique_ptr<RecordingWriter> writer;
    juce::CriticalSection writerLock;
    std::atomic<RecordingWriter*> activeWriter { nullptr };
    juce::File recordingFile;
    // The armed take: written on the message thread under selectionLock, by arming together
    // with the state's move to armed, and by the selection it follows while armed, so a state
    // the host restores (under the same lock) sees a whole armed take or none.
    juce::String armedSongId;
    juce::String armedTakeId;
    int armedTakeNumber = 0;
    // Written by arming, and while armed by setTakeStart and a restored state naming the
    // armed take (under selectionLock, as the selection's start); read by the message thread.
    std::atomic<double> armedTakeStart { 0.0 };
    // Set under selectionLock when a restored state or the window cancelled the armed take;
    // taken back by the message thread (under the same lock), which then removes its file.
    std::atomic<bool> cancelledWhileArmed { false };
    mutable juce::CriticalSection statusLock;
    juce::String statusText;
    std::atomic<int> statusReports { 0 };

    // What the host's bus requests said beyond the layout the buses keep (see
    // isBusesLayoutSupported), written on the host's thread while it isn't processing: how far
    // a request for a stereo input and a mono output has gone, until a layout is applied or
    // turned down; and whether the track the host plays through the stereo buses is mono,
    // which the audio thread reads to record the first input alone.
    enum MonoOutputRequest { noMonoOutputAsked = 0, monoOutputAsked = 1, monoNearestTried = 2 };
    mutable std::atomic<int> monoOutputRequest { noMonoOutputAsked };
    mutable std::atomic<bool> monoTrackOnStereoBuses { false };

    // The host's largest block from prepareToPlay: the writer's FIFO is sized to hold it.
    std::atomic<int> largestBlock { 0 };
    // The rate and the channels the current recording's file was made with (the rate is the
    // divisor of its length). The audio thread compares them with the host's: an armed take
    // starts only with the rate and the channels its file has.
    std::atomic<double> armedSampleRate { 0.0 };
    std::atomic<int> armedChannels { 0 };
    // Where the running take sits on the DAW's timeline: the clock is the audio thread's own;
    // what the message thread reads once the take has stopped is published from it: whether
    // a time from the DAW has placed the take (takePlace, and recordStartSeconds where), and
    // whether the take ended because the DAW's time jumped.
    TakeClock takeClock;
    std::atomic<int> takePlace { TakeClock::noTimeYet };
    std::atomic<bool> takeJumped { false };
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TamoProcessor)
};
