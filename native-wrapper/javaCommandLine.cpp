#include "javaCommandLine.hpp"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstdio>
#include <utility>
#include <vector>

#include "cache/classCache.hpp"
#include "cache/folder.hpp"
#include "cache/paths.hpp"
#include "dunConfig.hpp"
#include "envUtils.hpp"
#include "platform/platform.hpp"
#include "textUtils.hpp"
#include "wrapperOptions.hpp"

const std::string java_program_name = "java";
const std::string init_heap_size_option = "--jvm-init-heap-size=";
const std::string max_heap_size_option = "--jvm-max-heap-size=";
const std::string init_heap_size_key = "-Xms";
const std::string max_heap_size_key = "-Xmx";
const std::string class_path_option = "-Djava.class.path=";
const std::string create_jvm_symbol = "JNI_CreateJavaVM";
const std::string main_method_name = "main";
const std::string string_class_name = "java/lang/String";
const std::string legal_notice =
    "***************************************************************\n"
    "Vurn Pro and the Kavu tool suite are trademarks of Dunmel.\n"
    "Copyright (c) Dunmel. All rights reserved.\n"
    "This program is licensed, not sold, under the terms of the\n"
    "licence agreement that came with the suite. Copying, changing\n"
    "or handing on this program outside those terms is forbidden.\n"
    "Third-party components are used under their own licences,\n"
    "listed in the suite's documentation.\n"
    "***************************************************************\n"
    "\n";

namespace {

const int32_t kInitialJarCapacity = 16;

// The position of the first option of the options text that begins with key:
// at the start or after a blank, outside double quotes. npos when there is none.
std::size_t findOption(const std::string& options, const std::string& key) {
    for (std::size_t pos = options.find(key); pos != std::string::npos; pos = options.find(key, pos + 1)) {
        const bool option_start = pos == 0 || options[pos - 1] == ' ' || options[pos - 1] == '\t';
        if (option_start && !insideQuotes(options, pos)) return pos;
    }
    return std::string::npos;
}

// A heap size the JVM cannot read would go into the options as it stands:
// several options, or an open quote that takes in the class path, the main
// class and the tool's arguments. Reports it; false then.
bool heapSizeReadable(FILE* err, const std::string& option, const std::string& value, bool maximum) {
    const char* const fault = heapSizeFault(value, maximum);
    if (fault == nullptr) return true;
    const std::string name = option.substr(0, option.size() - 1);  // without its '='
    std::fprintf(err, "Error - invalid heap size '%s' in %s: %s\n", value.c_str(), name.c_str(), fault);
    std::fflush(err);
    return false;
}

// Windows reads ROOT/orvanta/../vurn/lib by its text; POSIX would go through
// ROOT/orvanta first, which an installation whose runtime lives elsewhere
// does not have: the same folder on both, by its text.
std::string folderByText(const std::string& dir) {
    std::string root;
    std::vector<std::string> names;
    std::string folder = dir;
    if (!platform::conventions().dots_by_text && splitRoot(dir, root, names)) absolutePath(dir, root, folder);
    return folder;
}

}  // namespace

bool printsLegalNotice(const std::string& main_class) {
    for (const char* silent : {"com.dunmel.embeddedsw.commandline", "BspEditorApp", "KbCatalog"}) {
        if (main_class.find(silent) != std::string::npos) return false;
    }
    return true;
}

bool isSplashOption(const std::string& option) {
    return startsWith(option, "-splash");
}

JavaCommandLine::JavaCommandLine(const char* main_class, int count, const char* const* arg_texts) {
    init(printsLegalNotice(main_class));
    parseArgs(main_class, count, arg_texts);
}

JavaCommandLine::~JavaCommandLine() = default;

void JavaCommandLine::init(bool print_notice) {
    if (print_notice) {
        std::fputs(legal_notice.c_str(), stdout);
        std::fflush(stdout);
    }
    classpath_separator = platform::conventions().list_separator;
    num_of_classpath_jars = 0;
    size_of_classpath_jar_array = kInitialJarCapacity;
    classpath_jars = std::make_unique<std::string[]>(kInitialJarCapacity);
    java_exe_path = java_program_name;
    init_heap_size.clear();
    max_heap_size.clear();
    load_jvm_in_process = false;
    re_exec_jni_with_env = false;
}

