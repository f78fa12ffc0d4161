// The loop of the drivers that answer requests: one line "REQUEST=ANSWER" a
// request, flushed at once, so that a fatal error leaves the lines before it.
#pragma once

#include <cstdio>
#include <string>

inline int answerEach(int argc, char** argv, std::string (*answer)(const std::string& request)) {
    for (int i = 1; i < argc; ++i) {
        std::printf("%s=%s\n", argv[i], answer(argv[i]).c_str());
        std::fflush(stdout);
    }
    return 0;
}
