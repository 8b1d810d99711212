#include <gtest/gtest.h>

#include "editor/Lifetime.h"
#include "editor/LyricsVisit.h"

// The owners of the window's asynchronous answers, without a window.

TEST (AnswerOwners, AnAnswerActsOnlyWhileTheLifeItWasAskedInLasts)
{
    Lifetime<LyricsVisit> visit;
    EXPECT_FALSE (visit.isLive());
    EXPECT_FALSE (visit.isCurrent (visit.stamp()));   // none yet: nothing is current

    auto& first = visit.begin();
    first.songId = "s1";
    first.scoring = true;
    const auto askedInFirst = visit.stamp();
    EXPECT_TRUE (visit.isCurrent (askedInFirst));

    // A new life: the answer of the first is dropped, its busy flags are gone.
    visit.begin().songId = "s1";
    EXPECT_FALSE (visit.isCurrent (askedInFirst));
    EXPECT_FALSE (visit->scoring);
    const auto askedInSecond = visit.stamp();

    // Ended: nothing is current, not even a stamp taken now; a later life is new again.
    visit.end();
    EXPECT_FALSE (visit.isCurrent (askedInSecond));
    EXPECT_FALSE (visit.isCurrent (visit.stamp()));
    EXPECT_EQ (visit->songId, "");
    visit.begin();
    EXPECT_FALSE (visit.isCurrent (askedInFirst) || visit.isCurrent (askedInSecond));
    EXPECT_TRUE (visit.isCurrent (visit.stamp()));
}

TEST (AnswerOwners, WhatALyricsVisitLetsTheUserDo)
{
    struct Case { const char* songId; bool loading, scoring, rewriting; const char* access; bool editable, score, rewrite; };

    const Case cases[] =
    {
        { "",   false, false, false, "owner", false, false, false },   // nothing loaded
        { "s1", true,  false, false, "owner", false, false, false },   // loading
        { "s1", false, false, false, "view",  false, false, false },   // shared to read only
        { "s1", false, false, false, "owner", true,  true,  true  },
        { "s1", false, false, false, "",      true,  true,  true  },   // no access given: not "view"
        { "s1", false, true,  false, "owner", true,  false, true  },   // a score runs: rewrite may too
        { "s1", false, false, true,  "owner", true,  true,  false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (juce::String (c.songId) + (c.loading ? " loading" : "") + (c.scoring ? " scoring" : "")
                      + (c.rewriting ? " rewriting" : "") + " " + c.access);
        LyricsVisit visit;
        visit.songId = c.songId;
        visit.loading = c.loading;
        visit.scoring = c.scoring;
        visit.rewriting = c.rewriting;
        EXPECT_EQ (visit.isEditable (c.access), c.editable);
        EXPECT_EQ (visit.mayScore (c.access), c.score);
        EXPECT_EQ (visit.mayRewrite (c.access), c.rewrite);
    }
}