void JavaCommandLine::processArg(const char* arg) {
    const std::string text = arg;
    if (text == wrapper_in_process_option) {
        load_jvm_in_process = true;
    } else if (text == re_exec_jni_option) {
        re_exec_jni_with_env = true;
    } else if (startsWith(text, wrapper_add_jar_option)) {
        const std::size_t equals = text.find('=');
        if (equals != std::string::npos) addJarFile(text.substr(equals + 1));
    } else if (startsWith(text, init_heap_size_option)) {
        init_heap_size = text.substr(init_heap_size_option.size());
    } else if (startsWith(text, max_heap_size_option)) {
        max_heap_size = text.substr(max_heap_size_option.size());
    } else {
        CommandLine::processArg(arg);
        // It goes to the tool as the rules say; the user learns that it does.
        const std::string warning = mistypedOptionWarning(text);
        if (!warning.empty()) std::fprintf(err_stream, "%s\n", warning.c_str());
    }
}

void JavaCommandLine::setJavaExePath(const std::string& path) {
    java_exe_path = path;
}

void JavaCommandLine::addJvmOption(const std::string& option) {
    if (jvm_options.empty()) {
        setJvmOptions(option);
    } else {
        jvm_options += ' ' + option;
    }
}

void JavaCommandLine::setJvmOptions(const std::string& options) {
    jvm_options = options;
}

void JavaCommandLine::addClassPathDir(const std::string& dir) {
    const std::string folder = folderByText(dir);
    std::vector<std::string> names;
    std::string error;
    if (!platform::listDirectory(folder, names, error)) {
        std::fprintf(err_stream, "Warning - cannot read the class-path folder %s: %s\n", folder.c_str(), error.c_str());
        return;
    }
    for (const std::string& name : names) {
        if (isJarFile(name)) addClassPathJar(folder, name);
    }
}

void JavaCommandLine::addClassPathJar(const std::string& dir, const std::string& name) {
    storeJar(platform::conventions().joinPath(dir, name));
}

void JavaCommandLine::addJarFile(const std::string& path) {
    if (isJarFile(path)) storeJar(path);
}

void JavaCommandLine::storeJar(std::string path) {
    // java cuts a class path at every separator: such a jar would become two
    // entries, the second one found in the current directory.
    if (path.find(classpath_separator) != std::string::npos) {
        std::fprintf(err_stream, "Warning - jar path holds the class-path separator, left off the class path: '%s'\n",
                     path.c_str());
        return;
    }
    assert(num_of_classpath_jars <= size_of_classpath_jar_array);
    growClassPathJars();
    classpath_jars[num_of_classpath_jars++] = std::move(path);
}

bool JavaCommandLine::isJarFile(const std::string& name) {
    return endsWith(name, ".jar");
}

void JavaCommandLine::growClassPathJars() {
    if (num_of_classpath_jars != size_of_classpath_jar_array) return;
    const int32_t capacity = 2 * size_of_classpath_jar_array;
    auto grown = std::make_unique<std::string[]>(capacity);
    for (int32_t i = 0; i < num_of_classpath_jars; ++i) grown[i] = std::move(classpath_jars[i]);
    classpath_jars = std::move(grown);
    size_of_classpath_jar_array = capacity;
}

// Sorted once: the class path is asked for again, and has thousands of jars.
void JavaCommandLine::sortClassPath() {
    std::string* const first = classpath_jars.get();
    // std::string compares its bytes as unsigned values.
    if (!std::is_sorted(first, first + num_of_classpath_jars)) std::sort(first, first + num_of_classpath_jars);
}

std::string JavaCommandLine::buildClassPath() {
    sortClassPath();
    // The cache hands on the same entries in the same order, spelled absolute.
    if (!absolute_class_path.empty()) return absolute_class_path;
    return joinedClassPath(std::vector<std::string>(classpath_jars.get(), classpath_jars.get() + num_of_classpath_jars));
}


// Once only: options added later (the cache's paths) are never searched for a heap size.
void JavaCommandLine::applyHeapSizes() {
    if (!init_heap_size.empty()) replaceJvmOption(init_heap_size_key, init_heap_size_key + init_heap_size);
    if (!max_heap_size.empty()) replaceJvmOption(max_heap_size_key, max_heap_size_key + max_heap_size);
    init_heap_size.clear();
    max_heap_size.clear();
}

