/*
 * Gives the fuzz targets their shared helpers. texts and choice turn raw input into fields and
 * small choices, and resetFake prepares the fake platform for each input so that an exit throws
 * fake::ProcessExit. run then executes a body with stdout and stderr pointed at in-memory streams,
 * catches that exit, and returns the captured text for endedByFatalError to match against
 * kFatalTexts. check aborts with the broken rule and its detail.
 */
#include "fuzzSupport.hpp"

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace fuzz {
namespace {

// The fatal errors of the environment layer, as documented.
const char* const kFatalTexts[] = {
    "ERROR: %s - Undefined variable\n",
    "ERROR: GetModuleFileName() failed!\n",
    "ERROR: GetCurrentDirectory() failed!\n",
    "ERROR: %s - Could Not Discover TOVA Root Directory\n",
};

// True when text from position at to its end is format with any text for %s.
bool matchesFrom(const std::string& text, std::size_t at, const std::string& format) {
    // Only the first "%s" is a hole. A format without one must match exactly from at to the end of
    // text.
    const std::size_t hole = format.find("%s");
    if (hole == std::string::npos) return text.compare(at, std::string::npos, format) == 0;
    const std::string head = format.substr(0, hole);
    const std::string tail = format.substr(hole + 2);
    // The length test keeps head and tail from overlapping. Because tail is compared at the very
    // end of text, a match must run to text's end, e.g. "ERROR: X - Undefined variable\n" with
    // nothing after it.
    return text.size() - at >= head.size() + tail.size() && text.compare(at, head.size(), head) == 0 &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// A stream that collects what is written to it in memory.
class MemoryStream {
public:
    MemoryStream() : stream_(open_memstream(&buffer_, &size_)) {
        if (stream_ == nullptr) std::abort();
    }
    MemoryStream(const MemoryStream&) = delete;
    MemoryStream& operator=(const MemoryStream&) = delete;
    ~MemoryStream() {
        if (stream_ != nullptr) std::fclose(stream_);
        std::free(buffer_);
    }
    FILE* get() const { return stream_; }
    // Closing flushes the stream and fixes buffer_ and size_, so this is called once, after the
    // redirect ends; the destructor then only frees the buffer.
    std::string text() {
        std::fclose(stream_);
        stream_ = nullptr;
        return std::string(buffer_, size_);
    }

private:
    char* buffer_ = nullptr;
    std::size_t size_ = 0;
    FILE* stream_;
};

// Points stdout and stderr at memory for its lifetime.
class Redirect {
public:
    // Swaps the global stdout and stderr pointers, so anything printed through them inside the
    // body lands in memory.
    Redirect(FILE* out, FILE* err) : out_(stdout), err_(stderr) {
        stdout = out;
        stderr = err;
    }
    Redirect(const Redirect&) = delete;
    Redirect& operator=(const Redirect&) = delete;
    ~Redirect() {
        stdout = out_;
        stderr = err_;
    }

private:
    FILE* out_;
    FILE* err_;
};

}  // namespace

std::vector<std::string> texts(const uint8_t* data, std::size_t size) {
    // Starts with one empty text, so the result is never empty: size 0 gives [""], and "a\0\0b"
    // gives ["a", "", "b"].
    std::vector<std::string> result(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            result.emplace_back();
        } else {
            result.back() += static_cast<char>(data[i]);
        }
    }
    return result;
}

unsigned choice(const std::string& text) {
    return text.empty() ? 0 : static_cast<unsigned char>(text[0]);
}

fake::Os resetFake(unsigned choice) {
    // An even choice means Windows conventions, an odd one POSIX.
    const fake::Os os = choice % 2 == 0 ? fake::Os::windows : fake::Os::posix;
    fake::reset(os);
    fake::throwOnExit();
    return os;
}

Run run(const std::function<void()>& body) {
    MemoryStream out;
    MemoryStream err;
    Run result = {};
    {
        Redirect redirect(out.get(), err.get());
        try {
            body();
        } catch (const fake::ProcessExit& exit) {
            result.exited = true;
            result.exit_status = exit.status;
        }
    }
    result.out = out.text();
    result.err = err.text();
    return result;
}

bool endedByFatalError(const Run& run) {
    if (!run.exited || run.exit_status != -1) return false;
    // Lines before it (warnings) may come first; its %s may hold anything.
    for (std::size_t at = run.err.find("ERROR: "); at != std::string::npos; at = run.err.find("ERROR: ", at + 1)) {
        // An "ERROR: " only counts at the start of a line, and only the last message can match,
        // since matchesFrom anchors at err's end.
        if (at > 0 && run.err[at - 1] != '\n') continue;
        for (const char* format : kFatalTexts) {
            if (matchesFrom(run.err, at, format)) return true;
        }
    }
    return false;
}

void check(bool condition, const char* rule, const std::string& detail) {
    if (condition) return;
    std::fprintf(stderr, "\nRULE BROKEN: %s\n%s\n", rule, detail.c_str());
    std::abort();
}

std::string show(const std::vector<std::string>& elements) {
    std::string text;
    for (const std::string& element : elements) text += "[" + element + "] ";
    return text;
}

}  // namespace fuzz
