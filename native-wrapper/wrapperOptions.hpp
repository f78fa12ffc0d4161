// The launcher's own options: their names, the line --wrapper-help gives
// each, and the warning for an argument that looks like one but is not.
#pragma once

#include <string>
#include <vector>

extern const char* const wrapper_verbose_option;
extern const char* const wrapper_disable_exec_option;
extern const char* const wrapper_in_process_option;
extern const char* const wrapper_add_jar_option;  // a prefix: the jar follows an '='
extern const char* const wrapper_help_option;
extern const char* const wrapper_version_option;
extern const char* const wrapper_cache_status_option;
extern const char* const wrapper_cache_clear_option;
extern const char* const every_tool_value;        // "=all", after wrapper_cache_clear_option
extern const char* const re_exec_jni_option;
extern const char* const splash_option;           // a prefix, taken from the last argument only

struct WrapperOption {
    std::string name;     // as the launcher matches it
    std::string value;    // what follows the name, e.g. "=PATH"; empty for a switch
    std::string summary;  // one line
};

// Every option the launcher takes, in the order --wrapper-help lists them.
std::vector<WrapperOption> wrapperOptions();

// The warning line for an argument that goes to the tool although it begins
// with "--wrapper-" (in any letter case), naming the nearest launcher option
// when one is close enough; empty for any other argument.
std::string mistypedOptionWarning(const std::string& arg);
