// What the Windows launcher does with a console control event from the moment
// it starts its child until the child has ended. Kept free of OS headers so
// that the decision is tested on any host; the Windows backend only carries
// it out.
#pragma once

namespace platform {

// The documented console control event codes.
enum ConsoleEvent : unsigned long {
    kCtrlCEvent = 0,
    kCtrlBreakEvent = 1,
    kCtrlCloseEvent = 2,
    kCtrlLogoffEvent = 5,
    kCtrlShutdownEvent = 6,
};

struct ConsoleEventResponse {
    // Handled here: no further handler (in the end the default one, which
    // ends the launcher) runs.
    bool handled;
    // The child is still suspended: end it instead of resuming it.
    bool cancel_start;
    // The system ends the launcher once the handler returns: hold it until
    // the child has ended, so that the tool's own shutdown can run.
    bool await_child;
};

// child_running: the child has been resumed. From then on it shares the
// console, gets the same event itself and decides; before, the user has
// cancelled a start that has not yet begun.
inline ConsoleEventResponse consoleEventResponse(unsigned long event, bool child_running) {
    switch (event) {
    case kCtrlCEvent:
    case kCtrlBreakEvent:
        return {true, !child_running, false};
    case kCtrlCloseEvent:
    case kCtrlLogoffEvent:
    case kCtrlShutdownEvent:
        return {true, !child_running, true};
    default:
        return {false, false, false};
    }
}

}  // namespace platform
