// What the Windows launcher does with each console control event before and
// after its child runs. Wine cannot raise these events, so the decision is
// checked here.
#include <gtest/gtest.h>

#include "platform/consoleEvents.hpp"

namespace {

using platform::consoleEventResponse;

struct EventCase {
    unsigned long event;  // the documented numeric code
    bool child_running;
    bool handled;
    bool cancel_start;
    bool await_child;
};

const EventCase kEventCases[] = {
    // Ctrl+C and Ctrl+Break: the running child decides; a suspended one is
    // ended, since the user cancelled before the tool began.
    {0, true, true, false, false},
    {1, true, true, false, false},
    {0, false, true, true, false},
    {1, false, true, true, false},
    // Console closed, logoff, shutdown: the launcher is held until the child has ended.
    {2, true, true, false, true},
    {5, true, true, false, true},
    {6, true, true, false, true},
    {2, false, true, true, true},
    {6, false, true, true, true},
    // Reserved codes are not ours: the next handler decides.
    {3, true, false, false, false},
    {4, false, false, false, false},
    {7, true, false, false, false},
    {0xFFFFFFFFul, false, false, false, false},
};

TEST(ConsoleEvents, EachEventHasItsResponseBeforeAndAfterTheChildRuns) {
    for (const EventCase& c : kEventCases) {
        const platform::ConsoleEventResponse r = consoleEventResponse(c.event, c.child_running);
        EXPECT_EQ(r.handled, c.handled) << "event " << c.event << " running " << c.child_running;
        EXPECT_EQ(r.cancel_start, c.cancel_start) << "event " << c.event << " running " << c.child_running;
        EXPECT_EQ(r.await_child, c.await_child) << "event " << c.event << " running " << c.child_running;
    }
}

}  // namespace
