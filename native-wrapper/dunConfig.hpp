// Location of the Java runtime that ships inside the installation.
#pragma once

#include <string>

// The java program relative to ORVANTA_ROOTDIR, with a leading separator.
const char* getJreOffset();

// The runtime directory: NATIVE_WRAP_JRE_DIR_OVERRIDE, or ORVANTA_BINDIR's jre64.
std::string getJreDir();

std::string getJavaExePath();

// The JAVA_VERSION that the release file of the runtime in jre_dir gives,
// e.g. 17.0.9; false, with the reason, when it gives none fit to show.
bool readJavaVersion(const std::string& jre_dir, std::string& version, std::string& reason);