void JavaCommandLine::replaceJvmOption(const std::string& key, const std::string& option) {
    // Only a whole option: the key inside another one (an installation path
    // holding "-Xms", say) is not a heap option.
    const std::size_t start = findOption(jvm_options, key);
    if (start == std::string::npos) {
        addJvmOption(option);
        return;
    }
    // The old value ends where the option does: at the first blank or tab
    // outside double quotes, as the options are split.
    std::size_t end = start + key.size();
    while (end < jvm_options.size() && ((jvm_options[end] != ' ' && jvm_options[end] != '\t') ||
                                         insideQuotes(jvm_options, end))) {
        ++end;
    }
    jvm_options.replace(start, end - start, option);
}

std::string JavaCommandLine::buildCommand() {
    applyHeapSizes();
    return javaCommandText(java_exe_path, jvm_options, classPathIfAny(), CommandLine::buildCommand());
}

// The class path, or empty without jars: then java gets no -cp at all.
std::string JavaCommandLine::classPathIfAny() {
    return num_of_classpath_jars > 0 ? buildClassPath() : std::string();
}

std::vector<std::string> JavaCommandLine::jvmOptionsWithoutSplash() const {
    std::vector<std::string> options = splitArguments(jvm_options);
    options.erase(std::remove_if(options.begin(), options.end(), isSplashOption), options.end());
    return options;
}

// The cache's options go first: a user's own later -Xlog:cds must still win.
void JavaCommandLine::applyClassCache() {
    const ClassCacheFolder folder = classCacheFolder();
    if (!folder.warning.empty()) {
        std::fprintf(err_stream, "%s\n", folder.warning.c_str());
        std::fflush(err_stream);
    }
    // Off, the cache leaves no trace, not even in the verbose output.
    if (folder.path.empty() && !folder.asked) return;
    ClassCacheRequest request;
    request.cache_dir = folder.path;
    request.cache_why = folder.why;
    request.asked = folder.asked;
    request.jre_dir = getJreDir();
    request.java_program = java_exe_path;
    request.jvm_options = jvmOptionsWithoutSplash();
    request.main_class = program;
    sortClassPath();
    request.class_path.assign(classpath_jars.get(), classpath_jars.get() + num_of_classpath_jars);
    request.child_road = !load_jvm_in_process;
    request.runs = exec_enabled;
    request.waits = wait_for_exit;
    ClassCachePlan plan = planClassCache(request);
    plan.warning = unusableCacheWarning(plan, request);
    if (!plan.warning.empty()) {
        std::fprintf(err_stream, "%s\n", plan.warning.c_str());
        std::fflush(err_stream);
    }
    if (verbose) std::fprintf(out_stream, "%s\n", plan.note.c_str());
    if (plan.options.empty()) return;
    java_exe_path = plan.java_program;
    absolute_class_path = joinedClassPath(plan.class_path);
    on_java_start = std::move(plan.on_java_start);
    on_java_created = std::move(plan.on_java_created);
    const std::string options = quotedElements(plan.options);
    jvm_options = jvm_options.empty() ? options : options + ' ' + jvm_options;
}

int JavaCommandLine::execute() {
    // Before anything is started or made, on both roads.
    if (!heapSizeReadable(err_stream, init_heap_size_option, init_heap_size, false) ||
        !heapSizeReadable(err_stream, max_heap_size_option, max_heap_size, true)) {
        return -1;
    }
    applyHeapSizes();
    applyClassCache();
    if (load_jvm_in_process) return launchInProcess();
    const std::string command = buildCommand();
    if (!exec_enabled || platform::commandFits(command)) {
        if (!announceCommand(command)) return 0;
        int status = 0;
        std::string reason;  // why it was too long: the file below answers that
        if (runUnlessTooLong(command, status, reason)) return status;
    }
    // Too long for the system: java reads the options and the class path from a file.
    return runWithArgumentFile();
}

int JavaCommandLine::runWithArgumentFile() {
    const std::string content = argumentFileText(jvm_options, classPathIfAny());
    ScopedArgumentFile file;
    std::string error;
    if (!file.create(content, error)) {
        std::fprintf(err_stream, "Error - cannot hand the Java command to java in an argument file: %s\n",
                     error.c_str());
        std::fflush(err_stream);
        return -1;
    }
    const std::string command = argumentFileCommandText(java_exe_path, file.reference(), CommandLine::buildCommand());
    announceCommand(command);  // only a run that is to happen comes here
    if (verbose) std::fputs(content.c_str(), out_stream);
    return runCommand(command);
}

