#pragma once

#include <juce_core/juce_core.h>

#include <utility>

/** The state of an owner that has nothing to keep but its life. */
struct NoOwnedState
{
};

/** The lives, one at a time, of something that asynchronous answers belong to (the
    account session, a lyrics visit, a new-take request), with the state that lives
    and dies with each life.

    begin() ends the life before and starts a new one with a fresh State; end() leaves
    none. An answer keeps the stamp of the life it was asked in and acts only while
    isCurrent (stamp) holds: once that life is over, its answers are dropped and its
    busy flags are gone with it, so nothing can wait for an answer that will never be
    handled. Used on the message thread only. */
template <typename State = NoOwnedState>
class Lifetime
{
public:
    using Stamp = juce::uint64;

    /** Ends the current life, if any, and starts a new one holding `fresh`. */
    State& begin (State fresh = {})
    {
        ++number;
        live = true;
        state = std::move (fresh);
        return state;
    }

    /** Ends the current life, if any; its state goes back to the default. */
    void end()
    {
        ++number;
        live = false;
        state = State();
    }

    bool isLive() const noexcept                 { return live; }

    /** The current life's stamp; 0 (never current) when there is none. */
    Stamp stamp() const noexcept                 { return live ? number : 0; }

    /** True while the life that gave `s` is still the current one. */
    bool isCurrent (Stamp s) const noexcept      { return live && s == number; }

    State* operator->() noexcept                 { return &state; }
    const State* operator->() const noexcept     { return &state; }
    State& operator*() noexcept                  { return state; }
    const State& operator*() const noexcept      { return state; }

private:
    State state {};
    Stamp number = 0;
    bool live = false;
};
